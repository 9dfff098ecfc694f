// Conversion between UTF-8 (surrogates allowed, see utf16.h) and UTF-16 code units.
#include "runtime/utf16.h"

#include <cstdint>

namespace vantrelle {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool isLeadSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isTrailSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Surrogate values are not refused: 0xD800 takes the three-byte branch and becomes ED A0 80. The
// point must not exceed 0x10FFFF, the most a surrogate pair can give.
void appendUtf8(std::string& out, char32_t point) {
    const auto byte = [&out](char32_t value) { out.push_back(static_cast<char>(value)); };
    if (point < 0x80) {
        byte(point);
    } else if (point < 0x800) {
        byte(0xC0 | (point >> 6));
        byte(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
        byte(0xE0 | (point >> 12));
        byte(0x80 | ((point >> 6) & 0x3F));
        byte(0x80 | (point & 0x3F));
    } else {
        byte(0xF0 | (point >> 18));
        byte(0x80 | ((point >> 12) & 0x3F));
        byte(0x80 | ((point >> 6) & 0x3F));
        byte(0x80 | (point & 0x3F));
    }
}

// The well-formed sequence at text[at] (overlong forms and values above U+10FFFF are none):
// its value and its length in bytes, 0 where that byte starts none.
struct Sequence {
    char32_t point;
    std::size_t length;
};

Sequence sequenceAt(std::string_view text, std::size_t at) {
    const auto lead = static_cast<std::uint8_t>(text[at]);
    if (lead < 0x80) return {lead, 1};
    std::size_t length = 0;
    char32_t point = 0;
    char32_t smallest = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        point = lead & 0x1FU;
        smallest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        point = lead & 0x0FU;
        smallest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        point = lead & 0x07U;
        smallest = 0x10000;
    } else {
        return {kReplacement, 0};
    }
    if (text.size() - at < length) return {kReplacement, 0};
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<std::uint8_t>(text[at + i]);
        if ((next & 0xC0U) != 0x80U) return {kReplacement, 0};
        point = (point << 6) | (next & 0x3FU);
    }
    if (point < smallest || point > 0x10FFFF) return {kReplacement, 0};
    return {point, length};
}

// Decodes the sequence at text[at], moving at past it; kReplacement for a byte that starts
// no well-formed sequence, which then consumes that byte alone.
char32_t decodeOne(std::string_view text, std::size_t& at) {
    const Sequence sequence = sequenceAt(text, at);
    at += sequence.length == 0 ? 1 : sequence.length;
    return sequence.point;
}

}  // namespace

std::size_t utf8CharacterLength(std::string_view text, std::size_t at) {
    const std::size_t length = sequenceAt(text, at).length;
    return length == 0 ? 1 : length;
}

std::string utf8FromUtf16(std::u16string_view units) {
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char32_t unit = units[i];
        if (isLeadSurrogate(unit) && i + 1 < units.size() && isTrailSurrogate(units[i + 1])) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
            appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else {
            appendUtf8(out, unit);  // an unpaired surrogate too, as its own sequence
        }
    }
    return out;
}

std::u16string utf16FromUtf8(std::string_view text) {
    std::u16string out;
    // Enough for any input, since no sequence yields more units than it has bytes.
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const char32_t point = decodeOne(text, at);
        if (point >= 0x10000) {
            out.push_back(static_cast<char16_t>(0xD800 + ((point - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((point - 0x10000) & 0x3FF)));
        } else {
            // Surrogates encoded separately, lead then trail, end up adjacent here and read as a
            // pair, so converting back gives one four-byte sequence.
            out.push_back(static_cast<char16_t>(point));
        }
    }
    return out;
}

}  // namespace vantrelle
