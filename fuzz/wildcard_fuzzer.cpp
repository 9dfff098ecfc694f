// libFuzzer target for the file search's wildcard matcher: the input is a pattern and a name
// separated by the first NUL byte. The matcher must agree with a plain table-filling model of
// the same rules on every input, with its own character by character reading (which its byte by
// byte shortcut must never change), and with the C library's fnmatch (which, in the C locale,
// takes one byte for a "?") wherever the name is one byte per character and fnmatch can be
// asked the same question in reasonable time.
#include "runtime/wildcard.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fnmatch.h>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

char foldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool inRange(char c, unsigned low, unsigned high) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= low && byte <= high;
}

// The text cut into characters by the table of well-formed UTF-8 byte sequences (a lead byte
// with the range its second byte must fall in, then followers), with the three-byte forms of
// surrogates allowed as the program writes them; any other byte is a character by itself.
std::vector<std::string> characters(std::string_view text) {
    std::vector<std::string> result;
    std::size_t at = 0;
    while (at < text.size()) {
        const char lead = text[at];
        std::size_t length = 1;
        unsigned secondLow = 0x80;
        unsigned secondHigh = 0xBF;
        if (inRange(lead, 0xC2, 0xDF)) {
            length = 2;
        } else if (inRange(lead, 0xE0, 0xEF)) {
            length = 3;
            if (inRange(lead, 0xE0, 0xE0)) secondLow = 0xA0;
        } else if (inRange(lead, 0xF0, 0xF4)) {
            length = 4;
            if (inRange(lead, 0xF0, 0xF0)) secondLow = 0x90;
            if (inRange(lead, 0xF4, 0xF4)) secondHigh = 0x8F;
        }
        bool wellFormed = at + length <= text.size();
        for (std::size_t i = 1; wellFormed && i < length; ++i) {
            wellFormed = i == 1 ? inRange(text[at + 1], secondLow, secondHigh)
                                : inRange(text[at + i], 0x80, 0xBF);
        }
        if (!wellFormed) length = 1;
        result.emplace_back(text.substr(at, length));
        at += length;
    }
    return result;
}

bool sameCharacter(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (foldAscii(a[i]) != foldAscii(b[i])) return false;
    }
    return true;
}

// matches[i][j]: the first i pattern characters match the first j name characters.
bool modelMatchesWhole(std::string_view patternText, std::string_view nameText) {
    const std::vector<std::string> pattern = characters(patternText);
    const std::vector<std::string> name = characters(nameText);
    std::vector<std::vector<bool>> matches(pattern.size() + 1,
                                           std::vector<bool>(name.size() + 1, false));
    matches[0][0] = true;
    for (std::size_t i = 1; i <= pattern.size(); ++i) {
        const std::string& p = pattern[i - 1];
        for (std::size_t j = 0; j <= name.size(); ++j) {
            if (p == "*") {
                matches[i][j] = matches[i - 1][j] || (j > 0 && matches[i][j - 1]);
            } else if (j > 0 && (p == "?" || sameCharacter(p, name[j - 1]))) {
                matches[i][j] = matches[i - 1][j - 1];
            }
        }
    }
    return matches[pattern.size()][name.size()];
}

bool modelMatches(std::string_view pattern, std::string_view name) {
    return modelMatchesWhole(pattern, name) ||
           (pattern.ends_with(".*") && name.find('.') == std::string_view::npos &&
            modelMatchesWhole(pattern.substr(0, pattern.size() - 2), name));
}

// fnmatch with brackets made ordinary (a set holding just the bracket) and no escapes.
bool fnmatchMatches(std::string_view pattern, const std::string& name) {
    std::string translated;
    for (const char c : pattern) {
        if (c == '[') {
            translated += "[[]";
        } else {
            translated += c;
        }
    }
    const auto matches = [&name](const std::string& p) {
        return ::fnmatch(p.c_str(), name.c_str(), FNM_CASEFOLD | FNM_NOESCAPE) == 0;
    };
    return matches(translated) ||
           (translated.ends_with(".*") && name.find('.') == std::string::npos &&
            matches(translated.substr(0, translated.size() - 2)));
}

// fnmatch tries every split of the name among the stars; past this size it may take minutes.
constexpr std::size_t kFnmatchSizeLimit = 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const std::string input(bytes.begin(), bytes.end());
    const std::size_t split = input.find('\0');
    if (split == std::string::npos) return 0;
    const std::string_view pattern = std::string_view(input).substr(0, split);
    const std::string name = input.substr(split + 1);

    const bool matches = vantrelle::matchesWildcard(pattern, name);
    if (matches != modelMatches(pattern, name)) std::abort();
    // Its byte by byte work, where it takes that, against the character by character one.
    if (matches != vantrelle::matchesWildcardByCharacter(pattern, name)) std::abort();
    // Where every character of the name is one byte, a "?" of either takes one byte, and no
    // character of the pattern longer than a byte can match anything.
    if (name.find('\0') == std::string::npos && pattern.size() <= kFnmatchSizeLimit &&
        name.size() <= kFnmatchSizeLimit && characters(name).size() == name.size() &&
        matches != fnmatchMatches(pattern, name)) {
        std::abort();
    }
    return 0;
}
