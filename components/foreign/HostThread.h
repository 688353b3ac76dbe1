// What foreign code may change of the thread that calls it and of the process, besides their
// windows: one table of items, each noted, put back and named alike (HostThread.cpp).
#pragma once

#include <windows.h>

#include <string>

// The thread's and the process's state, noted when this is made. The program never changes most
// of it itself: those items are noted once, before the first foreign code runs; the cursor's clip,
// which is the whole system's, is noted anew each time. No mouse capture is held while a click is
// handled.
class THostThreadState {
public:
    THostThreadState();

    // Puts back each item that differs, once foreign code is gone. The clauses of what could not
    // be put back ("changed the current folder to C:\x"), joined as THostWindows joins its own;
    // empty if all was.
    std::wstring PutBack();

private:
    RECT clip_{};
};
