// A function on a thread of its own, for tests that look at a modal dialog while this thread
// shows it.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>

namespace support {

// Waited for (at most 30 s) when the object goes, or by Join; the win32 thread model has no
// std::thread.
class Thread {
public:
    explicit Thread(std::function<void()> run) : run_(std::move(run))
    {
        handle_ = CreateThread(nullptr, 0, Start, this, 0, nullptr);
    }
    ~Thread() { Join(); }
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    void Join()
    {
        if (!handle_) return;
        EXPECT_EQ(WaitForSingleObject(handle_, 30000), WAIT_OBJECT_0) << "the thread did not end within 30 s";
        CloseHandle(handle_);
        handle_ = nullptr;
    }

private:
    static DWORD WINAPI Start(void* self)
    {
        static_cast<Thread*>(self)->run_();
        return 0;
    }
    std::function<void()> run_;
    HANDLE handle_ = nullptr;
};

}  // namespace support
