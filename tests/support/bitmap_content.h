// The bytes that stand for a bitmap in every test level, so that each level names a copied
// file the same way. Portable and header-only: the Windows test programs include it too.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantrelle::testing {

// FNV-1a of the name: the same on every system and word size, unlike std::hash.
inline std::uint32_t nameHash(std::string_view name) {
    std::uint32_t hash = 2166136261U;
    for (const char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619U;
    return hash;
}

// Bytes that differ for every name: "BM", the name and a NUL first, so that a file's content
// can be named (see bitmapName), then the bytes a text-mode copy would change (CR, LF, ^Z,
// NUL), then a filler in which every run of 256 bytes holds every byte value. Without a size,
// the length is above 70'000 bytes, more than one read buffer, and differs by name, so a
// copy that stops early, stops at a zero byte or mixes up two files shows.
inline std::string bitmapContent(std::string_view name, std::size_t size = 0) {
    const std::uint32_t hash = nameHash(name);
    if (size == 0) size = 70'000 + hash % 9'000;
    std::string bytes = "BM" + std::string(name) + std::string("\0\r\n\x1a\xff\r\r\n", 8);
    // 7 is odd, so the filler steps through all 256 byte values before it repeats. It is
    // appended in whole periods, many at a time: a bitmap of many megabytes then takes a
    // moment, not seconds, in a test built without optimization.
    std::string periods(256, '\0');
    for (std::size_t i = 0; i < periods.size(); ++i) {
        periods[i] = static_cast<char>((i * 7 + hash) & 0xFFU);
    }
    while (periods.size() < std::min(size, std::size_t{1} << 20U)) periods += periods;
    bytes.reserve(size);
    while (bytes.size() < size) bytes.append(periods, 0, size - bytes.size());
    bytes.resize(size);
    return bytes;
}

// The name a content was made for, when it begins as bitmapContent's does; empty otherwise.
inline std::string bitmapName(std::string_view bytes) {
    const std::size_t end = bytes.find('\0');
    if (!bytes.starts_with("BM") || end == std::string_view::npos) return {};
    return std::string(bytes.substr(2, end - 2));
}

}  // namespace vantrelle::testing
