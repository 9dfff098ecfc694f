// The wildcard matcher; see wildcard.h.
#include "runtime/wildcard.h"

#include <cstdint>

namespace vantrelle {
namespace {

char foldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The length in bytes of the character that starts at text[at]: a well-formed sequence of
// UTF-8, as the program writes names (runtime/utf16.h: a lone surrogate of a wide name as the
// three bytes its value would have), or else that one byte by itself.
std::size_t characterLength(std::string_view text, std::size_t at) {
    const auto lead = static_cast<std::uint8_t>(text[at]);
    std::size_t length = 0;
    char32_t point = 0;
    char32_t smallest = 0;
    if (lead >= 0xC0 && lead <= 0xDF) {
        length = 2;
        point = lead & 0x1FU;
        smallest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        point = lead & 0x0FU;
        smallest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF7) {
        length = 4;
        point = lead & 0x07U;
        smallest = 0x10000;
    } else {
        return 1;  // ASCII, or a byte that begins no sequence
    }
    if (text.size() - at < length) return 1;
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<std::uint8_t>(text[at + i]);
        if ((next & 0xC0U) != 0x80U) return 1;
        point = (point << 6) | (next & 0x3FU);
    }
    // An overlong form or a value past Unicode's last is no character: its bytes count alone.
    return point < smallest || point > 0x10FFFF ? 1 : length;
}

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
        const std::size_t nameLength = characterLength(name, n);
        const std::size_t patternLength = p < pattern.size() ? characterLength(pattern, p) : 0;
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
            starEnd += characterLength(name, starEnd);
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
