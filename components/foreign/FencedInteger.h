// A 32-bit integer for foreign code to write through a pointer, where a write past it cannot
// reach the host's memory.
#pragma once

#include <windows.h>

#include <cstdint>

// The integer sits at the end of a page of its own, and the page after it can be neither read nor
// written: a write past it faults (under the guard, a report) instead of landing on what the
// host keeps beside it. Made once and used for many calls; each call should clear it first.
class TFencedInteger {
public:
    TFencedInteger();  // throws EOSError
    ~TFencedInteger();
    TFencedInteger(const TFencedInteger&) = delete;
    TFencedInteger& operator=(const TFencedInteger&) = delete;

    int32_t* Address() const { return integer_; }

    // Whether an address lies in the fence of a TFencedInteger that exists: what reports of a
    // fault name it by.
    static bool IsFence(const void* address);

private:
    void* pages_;
    int32_t* integer_;
    TFencedInteger* next_;  // the list that IsFence looks through
};
