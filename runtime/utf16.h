// Names between the program's UTF-8 and the 16-bit code units of a wide-character system.
// A name on such a system may hold a surrogate without its partner, which no Unicode
// encoding can carry. Such a unit is written as the three-byte sequence its value would have
// (the generalized UTF-8 known as WTF-8) and read back to the same unit, so every name the
// system lists converts back to exactly that name. Nothing is ever replaced or mapped.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantrelle {

// Code units to UTF-8, an unpaired surrogate as its own three-byte sequence.
std::string utf8FromUtf16(std::u16string_view units);

// UTF-8 to code units; a three-byte sequence of a surrogate gives that unit. Bytes that form
// no sequence (which no name from the system produces) each give U+FFFD.
std::u16string utf16FromUtf8(std::string_view text);

// The length in bytes of the character that starts at text[at] (at < text.size()): a
// well-formed sequence as utf16FromUtf8 reads one (a surrogate's three bytes included), or 1
// for a byte that starts none, which then stands for itself.
std::size_t utf8CharacterLength(std::string_view text, std::size_t at);

}  // namespace vantrelle
