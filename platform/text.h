// Small string helpers of the run-time library: upper-casing and a path's folder part.
#pragma once

#include <string>
#include <string_view>

namespace vantrelle {

// Upper-cases the letters a to z and nothing else (no locale, no bytes above 0x7F).
std::string upperCase(std::string_view text);

// Everything up to and including the last of the delimiters; empty when there is none.
std::string folderPart(std::string_view path, std::string_view delimiters);

}  // namespace vantrelle
