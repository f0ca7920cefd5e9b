// Character references ("&amp;", "&notin;", "&#233;", "&#x20AC;") read as
// browsers read them: every named reference browsers know (the table is
// generated, see charref_table.inc), the legacy names also without ";", and
// numeric ones of any length with or without ";" (0, surrogates and values
// past U+10FFFF give U+FFFD, 0x80 to 0x9F are read as Windows-1252). Text
// that starts no reference stays as written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Inside an attribute value a legacy name without ";" followed by "=" or a
// letter or digit is not a reference ("?a=1&copy=2" keeps "&copy"); in text
// it is ("&copy2024" reads "©2024").
enum class ReferenceContext { Attribute, Text };

struct CharacterReference {
    std::size_t length = 0;  // bytes of the reference; 0: none
    std::uint32_t code[2] = {0, 0};
    int count = 0;  // code points in code (one or two)
};

// The reference at the start of text (which starts with "&").
CharacterReference readCharacterReference(std::string_view text,
                                          ReferenceContext context = ReferenceContext::Attribute);

// Decodes the references in text[0, length) in place and answers the new
// length. Only two names ("&nGt;", "&nLt;") are longer in UTF-8 than written;
// in place they are decoded where earlier references have left the room, and
// kept as written otherwise. The string form below has no such exception.
std::size_t decodeCharacterReferences(char* text, std::size_t length,
                                      ReferenceContext context = ReferenceContext::Attribute);
void decodeCharacterReferences(std::string& text, ReferenceContext context);
