// libFuzzer target for the file search's wildcard matcher: the input is a pattern and a name
// separated by the first NUL byte. The matcher must agree with a plain table-filling model of
// the same rules on every input, and with the C library's fnmatch wherever fnmatch can be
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

// matches[i][j]: the first i pattern characters match the first j name characters.
bool modelMatchesWhole(std::string_view pattern, std::string_view name) {
    std::vector<std::vector<bool>> matches(pattern.size() + 1,
                                           std::vector<bool>(name.size() + 1, false));
    matches[0][0] = true;
    for (std::size_t i = 1; i <= pattern.size(); ++i) {
        const char p = pattern[i - 1];
        for (std::size_t j = 0; j <= name.size(); ++j) {
            if (p == '*') {
                matches[i][j] = matches[i - 1][j] || (j > 0 && matches[i][j - 1]);
            } else if (j > 0 && (p == '?' || foldAscii(p) == foldAscii(name[j - 1]))) {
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
    if (name.find('\0') == std::string::npos && pattern.size() <= kFnmatchSizeLimit &&
        name.size() <= kFnmatchSizeLimit && matches != fnmatchMatches(pattern, name)) {
        std::abort();
    }
    return 0;
}
