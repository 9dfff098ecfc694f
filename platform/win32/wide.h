// The one boundary between the program's UTF-8 names and the wide-character system calls.
// Every name crosses it unchanged, unpaired surrogates included (see runtime/utf16.h): no
// code page, no best-fit mapping.
#pragma once

#include "runtime/utf16.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace vantrelle {

// wchar_t is the system's UTF-16 code unit on Windows.
static_assert(sizeof(wchar_t) == sizeof(char16_t));

// Into a buffer the caller keeps, so that a name crossing in a loop costs no allocation once
// the buffer has grown. Text of ASCII alone is the same units either way and is copied as it
// is; anything else goes through the conversion of runtime/utf16.h.
inline void toWide(std::string_view text, std::wstring& wide) {
    const bool ascii = std::all_of(text.begin(), text.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x80;
    });
    if (ascii) {
        wide.assign(text.begin(), text.end());
        return;
    }
    const std::u16string units = utf16FromUtf8(text);
    wide.assign(units.begin(), units.end());
}

inline void toUtf8(std::wstring_view text, std::string& utf8) {
    const bool ascii = std::all_of(text.begin(), text.end(), [](wchar_t c) { return c < 0x80; });
    if (ascii) {
        utf8.resize(text.size());
        std::transform(text.begin(), text.end(), utf8.begin(),
                       [](wchar_t c) { return static_cast<char>(c); });
        return;
    }
    const std::u16string units(text.begin(), text.end());
    utf8 = utf8FromUtf16(units);
}

inline std::wstring toWide(std::string_view text) {
    std::wstring wide;
    toWide(text, wide);
    return wide;
}

inline std::string toUtf8(std::wstring_view text) {
    std::string utf8;
    toUtf8(text, utf8);
    return utf8;
}

}  // namespace vantrelle
