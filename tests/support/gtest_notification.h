// GCC 12's win32 thread model has no std::mutex or std::condition_variable, which GoogleTest's
// Notification is built on. This one stands in for it, on a Windows event; GoogleTest's own
// locks use critical sections and need nothing else.
#pragma once
#include <windows.h>

namespace testing::internal {
class Notification {
public:
    Notification() : event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~Notification() { CloseHandle(event_); }
    Notification(const Notification&) = delete;
    Notification& operator=(const Notification&) = delete;
    void Notify() { SetEvent(event_); }
    void WaitForNotification() { WaitForSingleObject(event_, INFINITE); }

private:
    HANDLE event_;
};
}  // namespace testing::internal
