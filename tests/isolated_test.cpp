// Isolated mode (Kestova.exe /isolated) driven from outside: the limits of the default mode that
// it survives, a call that does not return (in both modes), and helpers that end.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Driver.h"
#include "KestovaUnderTest.h"

using namespace driver;

namespace {

const std::wstring Who = L"QueryStatus in Vostrel.dll";

Kestova::Options Isolated(const wchar_t* fixture)
{
    Kestova::Options o;
    o.isolated = true;
    o.library = FixtureLibrary(fixture);
    return o;
}

// The dialog of the process whose text holds 'part', waited for; null if none came in time.
HWND WaitForDialogSaying(const Process& p, const std::wstring& part, DWORD timeoutMs)
{
    HWND found = nullptr;
    WaitUntil([&] {
        for (HWND d : p.Dialogs())
            if (IsWindowVisible(d) && MessageText(d).find(part) != std::wstring::npos) found = d;
        return found != nullptr;
    }, timeoutMs);
    return found;
}

void Press(HWND dialog, int id) { PostMessageW(GetDlgItem(dialog, id), BM_CLICK, 0, 0); }

// The helper that runs the library now: the one child of Kestova's with Vostrel.dll loaded.
DWORD HelperRunningTheLibrary(const Kestova& k)
{
    DWORD found = 0;
    WaitUntil([&] {
        for (DWORD child : ChildProcesses(k.process->Handle())) {
            HANDLE p = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, child);
            if (!p) continue;
            try {
                if (HasModule(p, Library)) found = child;
            } catch (const std::runtime_error&) {
            }
            CloseHandle(p);
        }
        return found != 0;
    }, 5000);
    return found;
}

// ---- the limits of the default mode

TEST(IsolatedMode, SurvivesEachLimitOfTheDefaultMode)
{
    const std::wstring message = StatusText + L"    1000";
    const struct {
        const wchar_t* fixture;
        std::vector<std::wstring> says;  // the message, or parts of the one report
    } cases[] = {
        {L"window_hook", {message}},
        {L"thread_hook", {message}},
        {L"vectored_handler", {message}},
        {L"pool_work_later", {message}},
        {L"callback_later", {message}},
        {L"atexit", {message}},
        {L"fls_callback", {message}},
        // Over the helper's frames: it cannot return, and ends (under Wine 8 with exit code 0).
        {L"writes_host_memory", {Who + L" ended", L"isolated mode only"}},
        {L"exit_process", {Who + L" ended its process with exit code 3: ExitProcess or TerminateProcess",
                           L"isolated mode only"}},
        {L"terminate_process", {Who + L" ended its process with exit code 4", L"isolated mode only"}},
        {L"fail_fast", {Who, L"0xC0000409"}},
        {L"raise_fail_fast", {Who, L"ended with "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.fixture));
        Kestova k("limit_" + Narrow(c.fixture), Isolated(c.fixture));
        ASSERT_STARTED(k);
        for (int click = 1; click <= 2; ++click) {
            SCOPED_TRACE("click " + std::to_string(click));
            HWND dialog = k.ClickForDialog();
            ASSERT_NE(dialog, nullptr) << "neither the message nor a report";
            const std::wstring text = MessageText(dialog);
            if (c.says.front() == message) {
                EXPECT_EQ(text, message);
            } else {
                for (const auto& part : c.says)
                    EXPECT_NE(text.find(part), std::wstring::npos)
                        << "\"" << Narrow(text) << "\" lacks \"" << Narrow(part) << "\"";
            }
            EXPECT_TRUE(k.Dismiss(dialog));
        }
        k.box.Put(RealLibrary(), L"app\\Vostrel.dll");
        EXPECT_TRUE(k.ClickShowsTheStatus()) << "with the real library afterwards";
        PostMessageW(k.form, WM_CLOSE, 0, 0);
        EXPECT_EQ(k.process->WaitForExit(), 0u) << "Kestova's exit code once Form1 is closed";
    }
}

// ---- a call that does not return

