#include "support/charref.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string decoded(std::string text, ReferenceContext context) {
    std::string inPlace = text;
    inPlace.resize(decodeCharacterReferences(inPlace.data(), inPlace.size(), context));
    decodeCharacterReferences(text, context);
    // The two forms agree but for the two names that grow (tested below).
    EXPECT_EQ(inPlace, text);
    return text;
}

TEST(CharacterReference, LengthAndCodePoints) {
    const struct {
        std::string_view text;
        std::size_t length;
        std::uint32_t first, second;
    } cases[] = {
        // named, with ";"
        {"&amp;rest", 5, '&', 0},
        {"&QUOT;", 6, '"', 0},
        {"&nbsp;", 6, 0xA0, 0},
        {"&notin;", 7, 0x2209, 0},
        {"&CounterClockwiseContourIntegral;", 33, 0x2233, 0},  // the longest name
        {"&NotEqualTilde;", 15, 0x2242, 0x338},                // two code points
        {"&Amp;", 0, 0, 0},                                    // names are case-sensitive
        {"&bogus;", 0, 0, 0},
        {"&amp", 4, '&', 0},  // legacy names without ";"
        {"&AMP", 4, '&', 0},
        {"&copy2024", 0, 0, 0},  // in an attribute, a legacy name before a digit is none
        {"&notit;", 0, 0, 0},    // ... nor before a letter
        {"&not=1", 0, 0, 0},     // ... nor before "="
        {"&not;it", 5, 0xAC, 0},
        {"&not it", 4, 0xAC, 0},
        {"&apos", 0, 0, 0},  // not a legacy name
        {"&", 0, 0, 0},
        {"&;", 0, 0, 0},
        // numeric, with or without ";"
        {"&#65;", 5, 'A', 0},
        {"&#65", 4, 'A', 0},
        {"&#65x", 4, 'A', 0},
        {"&#x20ac;", 8, 0x20AC, 0},
        {"&#X20AC", 7, 0x20AC, 0},
        {"&#128;", 6, 0x20AC, 0},  // 0x80-0x9F: Windows-1252
        {"&#x9F;", 6, 0x178, 0},
        {"&#x81;", 6, 0x81, 0},  // one it leaves undefined stays
        {"&#0;", 4, 0xFFFD, 0},
        {"&#xD800;", 8, 0xFFFD, 0},
        {"&#x110000;", 10, 0xFFFD, 0},
        {"&#99999999999;", 14, 0xFFFD, 0},
        {"&#13;", 5, 13, 0},
        {"&#;", 0, 0, 0},
        {"&#x;", 0, 0, 0},
        {"&#xg", 0, 0, 0},
    };
    for (const auto& c : cases) {
        const CharacterReference ref = readCharacterReference(c.text);
        EXPECT_EQ(ref.length, c.length) << c.text;
        if (!c.length) continue;
        EXPECT_EQ(ref.code[0], c.first) << c.text;
        EXPECT_EQ(ref.count, c.second ? 2 : 1) << c.text;
        if (c.second) {
            EXPECT_EQ(ref.code[1], c.second) << c.text;
        }
    }
}

TEST(CharacterReference, LegacyNamesInAttributesAndInText) {
    const struct {
        std::string text, attribute, inText;
    } cases[] = {
        {"?a=1&copy=2", "?a=1&copy=2", "?a=1\u00A9=2"},
        {"?x&copy2024", "?x&copy2024", "?x\u00A92024"},
        {"&notit;", "&notit;", "\u00ACit;"},
        {"&notin;", "\u2209", "\u2209"},
        {"&copy;2024", "\u00A92024", "\u00A92024"},
        {"a&lt b", "a< b", "a< b"},
        {"a&ltb", "a&ltb", "a<b"},
        {"&amp;&amp", "&&", "&&"},
        {"&#x41&#66;C", "ABC", "ABC"},
        {"&nosuchname;", "&nosuchname;", "&nosuchname;"},
        {"&frac12x", "&frac12x", "\u00BDx"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decoded(c.text, ReferenceContext::Attribute), c.attribute) << c.text;
        EXPECT_EQ(decoded(c.text, ReferenceContext::Text), c.inText) << c.text;
    }
}

TEST(CharacterReference, DecodesInPlaceAcrossNulBytes) {
    std::string text("a&lt;b\0&#x1F600;&&gt", 20);
    text.resize(decodeCharacterReferences(text.data(), text.size()));
    EXPECT_EQ(text, std::string("a<b\0\xF0\x9F\x98\x80&>", 10));
}

TEST(CharacterReference, NamesLongerInUtf8) {
    // "&nGt;" is five bytes, its decoding six: in place it needs room that an
    // earlier reference freed.
    std::string alone = "&nGt;";
    alone.resize(decodeCharacterReferences(alone.data(), alone.size()));
    EXPECT_EQ(alone, "&nGt;");
    std::string roomy = "&amp;&nGt;";
    roomy.resize(decodeCharacterReferences(roomy.data(), roomy.size()));
    EXPECT_EQ(roomy, "&\u226B\u20D2");
    std::string whole = "&nGt;&nLt;";
    decodeCharacterReferences(whole, ReferenceContext::Attribute);
    EXPECT_EQ(whole, "\u226B\u20D2\u226A\u20D2");
}

}  // namespace
