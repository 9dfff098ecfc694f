// GoogleTest's port customization for the Windows test programs, found before GoogleTest's own
// empty one (tests/CMakeLists.txt puts this folder first for GoogleTest and for our tests).
//
// The programs are built with MinGW's win32 thread model, the one the shipped launcher needs,
// whose C++ library has no std::mutex. The one GoogleTest class that needs it is Notification,
// which lets a thread wait until another says go; here it is a manual-reset Win32 event.
#pragma once

#ifdef _WIN32

#include <windows.h>

#define GTEST_HAS_NOTIFICATION_ 1

namespace testing::internal {

class Notification {
public:
    Notification() : event_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~Notification() {
        if (event_ != nullptr) ::CloseHandle(event_);
    }
    Notification(const Notification&) = delete;
    Notification& operator=(const Notification&) = delete;
    Notification(Notification&&) = delete;
    Notification& operator=(Notification&&) = delete;

    void Notify() { ::SetEvent(event_); }
    void WaitForNotification() { ::WaitForSingleObject(event_, INFINITE); }

private:
    HANDLE event_;
};

}  // namespace testing::internal

#endif  // _WIN32
