// Names between UTF-8 and UTF-16 code units: every sequence of units comes back exactly,
// unpaired surrogates included; bytes that form no sequence never turn into ASCII.
#include "runtime/utf16.h"

#include <gtest/gtest.h>

namespace vantrelle {
namespace {

// One table drives both conversions, so a row belongs in it only if each side is the exact result
// of the other. Malformed bytes decode one way only and have their own table in the last test.
// Between the two, a sweep over all 16-bit values reaches the units that the table leaves out.
struct Case {
    const char* what;
    std::u16string units;
    std::string utf8;
};

const Case kCases[] = {
    {"empty", u"", ""},
    {"ASCII", u"a.bmp", "a.bmp"},
    {"two bytes", u"\u00DCber", "\xC3\x9C" "ber"},
    {"three bytes", u"\u65E5\u672C", "\xE6\x97\xA5\xE6\x9C\xAC"},
    {"fullwidth full stop and reverse solidus, never '.' and '\\'", u"\uFF0E\uFF3C",
     "\xEF\xBC\x8E\xEF\xBC\xBC"},
    {"a pair: four bytes", u"\U0001F600", "\xF0\x9F\x98\x80"},
    {"the last code point", u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
    {"a lone lead surrogate", std::u16string{u'a', char16_t{0xD800}, u'b'}, "a\xED\xA0\x80" "b"},
    {"a lone trail surrogate", std::u16string{char16_t{0xDFFF}}, "\xED\xBF\xBF"},
    {"a trail before a lead is no pair", std::u16string{char16_t{0xDC00}, char16_t{0xD800}},
     "\xED\xB0\x80\xED\xA0\x80"},
    {"a lead at the end", std::u16string{u'x', char16_t{0xDBFF}}, "x\xED\xAF\xBF"},
};

TEST(Utf16, ConvertsBothWaysExactly) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(utf8FromUtf16(c.units), c.utf8);
        EXPECT_EQ(utf16FromUtf8(c.utf8), c.units);
    }
}

TEST(Utf16, EveryUnitAloneAndInPairsComesBack) {
    // The counter is wider than a unit: a char16_t would wrap from 0xFFFF to 0 and the loop would
    // never end.
    for (char32_t unit = 0; unit <= 0xFFFF; ++unit) {
        const std::u16string units{static_cast<char16_t>(unit), u'x'};
        ASSERT_EQ(utf16FromUtf8(utf8FromUtf16(units)), units) << std::hex << static_cast<unsigned>(unit);
    }
    const std::u16string lead{char16_t{0xD83D}};
    const std::u16string trail{char16_t{0xDE00}};
    // Encoded apart, the halves give ED A0 BD and ED B8 80, not the pair's F0 9F 98 80, yet decode
    // to the same two units.
    EXPECT_EQ(utf16FromUtf8(utf8FromUtf16(lead) + utf8FromUtf16(trail)), lead + trail);
}

TEST(Utf16, BytesThatFormNoSequenceBecomeReplacementCharacters) {
    // Each rejected byte yields its own U+FFFD: C0 AE gives two, not the 0x2E its bits spell.
    const struct {
        const char* what;
        std::string utf8;
        std::u16string units;
    } kBad[] = {
        {"a lone continuation byte", "a\x80", u"a\uFFFD"},
        {"an overlong '.'", "\xC0\xAE", u"\uFFFD\uFFFD"},
        {"an overlong '\\' in three bytes", "\xE0\x81\x9C", u"\uFFFD\uFFFD\uFFFD"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"cut short", "\xE6\x97", u"\uFFFD\uFFFD"},
        {"a lead byte before ASCII", "\xE6.", u"\uFFFD."},
    };
    for (const auto& c : kBad) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(utf16FromUtf8(c.utf8), c.units);
    }
}

}  // namespace
}  // namespace vantrelle
