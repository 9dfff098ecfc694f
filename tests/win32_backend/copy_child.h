// The Windows backend's test program started again for one splash copy in a process of its
// own (backend_test_main.cpp): the words a test adds to its command line, and what its exit
// code says. Test code only.
#pragma once

namespace vantrelle::testing {

// The copy runs with file virtualization on: the process turns it on in its own token first,
// as Windows does for a 32-bit program without a requested execution level that a user who is
// not elevated starts.
inline constexpr const char* kVirtualizedWord = "--virtualized";

// The exit codes: the splash holds the bitmap's bytes, it does not, or the process could not
// turn virtualization on (its token does not allow it), so that nothing was copied.
inline constexpr unsigned long kCopyExitCopied = 0;
inline constexpr unsigned long kCopyExitNotCopied = 1;
inline constexpr unsigned long kCopyExitNotVirtualized = 3;

}  // namespace vantrelle::testing
