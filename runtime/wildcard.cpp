// The wildcard matcher; see wildcard.h.
#include "runtime/wildcard.h"

#include "runtime/utf16.h"

#include <algorithm>
#include <cstddef>

namespace vantrelle {
namespace {

char foldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// How far one unit of the match reaches from text[at]: a character of UTF-8, or a byte where
// a byte is known to be a character (matchesWildcard says when).
struct ByCharacter {
    static std::size_t length(std::string_view text, std::size_t at) {
        return utf8CharacterLength(text, at);
    }
};
struct ByByte {
    static std::size_t length(std::string_view /*text*/, std::size_t /*at*/) { return 1; }
};

// Whether the units at pattern[p] and name[n], of these lengths, are the same one.
bool sameUnit(std::string_view pattern, std::size_t p, std::size_t patternLength,
              std::string_view name, std::size_t n, std::size_t nameLength) {
    if (patternLength != nameLength) return false;
    for (std::size_t i = 0; i < patternLength; ++i) {
        if (foldAscii(pattern[p + i]) != foldAscii(name[n + i])) return false;
    }
    return true;
}

template <class Unit>
bool matchesWhole(std::string_view pattern, std::string_view name) {
    constexpr std::size_t kNoStar = std::string_view::npos;
    std::size_t p = 0;
    std::size_t n = 0;
    // Where to resume after the last star seen: the pattern just past it, and the name
    // position that star's run currently ends at.
    std::size_t afterStar = kNoStar;
    std::size_t starEnd = 0;
    while (n < name.size()) {
        const std::size_t nameLength = Unit::length(name, n);
        const std::size_t patternLength = p < pattern.size() ? Unit::length(pattern, p) : 0;
        if (p < pattern.size() && pattern[p] == '*') {
            afterStar = ++p;
            starEnd = n;
            // A star that ends the pattern takes whatever is left.
            if (p == pattern.size()) return true;
        } else if (p < pattern.size() &&
                   (pattern[p] == '?' ||
                    sameUnit(pattern, p, patternLength, name, n, nameLength))) {
            p += patternLength;
            n += nameLength;
        } else if (afterStar != kNoStar) {
            // Only the last star needs to grow: any way an earlier star could have matched
            // differently is covered by the later star taking more or fewer characters.
            p = afterStar;
            starEnd += Unit::length(name, starEnd);
            n = starEnd;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

// By bytes, the part of the pattern after its last star takes exactly as many bytes at the
// end of the name, each pattern byte one: "*.bmp" is then the name's last four bytes, with no
// search for where the star ends. tailStart is where that part begins: just past the last
// star, or 0 without one.
bool matchesWholeByBytes(std::string_view pattern, std::size_t tailStart, std::string_view name) {
    const std::string_view tail = pattern.substr(tailStart);
    const bool hasStar = tailStart != 0;
    if (name.size() < tail.size() || (!hasStar && name.size() != tail.size())) return false;
    const char* const nameTail = name.data() + (name.size() - tail.size());
    for (std::size_t i = 0; i < tail.size(); ++i) {
        if (tail[i] != '?' && foldAscii(tail[i]) != foldAscii(nameTail[i])) return false;
    }
    return !hasStar || matchesWhole<ByByte>(pattern.substr(0, tailStart),
                                            name.substr(0, name.size() - tail.size()));
}

std::size_t tailStartOf(std::string_view pattern) {
    const std::size_t lastStar = pattern.rfind('*');
    return lastStar == std::string_view::npos ? 0 : lastStar + 1;
}

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Whether a pattern is matched byte by byte against any name: against ASCII without "?", only
// ASCII bytes of the name are ever matched, each a whole character, so no star can end inside
// a longer one. Against a name of ASCII alone, any pattern is (one byte per character).
bool bytesAlwaysCharacters(std::string_view pattern) {
    return isAscii(pattern) && pattern.find('?') == std::string_view::npos;
}

// A pattern ending in ".*" also takes a name without a dot, as the pattern without them.
bool takesNameWithoutDot(std::string_view pattern, std::string_view name) {
    return pattern.ends_with(".*") && name.find('.') == std::string_view::npos;
}

}  // namespace

bool matchesWildcard(std::string_view pattern, std::string_view name) {
    return WildcardPattern(pattern).matches(name);
}

bool matchesWildcardByCharacter(std::string_view pattern, std::string_view name) {
    if (matchesWhole<ByCharacter>(pattern, name)) return true;
    return takesNameWithoutDot(pattern, name) &&
           matchesWhole<ByCharacter>(pattern.substr(0, pattern.size() - 2), name);
}

WildcardPattern::WildcardPattern(std::string_view pattern)
    : pattern_(pattern), tailStart_(tailStartOf(pattern)),
      bytesAlwaysCharacters_(bytesAlwaysCharacters(pattern)) {}

bool WildcardPattern::matches(std::string_view name) const {
    if (!bytesAlwaysCharacters_ && !isAscii(name)) {
        return matchesWildcardByCharacter(pattern_, name);
    }
    if (matchesWholeByBytes(pattern_, tailStart_, name)) return true;
    if (!takesNameWithoutDot(pattern_, name)) return false;
    const std::string_view withoutDotStar = std::string_view(pattern_).substr(0, pattern_.size() - 2);
    return matchesWholeByBytes(withoutDotStar, tailStartOf(withoutDotStar), name);
}

}  // namespace vantrelle
