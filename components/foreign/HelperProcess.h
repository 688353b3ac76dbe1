// A process of the program's own that makes one foreign call for it, so that nothing the foreign
// code does can reach the program's process: started with a pipe that only the two of them hold,
// in a job that ends it when the program ends, however the program ends.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "HelperProtocol.h"

class THelperProcess {
public:
    // Starts 'program' with the command line "program helperSwitch <the pipe's handle>", in the
    // job of the program's helpers, inheriting the helper's end of the pipe and no other handle.
    // Throws EOSError.
    THelperProcess(const std::wstring& program, std::wstring_view helperSwitch);
    // Ends the helper if it still runs.
    ~THelperProcess();
    THelperProcess(const THelperProcess&) = delete;
    THelperProcess& operator=(const THelperProcess&) = delete;

    HANDLE Process() const { return process_; }
    HANDLE MainThread() const { return thread_; }
    DWORD Id() const { return id_; }

    // Sends one message; false if the helper is gone or does not take it within 5 s.
    bool Send(helper::TKind kind, std::string_view payload = {});

    // What a wait for the next message came to.
    struct TWaited {
        enum { Came, Ended, Malformed, Quit, Closing, GaveUp } What = Ended;
        helper::TMessage Message;  // Came: the message
        std::wstring Problem;      // Malformed: what does not fit
        int QuitCode = 0;          // Quit: the code of the request to quit
    };
    // Waits for the next message from the helper while this thread's messages are handled, as
    // the program's message loop would. The wait counts as foreign code running (a foreign-code
    // scope, and a foreign-process scope): what other threads send or post meanwhile is taken as
    // the helper's doing (ForeignCode.h), and the handling of messages as the program's. The
    // program's own request to quit ends the wait (Quit), another's is noted and not acted on; a
    // request to close that the transaction deferred ends it too (Closing). Each time 'lateMs'
    // pass without a message, late(context) is called: false gives up (GaveUp).
    using TLate = bool (*)(void* context);
    TWaited Next(DWORD lateMs, TLate late, void* context);

    // Whether a message has come or the helper has ended: for a wait elsewhere to look.
    bool Signalled() const;

    // The helper has said all it had to: it is let run on when this goes, for threads of the
    // library that it holds until they end (at the latest when the program ends).
    void Finished() { finished_ = true; }

    // Ends the helper with 'code' and waits (at most 5 s) until it has gone.
    void End(UINT code);
    // Its exit code, once it has ended (waited for at most 5 s); STILL_ACTIVE if it runs on.
    DWORD ExitCode() const;

private:
    bool Read();  // starts the next read; false once the pipe is broken

    HANDLE process_ = nullptr, thread_ = nullptr;
    DWORD id_ = 0;
    HANDLE pipe_ = INVALID_HANDLE_VALUE;
    HANDLE readDone_ = nullptr, writeDone_ = nullptr;
    OVERLAPPED read_{};
    bool reading_ = false, broken_ = false, finished_ = false;
    std::string chunk_;     // where the read lands
    std::string received_;  // what has come and is not yet a message
};

namespace helper {
// The helper's side: one message from the pipe, waiting until it has come; false once the pipe
// is closed or what comes is not a message.
bool ReadMessage(HANDLE pipe, TMessage& message);
bool WriteMessage(HANDLE pipe, TKind kind, std::string_view payload = {});
}  // namespace helper
