// Waiting in the end-to-end tests: the tests' one waitUntil, and how long a record that must
// not appear is given to appear. Nothing here waits for a fixed time.
#pragma once

#include "tests/support/wait_until.h"

#include <chrono>

namespace e2e {

using namespace std::chrono_literals;
using vantrelle::testing::kHangBound;
using vantrelle::testing::waitUntil;

// The job object count is the exact check of "nothing started"; this wait also covers a
// program started outside the job (say, handed to another process by the shell), which would
// show up only as its record.
inline constexpr std::chrono::milliseconds kAbsenceWait = 3s;

}  // namespace e2e
