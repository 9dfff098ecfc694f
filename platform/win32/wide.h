// The one boundary between the program's UTF-8 names and the wide-character system calls.
// Every name crosses it unchanged, unpaired surrogates included (see runtime/utf16.h): no
// code page, no best-fit mapping.
#pragma once

#include "runtime/utf16.h"

#include <string>
#include <string_view>

namespace vantrelle {

// wchar_t is the system's UTF-16 code unit on Windows.
static_assert(sizeof(wchar_t) == sizeof(char16_t));

inline std::wstring toWide(std::string_view text) {
    const std::u16string units = utf16FromUtf8(text);
    return {units.begin(), units.end()};
}

inline std::string toUtf8(std::wstring_view text) {
    const std::u16string units(text.begin(), text.end());
    return utf8FromUtf16(units);
}

}  // namespace vantrelle
