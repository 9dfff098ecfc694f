// Small string helpers of the run-time library: upper-casing and a path's folder part.
#pragma once

#include <string>
#include <string_view>

namespace vantrelle {

// Upper-cases the letters a to z and nothing else (no locale, no bytes above 0x7F).
std::string upperCase(std::string_view text);

// Order of names as a list box sorts them: ASCII letter case ignored, ties in byte order, so
// that the order is total and the same on every system.
bool caselessLess(std::string_view a, std::string_view b);

// Everything up to and including the last of the delimiters; empty when there is none.
std::string folderPart(std::string_view path, std::string_view delimiters);

}  // namespace vantrelle
