// Command-line text: splitting the system's command-line text into arguments with the
// system's own quoting rules. Pure string logic, the same on every backend.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantrelle {

// Splits a command-line text into its arguments, program name first:
// - bytes 0x01 to 0x20 separate arguments;
// - a double quote opens or closes a quoted stretch in which separators belong to the
//   argument; the quotes themselves are removed, and pieces join ("-FS"2002 is -FS2002);
// - an opening quote without a closing one runs to the end of the line;
// - two quotes with nothing between them where an argument would begin are skipped like
//   separators.
// There are no escapes. The list ends at the first argument that comes out empty, which only
// an unclosed quote at the very end of the line can produce.
std::vector<std::string> splitCommandLine(std::string_view line);

}  // namespace vantrelle
