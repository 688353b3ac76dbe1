#include "IsolatedQuery.h"

#include <windows.h>

#include <memory>
#include <utility>
#include <vector>

#include "Application.h"
#include "CallWatch.h"
#include "Decimal.h"
#include "FencedInteger.h"
#include "ForeignCode.h"
#include "ForeignTransaction.h"
#include "HelperProcess.h"
#include "HostModules.h"
#include "HostWindows.h"
#include "Join.h"
#include "MessageDialog.h"
#include "QueryStatus.h"
#include "SafeCall.h"
#include "StatusQuery.h"

namespace {

bool isolated = false;
std::unique_ptr<THelperProcess> ready;

std::wstring ProgramPath()
{
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::wstring(path, n);
}

std::unique_ptr<THelperProcess> TakeHelper()
{
    std::unique_ptr<THelperProcess> helper = std::move(ready);
    if (!helper || WaitForSingleObject(helper->Process(), 0) != WAIT_TIMEOUT)
        helper = std::make_unique<THelperProcess>(ProgramPath(), HelperSwitch);
    return helper;
}

constexpr std::wstring_view IsolatedOnly =
    L" (This report is given in isolated mode only, where the library runs in a helper process of "
    L"Kestova's; Kestova goes on.)";

// How a helper that did not answer ended, in the words of the guard where it can tell.
std::wstring HowItEnded(const std::wstring& callee, DWORD code)
{
    if (code == STILL_ACTIVE) return Join({callee, L" did not answer, and its helper process did not end."});
    if (code >= 0xC0000000) return Join({callee, L" ended with ", ExceptionCodeName(code), L"."});
    return Join({callee, L" ended its process with exit code ", Decimal<wchar_t>(uint32_t(code)),
                 L": ExitProcess or TerminateProcess, its own or from outside."});
}

std::wstring NotUnderstood(const std::wstring& problem)
{
    return Join({L"The helper process sent ", problem, L", which is not understood: it was ended."});
}

// The notice of a call that has not returned, closed by this timer as soon as the helper
// answers or ends.
THelperProcess* watched = nullptr;

BOOL CALLBACK CloseNotice(HWND window, LPARAM)
{
    wchar_t name[16] = {};
    GetClassNameW(window, name, 16);
    if (lstrcmpW(name, L"#32770") == 0) PostMessageW(window, WM_COMMAND, IDNO, 0);
    return TRUE;
}

void CALLBACK CloseNoticeOnAnswer(HWND, UINT, UINT_PTR, DWORD) noexcept
{
    // Once the helper has answered or ended, or the user has asked Kestova to close.
    if (watched && (watched->Signalled() || CloseRequestDeferred()))
        EnumThreadWindows(GetCurrentThreadId(), CloseNotice, 0);
}

// Whether to wait on: the user's answer to the notice.
bool KeepWaiting(THelperProcess& helper, const std::wstring& callee, TImageRange library, DWORD& elapsed)
{
    elapsed += NotReturnedAfterMs;
    const std::wstring where =
        library.Size ? WhereThreadRuns(helper.Process(), helper.MainThread(), library) : L"";
    const std::wstring text =
        Join({NotReturnedText(callee, elapsed, where),
              L"\n\nEnd the call? Its helper process is ended, and Kestova goes on.\n\nNo waits ",
              Decimal<wchar_t>(uint32_t(NotReturnedAfterMs / 1000)), L" seconds more."});
    watched = &helper;
    UINT_PTR timer = SetOwnTimer(nullptr, 0, 100, CloseNoticeOnAnswer);
    // Owned by no window: Form1 stays enabled, and can be closed meanwhile.
    const int answer = MessageBoxW(nullptr, text.c_str(), Application->Title.c_str(),
                                   MB_YESNO | MB_ICONWARNING | MB_SETFOREGROUND);
    if (timer) KillOwnTimer(nullptr, timer);
    watched = nullptr;
    return answer != IDYES || helper.Signalled();
}

// Kestova's windows noted before the call that are gone since: from its process a library can
// move one into a window of its own and destroy that (where the system lets it: not Windows with
// the job's restrictions), which no put-back can undo.
struct TNotedWindows {
    std::vector<std::pair<HWND, std::wstring>> Windows;

