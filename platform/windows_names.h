// The characters no file name on Windows holds, portable so that the Windows backend and the
// fake OS of the unit tests, which stands in for it, share the one list.
#pragma once

#include <string_view>

namespace vantrelle {

// The separators and the drive's colon, which a file call reads as a path; the wildcard and
// redirection characters; the control characters from 1 to 31. Windows never lists a name
// holding one, but Wine lists Unix names unchanged: its file calls then read a backslash as a
// separator and a colon as a drive or a stream, and refuse a name holding any of the others
// (error 123), so that such a file could never be copied.
inline constexpr std::string_view kWindowsForbiddenNameCharacters =
    "\\/:<>\"|?*"
    "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f"
    "\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f";

}  // namespace vantrelle
