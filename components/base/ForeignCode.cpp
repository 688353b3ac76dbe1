#include "ForeignCode.h"

#include <cassert>
#include <cstdint>
#include <utility>

namespace {
// The depth of this thread's scopes, in a thread-local slot of the system's: the emulated
// thread-local storage of the compiler's run time would bring its locks into every program.
const DWORD Slot = TlsAlloc();

// Called from window procedures and hooks: the thread's last error stays as it was.
uintptr_t Depth()
{
    DWORD error = GetLastError();
    auto depth = reinterpret_cast<uintptr_t>(TlsGetValue(Slot));
    SetLastError(error);
    return depth;
}

// What the transactions of the program's thread have seen. Transactions are made on one thread
// only, the one that the program's windows belong to (HostWindows checks it).
struct TTransactions {
    int Open = 0;
    // The stretches of time, by the system's tick count, in which foreign code ran in the
    // transaction open now; the last one while it runs.
    struct TStretch {
        DWORD From, To;
    };
    std::vector<TStretch> Ran;
    DWORD RunningSince = 0;
    bool Running = false;
    HWND DeferredClose = nullptr;
    std::vector<std::wstring> Requests, Sentences;
    bool QuitPosted = false;
    unsigned Runs = 0;
    bool Touched = false, Restacked = false;
    int QuitCode = 0;
};

TTransactions& Transactions()
{
    static TTransactions t;
    return t;
}

// A message's time and the process's tick count are the same clock on Windows; under Wine the
// first is the Wine server's, up to a millisecond later than the process's tick (never earlier):
// a message posted as foreign code returns was seen stamped a millisecond after its stretch ended.
// Each stretch ends that millisecond later; its start needs none, and a wider stretch would take a
// user's request made just before foreign code ran for foreign code's.
constexpr DWORD TickRounding = 1;

bool Within(DWORD time, DWORD from, DWORD to)
{
    to += TickRounding;
    return DWORD(time - from) <= DWORD(to - from);  // the tick count wraps after 49 days
}

// Closes the message dialog that 'window' owns, if one is up and no foreign code runs: a dialog
// then is the program's own (its message or its report), and goes before the program does.
BOOL CALLBACK CloseIfOwnedDialog(HWND w, LPARAM owner)
{
    wchar_t name[8];
    if (GetWindow(w, GW_OWNER) == reinterpret_cast<HWND>(owner) && IsWindowEnabled(w) &&
        GetClassNameW(w, name, 8) && lstrcmpW(name, L"#32770") == 0)
        PostMessageW(w, WM_CLOSE, 0, 0);
    return TRUE;
}

void CloseOwnedDialog(HWND window)
{
    if (ForeignCodeRunning()) return;
    // By the thread's windows: Wine's GetWindow gives nothing for GW_ENABLEDPOPUP.
    EnumThreadWindows(GetCurrentThreadId(), CloseIfOwnedDialog, reinterpret_cast<LPARAM>(window));
}
}  // namespace

TForeignCodeScope::TForeignCodeScope() noexcept
{
    assert(Slot != TLS_OUT_OF_INDEXES);
    const uintptr_t depth = Depth();
    if (depth == 0) ++Transactions().Runs;
    if (depth == 0 && Transactions().Open) {
        Transactions().RunningSince = GetTickCount();
        Transactions().Running = true;
    }
    TlsSetValue(Slot, reinterpret_cast<void*>(depth + 1));
}

TForeignCodeScope::~TForeignCodeScope()
{
    const uintptr_t depth = Depth();
    assert(depth > 0);
    TlsSetValue(Slot, reinterpret_cast<void*>(depth - 1));
    TTransactions& t = Transactions();
    if (depth == 1 && t.Running) {
        t.Running = false;
        try {
            t.Ran.push_back({t.RunningSince, GetTickCount()});
        } catch (...) {
            // Out of memory: the stretch is taken as the whole transaction's below.
            t.Ran.assign(1, {t.RunningSince, GetTickCount()});
        }
    }
}

bool ForeignCodeRunning() noexcept
{
    return Slot != TLS_OUT_OF_INDEXES && Depth() > 0;
}

