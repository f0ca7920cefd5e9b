// Character references ("&amp;", "&#233;", "&#x20AC;") read as browsers read
// them in attribute values, for links and for titles: numeric ones of any
// length (0, surrogates and values past U+10FFFF give U+FFFD, 0x80 to 0x9F
// are read as Windows-1252) and the named ones that turn up in URLs and short
// texts. Unknown or unterminated references stay as written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// The reference at the start of text (which starts with "&"): its length,
// with its code point in code; 0 when the text starts no complete reference
// known here.
size_t readCharacterReference(std::string_view text, uint32_t& code);

// Decodes the references in text[0, length) in place and answers the new
// length; a reference is never shorter than its UTF-8 form.
size_t decodeCharacterReferences(char* text, size_t length);
