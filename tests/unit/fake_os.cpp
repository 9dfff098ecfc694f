// The fake file system's wildcard matching.
#include "tests/unit/fake_os.h"

namespace vantrelle::testing {
namespace {

char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool match(const char* pattern, const char* name) {
    for (; *pattern != '\0'; ++pattern, ++name) {
        if (*pattern == '*') {
            // Tries the rest of the pattern at successive suffixes of the name, the empty one
            // last, so a star may stand for nothing.
            for (const char* rest = name;; ++rest) {
                if (match(pattern + 1, rest)) return true;
                if (*rest == '\0') return false;
            }
        }
        if (*name == '\0' || (*pattern != '?' && fold(*pattern) != fold(*name))) return false;
    }
    // Leftover name characters fail the match: *.bmp reaches the x of d.bmpx with its pattern used
    // up.
    return *name == '\0';
}

}  // namespace

bool fakeWildcard(const std::string& pattern, const std::string& name) {
    return match(pattern.c_str(), name.c_str());
}

}  // namespace vantrelle::testing