namespace {
int foreignProcesses = 0;  // TForeignProcessScope's, on the program's thread
}  // namespace

TForeignProcessScope::TForeignProcessScope() noexcept
{
    ++foreignProcesses;
}

TForeignProcessScope::~TForeignProcessScope()
{
    --foreignProcesses;
}

void NoteHostTouched() noexcept
{
    Transactions().Touched = true;
}

bool TakeHostTouched() noexcept
{
    return std::exchange(Transactions().Touched, false);
}

void NoteHostRestacked() noexcept
{
    Transactions().Restacked = true;
}

bool TakeHostRestacked() noexcept
{
    return std::exchange(Transactions().Restacked, false);
}

unsigned ForeignCodeRuns() noexcept
{
    return Transactions().Runs;
}

TForeignTransactionScope::TForeignTransactionScope() noexcept
{
    TTransactions& t = Transactions();
    if (t.Open++ == 0) {
        t.Ran.clear();
        t.DeferredClose = nullptr;
    }
}

TForeignTransactionScope::~TForeignTransactionScope()
{
    TTransactions& t = Transactions();
    assert(t.Open > 0);
    if (--t.Open > 0) return;
    t.Ran.clear();
    if (HWND window = std::exchange(t.DeferredClose, nullptr); window && IsWindow(window))
        PostMessageW(window, WM_CLOSE, 0, 0);
}

bool ForeignTransactionOpen() noexcept
{
    return Transactions().Open > 0;
}

bool PostedWhileForeignCodeRan(DWORD time) noexcept
{
    const TTransactions& t = Transactions();
    if (t.Running && Within(time, t.RunningSince, GetTickCount())) return true;
    for (const auto& stretch : t.Ran)
        if (Within(time, stretch.From, stretch.To)) return true;
    return false;
}

void DeferCloseRequest(HWND window) noexcept
{
    TTransactions& t = Transactions();
    if (!t.Open) {
        PostMessageW(window, WM_CLOSE, 0, 0);
        return;
    }
    t.DeferredClose = window;
    CloseOwnedDialog(window);
}

TCloseRequest AttributePostedCloseRequest(HWND window, DWORD time) noexcept
{
    if (!ForeignTransactionOpen()) return TCloseRequest::Now;
    if (PostedWhileForeignCodeRan(time)) return TCloseRequest::Foreign;
    DeferCloseRequest(window);
    return TCloseRequest::Deferred;
}

TCloseRequest AttributeCloseRequest(HWND window) noexcept
{
    // Sent from another thread (another program, the system) is not foreign code's on this one,
    // unless foreign code runs in another process for it.
    const bool fromElsewhere = InSendMessage() && foreignProcesses == 0;
    if (ForeignCodeRunning() && !fromElsewhere) return TCloseRequest::Foreign;
    if (!ForeignTransactionOpen()) return TCloseRequest::Now;
    DeferCloseRequest(window);
    return TCloseRequest::Deferred;
}

void NoteForeignRequest(std::wstring clause) noexcept
{
    try {
        auto& requests = Transactions().Requests;
        for (const auto& r : requests)
            if (r == clause) return;  // once is enough
        requests.push_back(std::move(clause));
    } catch (...) {
        // Out of memory: the request is still refused, only not said.
    }
}

std::vector<std::wstring> TakeForeignRequests() noexcept
{
    return std::exchange(Transactions().Requests, {});
}

void NoteForReport(std::wstring sentence) noexcept
{
    try {
        Transactions().Sentences.push_back(std::move(sentence));
    } catch (...) {
    }
}

std::vector<std::wstring> TakeReportSentences() noexcept
{
    return std::exchange(Transactions().Sentences, {});
}

bool CloseRequestDeferred() noexcept
{
    return Transactions().Open > 0 && Transactions().DeferredClose != nullptr;
}

void PostProgramQuit(int exitCode) noexcept
{
    Transactions().QuitPosted = true;
    Transactions().QuitCode = exitCode;
    PostQuitMessage(exitCode);
}

bool ProgramQuitPosted(int& exitCode) noexcept
{
    exitCode = Transactions().QuitCode;
    return Transactions().QuitPosted;
}
