// Whether code that the program did not build is running on this thread: the load of a foreign
// library (its start-up), a call into it, and its release (its shutdown) mark themselves here, so
// that the program's own code called back from there can tell a request of the foreign code's
// from one of its own.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

// Foreign code runs on this thread while one of these lives (they nest).
class TForeignCodeScope {
public:
    TForeignCodeScope() noexcept;
    ~TForeignCodeScope();
    TForeignCodeScope(const TForeignCodeScope&) = delete;
    TForeignCodeScope& operator=(const TForeignCodeScope&) = delete;
};

bool ForeignCodeRunning() noexcept;
// That a message reached one of the program's windows while foreign code ran: what only the
// window manager can tell of them (a region, the Z order) is worth asking then. Taken once.
void NoteHostTouched() noexcept;
bool TakeHostTouched() noexcept;
// That one of the program's top-level windows was moved in the Z order while foreign code ran.
void NoteHostRestacked() noexcept;
bool TakeHostRestacked() noexcept;

// How many times foreign code has begun to run on this thread (outermost scopes): what was put
// right since it last changed needs no second look.
unsigned ForeignCodeRuns() noexcept;

// Foreign code runs in another process for this thread while one of these lives: a helper of the
// program's makes the call (isolated mode). What other threads send the program's windows while a
// foreign-code scope is open too (the thread waits for the helper) is taken as that code's.
class TForeignProcessScope {
public:
    TForeignProcessScope() noexcept;
    ~TForeignProcessScope();
    TForeignProcessScope(const TForeignProcessScope&) = delete;
    TForeignProcessScope& operator=(const TForeignProcessScope&) = delete;
};

// A transaction with foreign code is open on the program's thread while one of these lives: from
// before a foreign library is loaded until after it is released (they nest). A request to close
// one of the program's windows that the user or another program makes meanwhile is deferred, and
// carried out once the last one has closed: WM_CLOSE is posted to that window again.
class TForeignTransactionScope {
public:
    TForeignTransactionScope() noexcept;
    ~TForeignTransactionScope();
    TForeignTransactionScope(const TForeignTransactionScope&) = delete;
    TForeignTransactionScope& operator=(const TForeignTransactionScope&) = delete;
};

bool ForeignTransactionOpen() noexcept;

// Who asked a window of the program to close, and so what is done with the request:
// - Foreign: foreign code's own, made while its code ran on this thread (sent from this thread
//   while a foreign-code scope is open, or posted at a time when one was). Not acted on.
// - Deferred: the user's or another program's, while a transaction is open. Carried out after it.
// - Now: no transaction is open: the window closes as it would.
enum class TCloseRequest { Now, Deferred, Foreign };

// For a WM_CLOSE that 'window' is handling now, sent or taken from the queue by a loop (whose
// time stamp GetMessageTime gives). A deferred one is noted, and the message dialog that the
// window owns, if one is up outside foreign code, is asked to close.
TCloseRequest AttributeCloseRequest(HWND window) noexcept;
// The same for a posted WM_CLOSE with its time stamp, taken off the queue by the program.
TCloseRequest AttributePostedCloseRequest(HWND window, DWORD time) noexcept;
// A request to close 'window' that the user made within foreign code's own message loop: deferred.
void DeferCloseRequest(HWND window) noexcept;
// Whether a message posted at 'time' was posted while foreign code ran, in this transaction.
bool PostedWhileForeignCodeRan(DWORD time) noexcept;

// What foreign code asked of the program, or did, that was not acted on: a clause each
// ("sent WM_CLOSE to the window \"Form1\""), for the transaction's report, which takes them.
void NoteForeignRequest(std::wstring clause) noexcept;
std::vector<std::wstring> TakeForeignRequests() noexcept;

// A sentence for the report of the transaction that is open, of what the program refused.
void NoteForReport(std::wstring sentence) noexcept;
std::vector<std::wstring> TakeReportSentences() noexcept;
// Whether a request to close was deferred in the transaction that is open: what remains of it need
// not be shown.
bool CloseRequestDeferred() noexcept;

// The program's own request to end its message loop (its main window has gone), which a
// transaction that takes foreign code's requests to quit off the queue posts again.
void PostProgramQuit(int exitCode) noexcept;
bool ProgramQuitPosted(int& exitCode) noexcept;
