/*
 * Checks the reader of one HTML character reference, which returns the length it used or 0 for no
 * reference, and the decoder that shrinks a whole buffer in place and returns its new length.
 */
#include "support/charref.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CharacterReference, LengthAndCodePoint) {
    // The closing semicolon is required. 128 is read as in Windows-1252, giving 0x20AC; zero,
    // surrogates and overflowing numbers give 0xFFFD.
    const struct {
        std::string_view text;
        size_t length;
        uint32_t code;
    } cases[] = {
        {"&amp;rest", 5, '&'}, {"&QUOT;", 6, '"'},      {"&nbsp;", 6, 0xA0},
        {"&#65;", 5, 'A'},     {"&#x20ac;", 8, 0x20AC}, {"&#128;", 6, 0x20AC},
        {"&#0;", 4, 0xFFFD},   {"&#xD800;", 8, 0xFFFD}, {"&#99999999999;", 14, 0xFFFD},
        {"&Amp;", 0, 0},       {"&amp", 0, 0},          {"&#;", 0, 0},
        {"&#x;", 0, 0},        {"&#65", 0, 0},          {"&", 0, 0},
    };
    for (const auto& c : cases) {
        uint32_t code = 0;
        EXPECT_EQ(readCharacterReference(c.text, code), c.length) << c.text;
        if (c.length) EXPECT_EQ(code, c.code) << c.text;
    }
}

TEST(CharacterReference, DecodesInPlaceAcrossNulBytes) {
    // The explicit length keeps the text behind the NUL. 20 bytes become 12: "&lt;" shrinks from 4
    // to 1 and the 9-byte emoji reference to 4 UTF-8 bytes.
    std::string text("a&lt;b\0&#x1F600;&&gt", 20);
    text.resize(decodeCharacterReferences(text.data(), text.size()));
    EXPECT_EQ(text, std::string("a<b\0\xF0\x9F\x98\x80&&gt", 12));
}

}  // namespace
