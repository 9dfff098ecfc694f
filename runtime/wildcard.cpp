// The wildcard matcher; see wildcard.h.
#include "runtime/wildcard.h"

#include "runtime/utf16.h"

namespace vantrelle {
namespace {

char foldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether the characters at pattern[p] and name[n], of these lengths, are the same one.
bool sameCharacter(std::string_view pattern, std::size_t p, std::size_t patternLength,
                   std::string_view name, std::size_t n, std::size_t nameLength) {
    if (patternLength != nameLength) return false;
    for (std::size_t i = 0; i < patternLength; ++i) {
        if (foldAscii(pattern[p + i]) != foldAscii(name[n + i])) return false;
    }
    return true;
}

bool matchesWhole(std::string_view pattern, std::string_view name) {
    constexpr std::size_t kNoStar = std::string_view::npos;
    std::size_t p = 0;
    std::size_t n = 0;
    // Where to resume after the last star seen: the pattern just past it, and the name
    // position that star's run currently ends at.
    std::size_t afterStar = kNoStar;
    std::size_t starEnd = 0;
    while (n < name.size()) {
        const std::size_t nameLength = utf8CharacterLength(name, n);
        const std::size_t patternLength =
            p < pattern.size() ? utf8CharacterLength(pattern, p) : 0;
        if (p < pattern.size() && pattern[p] == '*') {
            afterStar = ++p;
            starEnd = n;
        } else if (p < pattern.size() &&
                   (pattern[p] == '?' ||
                    sameCharacter(pattern, p, patternLength, name, n, nameLength))) {
            p += patternLength;
            n += nameLength;
        } else if (afterStar != kNoStar) {
            // Only the last star needs to grow: any way an earlier star could have matched
            // differently is covered by the later star taking more or fewer characters.
            p = afterStar;
            starEnd += utf8CharacterLength(name, starEnd);
            n = starEnd;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace

bool matchesWildcard(std::string_view pattern, std::string_view name) {
    if (matchesWhole(pattern, name)) return true;
    return pattern.ends_with(".*") && name.find('.') == std::string_view::npos &&
           matchesWhole(pattern.substr(0, pattern.size() - 2), name);
}

}  // namespace vantrelle
