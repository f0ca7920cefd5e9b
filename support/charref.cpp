/*
 * Reads character references and rewrites a buffer in place with them decoded.
 * readCharacterReference() judges one reference at the start of a text and answers how many
 * characters it takes up. decodeCharacterReferences() walks the buffer, asks it at each "&" and
 * copies everything else unchanged.
 */
#include "support/charref.h"

#include <algorithm>

#include "support/text.h"

namespace {

// What browsers take numeric references 0x80 to 0x9F for: Windows-1252.
const char16_t windows1252[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                  0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

struct NamedReference {
    std::string_view name;  // with its ";"
    uint32_t code;
};
// Compared with letter case, so both spellings are listed. As each name ends in ";", none is the
// start of another and the order does not matter.
const NamedReference namedReferences[] = {
    {"amp;", '&'}, {"AMP;", '&'},  {"lt;", '<'},   {"LT;", '<'},    {"gt;", '>'},
    {"GT;", '>'},  {"quot;", '"'}, {"QUOT;", '"'}, {"apos;", '\''}, {"nbsp;", 0xA0},
};

}  // namespace

size_t readCharacterReference(std::string_view text, uint32_t& code) {
    if (text.size() < 2 || text[0] != '&') return 0;
    if (text[1] == '#') {
        const bool hex = text.size() > 2 && (text[2] == 'x' || text[2] == 'X');
        size_t i = hex ? 3 : 2;
        const size_t first = i;
        uint32_t value = 0;
        for (; i < text.size(); ++i) {
            const char c = text[i];
            const int digit = hex ? hexDigitValue(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
            if (digit < 0) break;
            // Held just past the last code point however many digits follow.
            value = std::min<uint32_t>(value * (hex ? 16 : 10) + static_cast<uint32_t>(digit),
                                       0x110000);
        }
        // Refuses "&#;", which has no digits, and "&#65" without its semicolon.
        if (i == first || i == text.size() || text[i] != ';') return 0;
        // For "&#128;" the value is 0x80, which takes entry 0 of the table, 0x20AC, and the answer
        // is 6.
        if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            value = 0xFFFD;
        else if (value >= 0x80 && value <= 0x9F)
            value = windows1252[value - 0x80];
        code = value;
        return i + 1;
    }
    for (const NamedReference& r : namedReferences) {
        if (text.substr(1).starts_with(r.name)) {
            code = r.code;
            return r.name.size() + 1;
        }
    }
    return 0;
}

size_t decodeCharacterReferences(char* text, size_t length) {
    const std::string_view all(text, length);
    // A view of the same buffer that is written below; it stays readable from "at" on because
    // "out" never passes that point.
    size_t at = all.find('&');
    if (at == std::string_view::npos) return length;
    // Writes stay behind reads: no reference is shorter than its decoding.
    char* out = text + at;
    while (at < length) {
        uint32_t code = 0;
        if (all[at] == '&') {
            // An answer of 0 falls through, and the "&" is copied like any other character.
            if (size_t used = readCharacterReference(all.substr(at), code)) {
                out += encodeUtf8(code, out);
                at += used;
                continue;
            }
        }
        *out++ = all[at++];
    }
    return static_cast<size_t>(out - text);
}
