// Waiting in the tests of every level: on an event, polled, with a bound that only catches a
// hang. Nothing here waits for a fixed time.
#pragma once

#include <chrono>
#include <thread>

namespace vantrelle::testing {

using namespace std::chrono_literals;

// Bound for anything a test waits for; only a hang ever reaches it.
inline constexpr std::chrono::milliseconds kHangBound = 60s;

// Polls every 20 ms until done() holds or the bound passes; true when it held.
template <class Condition>
bool waitUntil(Condition done, std::chrono::milliseconds bound = kHangBound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
}

}  // namespace vantrelle::testing
