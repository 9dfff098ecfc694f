// Small string helpers of the run-time library: upper-casing, the list order and paths.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantrelle {

// Upper-cases the letters a to z and nothing else (no locale, no bytes above 0x7F).
std::string upperCase(std::string_view text);

// Order of names as a list box sorts them: ASCII letter case ignored, ties in byte order, so
// that the order is total and the same on every system.
bool caselessLess(std::string_view a, std::string_view b);

// Sorts names into caselessLess's order. Each name's first sixteen bytes are lowered once, into
// a key that orders as caselessLess does wherever two keys differ: most comparisons are then of
// two numbers, read from one array, and only names alike in their first sixteen bytes
// (letter case aside) are compared as text.
void sortCaselessly(std::vector<std::string_view>& names);

// Everything up to and including the last of the delimiters; empty when there is none.
std::string folderPart(std::string_view path, std::string_view delimiters);

// The path of relativeName inside folder, the one way the program builds a path. folder is
// as folderPart leaves it, so it already ends in its delimiter (or is empty) and nothing is
// put between the two. relativeName is written as the program writes its names, with a
// backslash between folder and file ("Uires\\dlgsplash.bmp"); each backslash becomes
// separator, the backend's own.
std::string pathInFolder(std::string_view folder, std::string_view relativeName, char separator);

// A full Windows path in the form the system takes literally, name by name: "\\?\" before
// a drive path ("C:\..."), "\\?\UNC\" in place of the "\\" of a share
// ("\\server\share\..."). Plain concatenation, so that nothing is resolved: no "COM1.bmp"
// becomes a device, no trailing dot or blank is trimmed, and paths longer than 260
// characters work. A path already in that form, a device path ("\\.\") and anything that is
// not a full path are returned as they are.
std::string literalWindowsPath(std::string_view path);

}  // namespace vantrelle
