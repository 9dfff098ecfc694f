// Run-time string helpers; see text.h.
#include "runtime/text.h"

#include <algorithm>
#include <bit>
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

constexpr std::uint64_t everyByte(std::uint8_t byte) { return 0x0101010101010101ULL * byte; }

// Eight bytes at once with the capitals A to Z lowered and every other byte as it is. Each
// byte's top bit is set aside, so that the additions below never carry into the next byte:
// a byte is a capital where adding moves its low seven bits past 'A' - 1 but not past 'Z',
// and its own top bit is clear.
std::uint64_t lowerAsciiWord(std::uint64_t word) {
    const std::uint64_t low = word & everyByte(0x7F);
    const std::uint64_t fromA = low + everyByte(0x80 - 'A');
    const std::uint64_t pastZ = low + everyByte(0x80 - 'Z' - 1);
    const std::uint64_t capitals = fromA & ~pastZ & ~word & everyByte(0x80);
    return word | (capitals >> 2);  // each marked top bit moved onto the capital's 0x20
}

std::uint64_t wordAt(std::string_view text, std::size_t at) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + at, sizeof word);
    return word;
}

// The place, counted from the lower address, of the first byte in which two words differ.
std::size_t firstDifferentByte(std::uint64_t difference) {
    if constexpr (std::endian::native == std::endian::little) {
        return static_cast<std::size_t>(std::countr_zero(difference)) / 8;
    } else {
        return static_cast<std::size_t>(std::countl_zero(difference)) / 8;
    }
}

}  // namespace

bool caselessLess(std::string_view a, std::string_view b) {
    const std::size_t common = a.size() < b.size() ? a.size() : b.size();
    std::size_t i = 0;
    // A word at a time, both lowered: the first byte in which they differ decides.
    for (; common - i >= sizeof(std::uint64_t); i += sizeof(std::uint64_t)) {
        const std::uint64_t rawX = wordAt(a, i);
        const std::uint64_t rawY = wordAt(b, i);
        if (rawX == rawY) continue;  // names in one folder share long runs of equal bytes
        const std::uint64_t x = lowerAsciiWord(rawX);
        const std::uint64_t y = lowerAsciiWord(rawY);
        if (x != y) {
            const std::size_t at = i + firstDifferentByte(x ^ y);
            return lowerAscii(static_cast<unsigned char>(a[at])) <
                   lowerAscii(static_cast<unsigned char>(b[at]));
        }
    }
    for (; i < common; ++i) {
        const int x = lowerAscii(static_cast<unsigned char>(a[i]));
        const int y = lowerAscii(static_cast<unsigned char>(b[i]));
        if (x != y) return x < y;
    }
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
}

namespace {

// The bytes of a word in the order they lie in memory, the first the most significant, so
// that comparing two such numbers compares the bytes one after another.
std::uint64_t inMemoryOrder(std::uint64_t word) {
    if constexpr (std::endian::native == std::endian::little) {
        return __builtin_bswap64(word);
    } else {
        return word;
    }
}

struct KeyedName {
    // The name's first sixteen bytes lowered, zeros past its end. Where two keys differ, the
    // first byte that differs is the first lowered byte in which the names differ, or else a
    // zero past the end of the shorter one, which a byte of the longer exceeds: caselessLess's
    // order either way.
    std::uint64_t first;
    std::uint64_t second;
    std::string_view name;
};

KeyedName keyedName(std::string_view name) {
    constexpr std::size_t kKeyBytes = 2 * sizeof(std::uint64_t);
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    if (name.size() >= kKeyBytes) {
        first = wordAt(name, 0);
        second = wordAt(name, sizeof first);
    } else {
        char bytes[kKeyBytes] = {};
        std::copy(name.begin(), name.end(), static_cast<char*>(bytes));
        const std::string_view padded(static_cast<const char*>(bytes), kKeyBytes);
        first = wordAt(padded, 0);
        second = wordAt(padded, sizeof first);
    }
    return {inMemoryOrder(lowerAsciiWord(first)), inMemoryOrder(lowerAsciiWord(second)), name};
}

}  // namespace

void sortCaselessly(std::vector<std::string_view>& names) {
    std::vector<KeyedName> keyed;
    keyed.reserve(names.size());
    for (const std::string_view name : names) keyed.push_back(keyedName(name));
    std::sort(keyed.begin(), keyed.end(), [](const KeyedName& a, const KeyedName& b) {
        if (a.first != b.first) return a.first < b.first;
        if (a.second != b.second) return a.second < b.second;
        return caselessLess(a.name, b.name);
    });
    for (std::size_t i = 0; i < keyed.size(); ++i) names[i] = keyed[i].name;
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
