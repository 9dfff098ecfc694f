// Run-time string helpers; see text.h.
#include "runtime/text.h"

#include <cstdint>
#include <cstring>

namespace vantrelle {

// Works on a copy byte by byte, so length and positions stay those of the input and UTF-8
// sequences pass through intact.
std::string upperCase(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return result;
}

namespace {
int lowerAscii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; }
}  // namespace

// Folding to lower case matters for what lies between the cases: '_' (0x5F) sorts before every
// letter here, but would follow them if folded to upper case.
bool caselessLess(std::string_view a, std::string_view b) {
    const std::size_t common = a.size() < b.size() ? a.size() : b.size();
    std::size_t i = 0;
    while (i < common) {
        // Names in one folder share long runs of equal bytes: those are passed over a word at
        // a time, and only a difference needs lowering.
        if (common - i >= sizeof(std::uint64_t)) {
            // The words are tested for equality alone, so the machine's byte order cannot affect
            // the result; memcpy allows unaligned positions.
            std::uint64_t x = 0;
            std::uint64_t y = 0;
            std::memcpy(&x, a.data() + i, sizeof x);
            std::memcpy(&y, b.data() + i, sizeof y);
            if (x == y) {
                i += sizeof x;
                continue;
            }
        }
        if (a[i] != b[i]) {
            const int x = lowerAscii(static_cast<unsigned char>(a[i]));
            const int y = lowerAscii(static_cast<unsigned char>(b[i]));
            if (x != y) return x < y;
        }
        ++i;
    }
    if (a.size() != b.size()) return a.size() < b.size();
    // Reached when the names differ at most in case: "Ab" comes before "aB", because 'A' is 0x41
    // and 'a' 0x61.
    return a < b;
}

std::string folderPart(std::string_view path, std::string_view delimiters) {
    // With "\\:" as delimiters, "C:\a\b.bmp" gives "C:\a\" and "C:b.bmp" gives "C:".
    const auto last = path.find_last_of(delimiters);
    if (last == std::string_view::npos) return {};
    return std::string(path.substr(0, last + 1));
}

std::string pathInFolder(std::string_view folder, std::string_view relativeName, char separator) {
    std::string path(folder);
    for (const char c : relativeName) path += c == '\\' ? separator : c;
    return path;
}

std::string literalWindowsPath(std::string_view path) {
    const auto isLetter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (path.size() >= 3 && isLetter(path[0]) && path[1] == ':' && path[2] == '\\') {
        return "\\\\?\\" + std::string(path);
    }
    // The third character tells a server name from the "\\?\" and "\\.\" prefixes, which must stay
    // unchanged.
    const bool share = path.size() > 2 && path.substr(0, 2) == "\\\\" && path[2] != '?' &&
                       path[2] != '.' && path[2] != '\\';
    if (share) return "\\\\?\\UNC\\" + std::string(path.substr(2));
    return std::string(path);
}

}  // namespace vantrelle
