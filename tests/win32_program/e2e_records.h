// Records of the stand-in target in the end-to-end tests: what it wrote about how it was
// started, and the comparison of the paths in it.
#pragma once

#include "tests/win32_program/e2e_wait.h"
#include "tests/support/target_record.h"

#include <optional>
#include <string>

namespace e2e {

using Record = vantrelle::testing::TargetRecord;

std::optional<Record> readRecord(const std::string& path);
// The record once it appears; nothing after the bound.
std::optional<Record> waitForRecord(const std::string& path,
                                    std::chrono::milliseconds bound = kHangBound);
// True when the record is still missing after the wait (see kAbsenceWait).
bool staysAbsent(const std::string& path, std::chrono::milliseconds wait = kAbsenceWait);

// Case-blind path comparison that ignores a trailing backslash (the system's working
// directory comes back without one).
bool samePath(std::string a, std::string b);

}  // namespace e2e
