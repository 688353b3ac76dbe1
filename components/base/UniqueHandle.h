// A kernel handle owned by one object, closed when it goes; movable, so that it can be kept in a
// container.
#pragma once

#include <windows.h>

#include <memory>

struct THandleCloser {
    void operator()(HANDLE h) const
    {
        if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
};
using TUniqueHandle = std::unique_ptr<void, THandleCloser>;