    TNotedWindows()
    {
        for (HWND w : QueryingWindows()) {
            wchar_t text[64] = {};
            GetWindowTextW(w, text, 64);
            Windows.emplace_back(w, text);
        }
    }
    std::vector<std::wstring> Gone(const std::wstring& callee)
    {
        std::vector<std::wstring> report;
        for (auto& [window, text] : Windows) {
            if (!window || IsWindow(window)) continue;
            report.push_back(Join({callee, L" destroyed Kestova's window \"", text,
                                   L"\" from its helper process, which cannot be put back.", IsolatedOnly}));
            window = nullptr;  // said once
        }
        return report;
    }
};

// One exchange with the helper: the next message of the kind due, after any notice of the call.
struct TExchange {
    THelperProcess& Helper;
    std::wstring Callee = L"Vostrel.dll";  // until the helper says what it calls
    TImageRange Library;
    std::wstring Report;  // what went wrong instead
    int Quit = -1;        // a request to quit that came meanwhile
    bool Ended = false;   // the helper is gone, or ended by the user

    DWORD Elapsed = 0;  // since the message due was asked for

    static bool Late(void* self)
    {
        auto* e = static_cast<TExchange*>(self);
        return KeepWaiting(e->Helper, e->Callee, e->Library, e->Elapsed);
    }

    bool Next(helper::TKind kind, helper::TMessage& message)
    {
        Elapsed = 0;
        for (;;) {
            THelperProcess::TWaited waited = Helper.Next(NotReturnedAfterMs, Late, this);
            switch (waited.What) {
            case THelperProcess::TWaited::Came:
                if (waited.Message.Kind == helper::TKind::Calling && kind == helper::TKind::Answer &&
                    !Library.Size) {
                    helper::TCalling calling;
                    std::wstring problem;
                    if (!helper::Decode(waited.Message, calling, problem)) return Fail(NotUnderstood(problem));
                    Library = {calling.Base, calling.Size};
                    Callee = Join({L"QueryStatus in ", VOSTREL_FILE_NAME});
                    continue;
                }
                if (waited.Message.Kind != kind) {
                    std::wstring problem;
                    helper::TAnswer unused;
                    helper::Decode(waited.Message, unused, problem);
                    return Fail(NotUnderstood(problem.empty() ? L"a message out of turn" : problem));
                }
                message = std::move(waited.Message);
                return true;
            case THelperProcess::TWaited::Malformed:
                return Fail(NotUnderstood(waited.Problem));
            case THelperProcess::TWaited::Ended:
                Ended = true;
                Report = Join({HowItEnded(Callee, Helper.ExitCode()), IsolatedOnly});
                return false;
            case THelperProcess::TWaited::Quit:
                Quit = waited.QuitCode;
                End();
                return false;
            case THelperProcess::TWaited::Closing:  // carried out as the click's transaction ends
            case THelperProcess::TWaited::GaveUp:   // the user ended the call
                End();
                return false;
            }
        }
    }

    bool Fail(const std::wstring& report)
    {
        End();
        Report = Join({report, IsolatedOnly});
        return false;
    }
    void End()
    {
        Helper.End(1);
        Ended = true;
    }
};

}  // namespace

void UseIsolatedMode()
{
    isolated = true;
}

bool IsolatedMode()
{
    return isolated;
}

void PrepareHelper()
{
    if (!isolated || ready) return;
    try {
        ready = std::make_unique<THelperProcess>(ProgramPath(), HelperSwitch);
    } catch (const Exception&) {
        // The click tries again, and reports what stops it.
    }
}

namespace {
UINT_PTR prepareTimer = 0;

void CALLBACK PrepareNow(HWND, UINT, UINT_PTR, DWORD) noexcept
{
    KillOwnTimer(nullptr, prepareTimer);
    prepareTimer = 0;
    PrepareHelper();
}
}  // namespace

