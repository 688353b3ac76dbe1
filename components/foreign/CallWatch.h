// A call into foreign code that does not return: where it runs, and a watch on this thread's
// call from a thread of its own.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

// How long a call may take before the user is told that it has not returned.
inline constexpr DWORD NotReturnedAfterMs = 5000;
// The exit code of the program closed from the notice of a call that did not return.
inline constexpr UINT AbandonedCallExitCode = 2;

// The image that holds the foreign code, as the process that runs it has it mapped.
struct TImageRange {
    uint32_t Base = 0, Size = 0;
    bool Holds(uint32_t address) const { return address - Base < Size; }
};

// Where 'thread' of 'process' (this one's or another's) runs now, in words: "at Vostrel.dll+0x1234",
// or "in ntdll.dll, at ntdll.dll+0x5678, called from Vostrel.dll+0x1234" where its instruction lies
// in another module and a return address into 'library' is on its stack. The thread is suspended
// for the moment that its registers and stack are read; nothing is allocated meanwhile. Empty
// where it cannot be read.
std::wstring WhereThreadRuns(HANDLE process, HANDLE thread, TImageRange library);

// "QueryStatus in Vostrel.dll has not returned after 5 seconds. It is running at Vostrel.dll+0x1234."
std::wstring NotReturnedText(const std::wstring& callee, DWORD elapsedMs, const std::wstring& where);

// While one lives, a thread of the program's own watches the call that this thread makes into
// the library that holds 'entry'. Once NotReturnedAfterMs pass, it shows a notice of its own (this
// thread is taken by the call) that says where the call runs, and offers to keep waiting or to
// close the program at once (TerminateProcess, AbandonedCallExitCode: no code of the library's
// or of the program's runs on, and nothing can wait on the loader). Keeping waiting shows the
// notice again after as long again. When the call returns, the notice is closed. 'title' is the
// notice's caption, and must outlive the program's calls. A call writes its start to memory
// that the watching thread reads four times a second: it costs no call into the system, where
// setting a timer for each would cost two round trips to the Wine server, and a thread made for
// each some 3 ms. Without the watching thread (PrepareCallWatch not yet called, or it failed)
// the call is made unwatched.
//
// Makes the watching thread, once; a no-op after. To be called before any library is loaded (a
// thread made while one is loaded is told of it by the loader, and runs the library's start-up
// for threads), and where a moment's work does not matter: not before the first window is shown.
void PrepareCallWatch();

class TCallWatch {
public:
    TCallWatch(const wchar_t* function, const void* entry, const std::wstring& title);
    ~TCallWatch();
    TCallWatch(const TCallWatch&) = delete;
    TCallWatch& operator=(const TCallWatch&) = delete;
};
