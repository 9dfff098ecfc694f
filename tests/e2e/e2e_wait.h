// Waiting in the end-to-end tests: on an event, polled, with a bound that only catches a hang.
// Nothing here waits for a fixed time.
#pragma once

#include <windows.h>

#include <chrono>

namespace e2e {

using namespace std::chrono_literals;

// Bounds that only catch a hang: nothing here waits for a fixed time.
inline constexpr std::chrono::milliseconds kHangBound = 60s;
// How long a record that must not appear is given to appear. The job object count is the exact
// check of "nothing started"; this wait also covers a program started outside the job (say,
// handed to another process by the shell), which would show up only as its record.
inline constexpr std::chrono::milliseconds kAbsenceWait = 3s;

// Polls every 20 ms until done() holds or the bound passes; true when it held.
template <class Condition>
bool waitUntil(Condition done, std::chrono::milliseconds bound = kHangBound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        ::Sleep(20);
    }
}

}  // namespace e2e
