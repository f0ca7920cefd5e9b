/*
 * Decodes HTML character references, numeric ones by arithmetic and named ones by a binary search
 * of a sorted static table. Both decoders copy text until they meet an ampersand, hand the rest to
 * readCharacterReference, and either write the code points as UTF-8 and skip the reference's
 * length or, at length 0, copy the ampersand as it stands. One decoder works inside the caller's
 * buffer and returns the new length; the other builds a new string. Output is not scanned again,
 * so "&amp;lt;" becomes "&lt;".
 */
#include "support/charref.h"

#include <algorithm>

#include "support/text.h"

namespace {

// What browsers take numeric references 0x80 to 0x9F for: Windows-1252, but
// for the five values it leaves undefined.
const char16_t windows1252[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                  0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

struct NamedReference {
    std::string_view name;  // without "&"; legacy names also without ";"
    std::uint32_t first;
    std::uint32_t second;  // 0: one code point
};
constexpr NamedReference namedReferences[] = {
#include "support/charref_table.inc"
};
// Must cover the longest table name without ";", as longer prefixes are not tried.
constexpr std::size_t longestLegacyName = 6;
constexpr std::size_t longestName = 32;  // with its ";"

// The strict comparison rejects duplicate names as well as misplaced ones, while compiling.
constexpr bool sortedByName() {
    for (std::size_t i = 1; i < std::size(namedReferences); ++i)
        if (!(namedReferences[i - 1].name < namedReferences[i].name)) return false;
    return true;
}
static_assert(sortedByName(), "the table is searched by halves");
static_assert(std::size(namedReferences) == 2231);

// Exact match or null. The ";" counts as part of the name, so "amp" and "amp;" are separate keys.
const NamedReference* findName(std::string_view name) {
    const NamedReference* end = std::end(namedReferences);
    const NamedReference* at =
        std::lower_bound(std::begin(namedReferences), end, name,
                         [](const NamedReference& r, std::string_view n) { return r.name < n; });
    return at != end && at->name == name ? at : nullptr;
}

bool isAlphanumeric(char c) {
    return isAsciiLetter(c) || (c >= '0' && c <= '9');
}

// Expects text to start with "&#". For "&#x80;" the digits start at 3, value becomes 0x80, the
// Windows-1252 table turns it into 0x20AC, and length is 6.
CharacterReference numericReference(std::string_view text) {
    CharacterReference ref;
    const bool hex = text.size() > 2 && (text[2] == 'x' || text[2] == 'X');
    std::size_t i = hex ? 3 : 2;
    const std::size_t first = i;
    std::uint32_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        const int digit = hex ? hexDigitValue(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
        if (digit < 0) break;
        // Held just past the last code point however many digits follow.
        value = std::min<std::uint32_t>(value * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit),
                                        0x110000);
    }
    if (i == first) return ref;  // "&#", "&#x": no digits, no reference
    // The ";" is optional but belongs to the reference when there, so it is skipped with it.
    if (i < text.size() && text[i] == ';') ++i;
    // Zero, surrogates and values past Unicode's end become the replacement character; the
    // reference still counts as read.
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        value = 0xFFFD;
    else if (value >= 0x80 && value <= 0x9F)
        value = windows1252[value - 0x80];
    ref.length = i;
    ref.code[0] = value;
    ref.count = 1;
    return ref;
}

}  // namespace

CharacterReference readCharacterReference(std::string_view text, ReferenceContext context) {
    CharacterReference ref;
    if (text.size() < 2 || text[0] != '&') return ref;
    if (text[1] == '#') return numericReference(text);
    // The longest name that matches: the whole run of letters and digits
    // with its ";", or else the longest legacy name the run starts with.
    std::size_t run = 1;
    while (run < text.size() && run <= longestName && isAlphanumeric(text[run])) ++run;
    const NamedReference* found = nullptr;
    std::size_t length = 0;
    // For "&amp;" run stops at 4, on the ";", so the name looked up is "amp;" and the length with
    // the ampersand is 5.
    if (run < text.size() && text[run] == ';' && run <= longestName) {
        found = findName(text.substr(1, run));
        length = run + 1;
    }
    // Tries shorter and shorter prefixes: "&notit;" fails whole, then as "notit" and "noti", and
    // matches "not" with length 4.
    for (std::size_t n = std::min(run - 1, longestLegacyName); !found && n >= 2; --n) {
        found = findName(text.substr(1, n));
        length = n + 1;
    }
    if (!found) return ref;
    // In an attribute, a name without ";" followed by "=", a letter or a digit stays text, so a
    // query such as "?a=1&copy=2" keeps its parameter.
    if (context == ReferenceContext::Attribute && text[length - 1] != ';' && length < text.size() &&
        (text[length] == '=' || isAlphanumeric(text[length])))
        return ref;
    ref.length = length;
    ref.code[0] = found->first;
    ref.code[1] = found->second;
    ref.count = found->second ? 2 : 1;
    return ref;
}

std::size_t decodeCharacterReferences(char* text, std::size_t length, ReferenceContext context) {
    const std::string_view all(text, length);
    std::size_t at = all.find('&');
    if (at == std::string_view::npos) return length;
    char* out = text + at;
    while (at < length) {
        if (all[at] == '&') {
            const CharacterReference ref = readCharacterReference(all.substr(at), context);
            if (ref.length) {
                // Room for two code points of at most four UTF-8 bytes each.
                char bytes[8];
                std::size_t n = encodeUtf8(ref.code[0], bytes);
                if (ref.count > 1) n += encodeUtf8(ref.code[1], bytes + n);
                // Writes must stay behind the reads still to come.
                if (static_cast<std::size_t>(out - text) + n <= at + ref.length) {
                    std::copy(bytes, bytes + n, out);
                    out += n;
                    at += ref.length;
                    continue;
                }
            }
        }
        *out++ = all[at++];
    }
    return static_cast<std::size_t>(out - text);
}

void decodeCharacterReferences(std::string& text, ReferenceContext context) {
    std::size_t at = text.find('&');
    if (at == std::string::npos) return;
    std::string out(text, 0, at);
    out.reserve(text.size() + 8);
    // Views text itself, so text must stay unchanged until the loop is done.
    const std::string_view all(text);
    while (at < all.size()) {
        if (all[at] == '&') {
            const CharacterReference ref = readCharacterReference(all.substr(at), context);
            if (ref.length) {
                for (int i = 0; i < ref.count; ++i) appendUtf8(out, ref.code[i]);
                at += ref.length;
                continue;
            }
        }
        out += all[at++];
    }
    text = std::move(out);
}