void PrepareHelperOnceShown()
{
    if (!isolated || ready || prepareTimer) return;
    // A timer's message comes once the queue has nothing else: after the form's first paint.
    prepareTimer = SetOwnTimer(nullptr, 0, 0, PrepareNow);
    if (!prepareTimer) PrepareHelper();
}

void QueryStatusIsolated(void (*show)(const std::wstring& message))
{
    // As on the default road: a click inside a click is not started.
    if (RefusedInsideAClick()) return;
    std::wstring report;
    int quit = -1;
    {
        // Requests to close that the user or another program makes meanwhile are carried out
        // once the helper has released the library (or been ended), as on the default road.
        TForeignTransactionScope open;
        std::wstring callee = Join({L"QueryStatus in ", VOSTREL_FILE_NAME});
        std::vector<std::wstring> sentences;
        {
            // Noted before the helper can run the library; put back after its answer and after
            // the release: from its process it can still act on Kestova's windows.
            THostWindows windows(QueryingWindows(), MessageDialogClasses);
            TNotedWindows noted;
            std::unique_ptr<THelperProcess> helper = TakeHelper();
            TExchange exchange{*helper};
            helper::TMessage message;
            helper::TAnswer answer;
            if (!helper->Send(helper::TKind::Call)) {
                exchange.Ended = true;
                exchange.Report = Join({HowItEnded(exchange.Callee, helper->ExitCode()), IsolatedOnly});
            } else if (exchange.Next(helper::TKind::Answer, message)) {
                std::wstring problem;
                if (!helper::Decode(message, answer, problem)) exchange.Fail(NotUnderstood(problem));
            }
            // Only the last put-back says what it could not put right: from its process the
            // library goes on acting meanwhile, and a window that an earlier one found moved
            // may be gone by then (its destruction reaches Kestova's thread later than its move).
            const auto putBack = [&](bool last) {
                std::wstring failed;
                try {
                    windows.PutBack(callee.c_str(), nullptr);
                } catch (const EHostWindows& e) {
                    failed = e.Message();
                }
                if (last && !failed.empty()) sentences.push_back(std::move(failed));
                for (std::wstring& gone : noted.Gone(callee)) sentences.push_back(std::move(gone));
            };
            if (exchange.Quit < 0) putBack(exchange.Ended);  // else Kestova is ending: no put-back of windows gone
            if (!exchange.Ended) {
                // Not shown to a user who has asked Kestova to close meanwhile.
                if (answer.Outcome == helper::TOutcome::Message && !CloseRequestDeferred()) show(answer.Text);
                // The library stays loaded in the helper until the message is dismissed.
                std::wstring released;
                if (helper->Send(helper::TKind::Release) && exchange.Next(helper::TKind::Released, message)) {
                    std::wstring problem;
                    if (!helper::DecodeReleased(message, released, problem)) exchange.Fail(NotUnderstood(problem));
                    else
                        helper->Finished();
                }
                if (answer.Outcome == helper::TOutcome::Report) sentences.push_back(answer.Text);
                if (!released.empty()) sentences.push_back(released);
                if (exchange.Quit < 0) putBack(true);
            }
            if (!exchange.Report.empty()) sentences.push_back(exchange.Report);
            quit = exchange.Quit;
        }
        // What the library asked of Kestova from its process that was not acted on, in the
        // words of the default road's report.
        std::vector<std::wstring> requests = TakeForeignRequests();
        if (!requests.empty()) {
            std::wstring text = callee;
            for (size_t i = 0; i < requests.size(); ++i)
                text.append(i == 0 ? L" " : i + 1 == requests.size() ? L" and " : L", ").append(requests[i]);
            text += requests.size() == 1 ? L", which was not acted on." : L", which were not acted on.";
            sentences.push_back(std::move(text));
        }
        for (auto& sentence : TakeReportSentences()) sentences.push_back(std::move(sentence));
        for (const auto& sentence : sentences) report.append(report.empty() ? L"" : L"\n").append(sentence);
    }
    if (quit >= 0) {
        PostQuitMessage(quit);  // Kestova's own, which the put-back would have let stand
        return;
    }
    PrepareHelperOnceShown();  // the next click's, once Kestova has nothing else to do
    if (!report.empty()) throw Exception(report);
}

