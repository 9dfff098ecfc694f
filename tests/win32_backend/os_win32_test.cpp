// The Windows backend's own verbs against the system's answers, where the fake OS can only
// stand in: the generator's seed is universal time, in milliseconds since midnight.
#include "platform/win32/os_win32.h"

#include <gtest/gtest.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>

namespace vantrelle {
namespace {

std::uint32_t millisecondsSinceMidnight(const SYSTEMTIME& time) {
    return ((std::uint32_t{time.wHour} * 60 + time.wMinute) * 60 + time.wSecond) * 1000 +
           time.wMilliseconds;
}

TEST(Win32Os, TimeOfDayIsUniversalTimeInMillisecondsSinceMidnight) {
    Win32Os os(SW_SHOWNORMAL);
    // Enough readings to span several ticks of the system clock.
    for (int reading = 0; reading < 2000; ++reading) {
        SYSTEMTIME before{};
        ::GetSystemTime(&before);
        const std::uint32_t seed = os.timeOfDayMilliseconds();
        SYSTEMTIME after{};
        ::GetSystemTime(&after);
        const std::uint32_t first = millisecondsSinceMidnight(before);
        const std::uint32_t last = millisecondsSinceMidnight(after);
        ASSERT_LT(seed, 86'400'000U);
        // Where midnight passed between the two readings, the seed lies on either side of it.
        const bool within = first <= last ? first <= seed && seed <= last
                                          : seed >= first || seed <= last;
        ASSERT_TRUE(within) << seed << " outside " << first << " .. " << last;
    }
}

}  // namespace
}  // namespace vantrelle
