// The system's file-name wildcards, as its file search matches them. Portable; no file access
// here.
#pragma once

#include <string_view>

namespace vantrelle {

// True when name matches pattern whole. "*" stands for any run of characters (none
// included, a leading dot included) and "?" for exactly one; every other character stands
// for itself with ASCII letter case ignored. There are no escapes and no bracket sets:
// backslashes and brackets are ordinary characters. A pattern ending in ".*" also matches a
// name without a dot, so that "*.*" takes every file, as the system's search does.
// Takes at most pattern length times name length steps, never more (no recursion).
bool matchesWildcard(std::string_view pattern, std::string_view name);

}  // namespace vantrelle