class NotReturned : public ::testing::TestWithParam<bool> {
protected:
    // Kestova in the mode of the parameter with 'fixture' beside it, its button clicked.
    std::unique_ptr<Kestova> StartAndClick(const wchar_t* fixture) const
    {
        Kestova::Options o = Isolated(fixture);
        o.isolated = GetParam();
        auto k = std::make_unique<Kestova>(Narrow(fixture) + (GetParam() ? "_isolated" : "_default"), o);
        if (k->button) Click(k->button);
        return k;
    }
};
INSTANTIATE_TEST_SUITE_P(Modes, NotReturned, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Isolated" : "Default"; });

// The notice that QueryStatus has not returned: within 6 s, where it runs, and what it offers.
HWND WaitForNotice(const Kestova& k, bool isolated)
{
    HWND notice = WaitForDialogSaying(*k.process, Who + L" has not returned after 5 seconds.", 6000);
    if (!notice) return nullptr;
    const std::wstring text = MessageText(notice);
    EXPECT_NE(text.find(L"It is running "), std::wstring::npos) << Narrow(text);
    EXPECT_NE(text.find(L"Vostrel.dll+0x"), std::wstring::npos) << "where in the library: " << Narrow(text);
    EXPECT_NE(text.find(isolated ? L"End the call?" : L"with exit code 2."), std::wstring::npos) << Narrow(text);
    EXPECT_NE(GetDlgItem(notice, IDYES), nullptr);
    EXPECT_NE(GetDlgItem(notice, IDNO), nullptr);
    return notice;
}

TEST_P(NotReturned, NoticeSaysWhereTheCallRunsWithinSixSeconds)
{
    const bool isolated = GetParam();
    std::unique_ptr<Kestova> started = StartAndClick(L"never_returns");
    Kestova& k = *started;
    ASSERT_STARTED(k);
    HWND notice = WaitForNotice(k, isolated);
    ASSERT_NE(notice, nullptr) << "no notice within 6 s";
    if (isolated) {
        // Form1 answers all the while, and a second click is refused, not begun inside the first.
        DWORD_PTR result = 0;
        EXPECT_NE(SendMessageTimeoutW(k.form, WM_NULL, 0, 0, SMTO_NORMAL, 1000, &result), 0)
            << "Form1 does not answer during the call";
        EXPECT_TRUE(IsWindowEnabled(k.form)) << "Form1 disabled by the notice";
        const size_t helpers = ChildProcesses(k.process->Handle()).size();
        EXPECT_NE(SendMessageTimeoutW(k.button, BM_CLICK, 0, 0, SMTO_NORMAL, 1000, &result), 0)
            << "the second click did not return at once";
        EXPECT_EQ(ChildProcesses(k.process->Handle()).size(), helpers) << "the second click started a helper";
        const DWORD helper = HelperRunningTheLibrary(k);
        EXPECT_NE(helper, 0u) << "no helper runs the library";

        Press(notice, IDYES);  // end the call
        EXPECT_TRUE(WaitUntil([&] { return !IsWindow(notice); }, 5000)) << "the notice stayed";
        EXPECT_TRUE(WaitUntil([&] { return !ChildHasModule(k.process->Handle(), Library); }, 5000))
            << "the helper that ran the call is still there";
        // The call's end is the user's: nothing is reported of it, only the click that was refused.
        HWND report = WaitForDialogSaying(*k.process, L"Button1 was clicked", 5000);
        ASSERT_NE(report, nullptr) << "no report of the refused click";
        EXPECT_EQ(MessageText(report), L"Button1 was clicked while QueryStatus in Vostrel.dll was running: that click "
                                       L"was not started.");
        EXPECT_TRUE(k.Dismiss(report));
        k.box.Put(RealLibrary(), L"app\\Vostrel.dll");
        EXPECT_TRUE(k.ClickShowsTheStatus()) << "the next click";
        PostMessageW(k.form, WM_CLOSE, 0, 0);
        EXPECT_EQ(k.process->WaitForExit(), 0u);
    } else {
        // Kestova's thread is taken: the notice comes from a thread of its own, and closes it.
        EXPECT_EQ(GetWindow(notice, GW_OWNER), nullptr);
        Press(notice, IDNO);
        EXPECT_EQ(k.process->WaitForExit(5000), 2u) << "Kestova's exit code, closed from the notice";
    }
}

TEST_P(NotReturned, NoticeClosesItselfWhenTheCallReturnsAndTheMessageComes)
{
    std::unique_ptr<Kestova> started = StartAndClick(L"returns_late");
    Kestova& k = *started;
    ASSERT_STARTED(k);
    HWND notice = WaitForNotice(k, GetParam());
    ASSERT_NE(notice, nullptr) << "no notice within 6 s";
    HWND message = WaitForDialogSaying(*k.process, StatusText + L"    1000", 5000);
    ASSERT_NE(message, nullptr) << "no message once the call returned";
    EXPECT_FALSE(IsWindow(notice)) << "the notice is still there";
    EXPECT_TRUE(k.Dismiss(message));
}

// ---- helpers that end

TEST(IsolatedMode, HelperEndedFromOutsideDuringTheCallIsReported)
{
    Kestova k("helper_killed", Isolated(L"never_returns"));
    ASSERT_STARTED(k);
    Click(k.button);
    const DWORD helper = HelperRunningTheLibrary(k);
    ASSERT_NE(helper, 0u) << "no helper runs the library";
    HANDLE p = OpenProcess(PROCESS_TERMINATE, FALSE, helper);
    ASSERT_NE(p, nullptr);
    TerminateProcess(p, 7);
    CloseHandle(p);
    // Ended once the library is loaded: before the helper has said that it calls QueryStatus, the
    // report names the library alone ("Vostrel.dll ended ..."), after it the call.
    HWND report = WaitForDialogSaying(*k.process, L"Vostrel.dll ended its process with exit code 7", 5000);
    std::string shown;
    for (HWND d : k.process->Dialogs()) shown += " \"" + Narrow(MessageText(d)) + "\"";
    ASSERT_NE(report, nullptr) << "no report of the helper's end; dialogs:" << (shown.empty() ? " none" : shown);
    EXPECT_TRUE(k.Dismiss(report));
    k.box.Put(RealLibrary(), L"app\\Vostrel.dll");
    EXPECT_TRUE(k.ClickShowsTheStatus()) << "the next click";
}

TEST(IsolatedMode, NoHelperOutlivesKestovaEvenWhenKestovaIsKilled)
{
    Kestova k("helpers_outlived", Isolated(L"never_returns"));
    ASSERT_STARTED(k);
    Click(k.button);
    ASSERT_NE(HelperRunningTheLibrary(k), 0u) << "no helper runs the library";
    std::vector<HANDLE> helpers;
    for (DWORD child : ChildProcesses(k.process->Handle()))
        if (HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, child)) helpers.push_back(h);
    ASSERT_FALSE(helpers.empty());
    TerminateProcess(k.process->Handle(), 9);
    ASSERT_EQ(k.process->WaitForExit(5000), 9u);
    for (HANDLE h : helpers) {
        EXPECT_EQ(WaitForSingleObject(h, 5000), WAIT_OBJECT_0) << "a helper outlived Kestova";
        CloseHandle(h);
    }
}