namespace {

// The helper's answer to one call, made as QueryStatusOnce makes it: the message, or nothing
// (what went wrong is kept for the report of the transaction's end).
helper::TAnswer Call(HANDLE pipe, TForeignTransaction& transaction)
{
    auto queryStatus = transaction.Procedure<TQueryStatusProc>(VOSTREL_EXPORT_NAME);
    if (!queryStatus) return {};
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<const wchar_t*>(queryStatus), &module);
    // The image's size from its own headers: GetModuleInformation reads the loader's list as it
    // would another process's, some 4 ms a click under Wine.
    const DWORD size = module ? ImageSize(module) : 0;
    helper::WriteMessage(pipe, helper::TKind::Calling,
                         helper::EncodeWords({uint32_t(reinterpret_cast<uintptr_t>(module)), uint32_t(size),
                                              uint32_t(reinterpret_cast<uintptr_t>(queryStatus))}));
    static TFencedInteger product;
    int32_t& status = *product.Address();
    status = 0;
    auto text = transaction.Call(L"QueryStatus", queryStatus, int32_t(20), &status);
    if (!text) return {};
    auto message = transaction.CopyText(*text);
    if (!message) return {};
    *message += L"    ";
    *message += Decimal<wchar_t>(status);
    return {helper::TOutcome::Message, std::move(*message)};
}

std::string Encode(const helper::TAnswer& answer)
{
    std::string bytes = helper::EncodeWords({uint32_t(answer.Outcome)});
    bytes += helper::EncodeText(answer.Text);
    return bytes;
}

// The helper has no windows of Kestova's to guard: those are Kestova's transaction's.
std::vector<HWND> NoWindows()
{
    return {};
}

}  // namespace

int RunQueryHelper(const wchar_t* pipeHandle)
{
    uint32_t value = 0;
    for (const wchar_t* c = pipeHandle; *c; ++c) {
        if (*c < L'0' || *c > L'9' || value > 0x0FFFFFFF) return 1;
        value = value * 10 + uint32_t(*c - L'0');
    }
    const auto pipe = reinterpret_cast<HANDLE>(uintptr_t(value));
    if (GetFileType(pipe) != FILE_TYPE_PIPE) return 1;
    // Not handed on to whatever the library starts.
    SetHandleInformation(pipe, HANDLE_FLAG_INHERIT, 0);
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);

    // What the click's road needs of the system the first time in a process is had now, while
    // the helper waits: the thread's message queue, the order of its list of threads and the
    // transaction's hooks.
    MSG queued;
    PeekMessageW(&queued, nullptr, 0, 0, PM_NOREMOVE);
    PrepareThreadLook();
    try {
        THostWindows warm({}, {});
    } catch (const Exception&) {
        // The transaction says so again when it is made.
    }

    helper::TMessage message;
    if (!helper::ReadMessage(pipe, message) || message.Kind != helper::TKind::Call) return 0;  // no click came
    std::wstring released;
    try {
        TForeignTransaction transaction(VOSTREL_FILE_NAME, {NoWindows, {}});
        helper::TAnswer answer;
        try {
            answer = Call(pipe, transaction);
        } catch (...) {
            answer = {helper::TOutcome::Report, HandledExceptionMessage()};
        }
        if (!helper::WriteMessage(pipe, helper::TKind::Answer, Encode(answer))) return 0;
        // The library stays loaded until Kestova has shown the message.
        if (!helper::ReadMessage(pipe, message) || message.Kind != helper::TKind::Release) return 0;
        transaction.Finish();
    } catch (...) {
        released = HandledExceptionMessage();
    }
    helper::WriteMessage(pipe, helper::TKind::Released, helper::EncodeText(released));
    CloseHandle(pipe);
    // A library held for its threads is released once they end, as in Kestova's own process; the
    // helper ends then, or with Kestova.
    for (HMODULE module; (module = GetModuleHandleW(VOSTREL_FILE_NAME)) && !ThreadsInImage(module).empty();) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 250, QS_ALLINPUT);
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    }
    return 0;
}