TEST(IsolatedMode, ClosingForm1DuringTheCallEndsTheHelperAndKestovaWithZero)
{
    Kestova k("closed_during_call", Isolated(L"never_returns"));
    ASSERT_STARTED(k);
    Click(k.button);
    const DWORD helper = HelperRunningTheLibrary(k);
    ASSERT_NE(helper, 0u) << "no helper runs the library";
    HANDLE p = OpenProcess(SYNCHRONIZE, FALSE, helper);
    ASSERT_NE(p, nullptr);
    // As the title bar's close button does: the system's command, on Form1's own thread.
    PostMessageW(k.form, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_EQ(k.process->WaitForExit(5000), 0u) << "Kestova's exit code";
    EXPECT_EQ(WaitForSingleObject(p, 5000), WAIT_OBJECT_0) << "the helper outlived Kestova";
    CloseHandle(p);
}

TEST(IsolatedMode, AHelperIsReadyBeforeTheFirstClickAndAfterEach)
{
    Kestova::Options o;
    o.isolated = true;
    Kestova k("helper_ready", o);
    ASSERT_STARTED(k);
    EXPECT_TRUE(WaitUntil([&] { return ChildProcesses(k.process->Handle()).size() == 1; }, 5000))
        << "no helper waits for the first click";
    EXPECT_FALSE(k.LibraryLoaded()) << "the library is loaded before any click";
    for (int click = 1; click <= 2; ++click) {
        SCOPED_TRACE("click " + std::to_string(click));
        EXPECT_TRUE(k.ClickShowsTheStatus());
        EXPECT_TRUE(WaitUntil([&] { return ChildProcesses(k.process->Handle()).size() == 1; }, 5000))
            << "not one helper ready for the next click, but " << ChildProcesses(k.process->Handle()).size();
    }
}

TEST(IsolatedMode, AnUnknownSwitchIsRefusedWithWhatKestovaTakes)
{
    Sandbox box(L"unknown_switch");
    box.Put(ProgramDir() + L"Kestova.exe", L"Kestova.exe");
    Process p(box.Path(L"Kestova.exe"), box.Dir(), L"", L"/isolate");
    ASSERT_TRUE(p.Started());
    HWND dialog = p.WaitForWindow(L"#32770");
    ASSERT_NE(dialog, nullptr) << "no message";
    EXPECT_EQ(MessageText(dialog),
              L"Kestova does not take \"/isolate\". It takes one switch, /isolated, which runs the library in a "
              L"process of its own.");
    PressOk(dialog);
    EXPECT_EQ(p.WaitForExit(), 1u);
}

}  // namespace
