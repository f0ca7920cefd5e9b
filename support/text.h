// Small text helpers: letter-case-blind comparisons of ASCII text (protocol
// names, content types, settings and header names; bytes outside A-Z compare
// as they are), hexadecimal digits, and UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>

inline char lowerAsciiChar(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t k = 0; k < a.size(); ++k)
        if (lowerAsciiChar(a[k]) != lowerAsciiChar(b[k])) return false;
    return true;
}

inline bool endsWithIgnoreCase(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           equalsIgnoreCase(text.substr(text.size() - suffix.size()), suffix);
}

// Hexadecimal digits, for escapes that write bytes out.
inline constexpr char kHexUpper[] = "0123456789ABCDEF";
inline constexpr char kHexLower[] = "0123456789abcdef";

// The byte as two digits from digits (kHexUpper or kHexLower).
inline void appendHexByte(std::string& out, unsigned char c, const char* digits) {
    out += digits[c >> 4];
    out += digits[c & 15];
}

// The byte percent-encoded, as URLs write it: "%2F".
inline void appendPercentEncoded(std::string& out, unsigned char c) {
    out += '%';
    appendHexByte(out, c, kHexUpper);
}

// The white space of the C locale: blank, tab, LF, CR, form feed, vertical tab.
inline bool isAsciiSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// A to Z and a to z; bytes outside ASCII are never letters.
inline bool isAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// 0 to 15 for a hexadecimal digit of either case, -1 for anything else.
inline int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decimal digits only (no sign, no blanks, at most 9 of them) whose value lies
// in [low, high]; false otherwise, value untouched.
inline bool parseWholeNumber(std::string_view text, long low, long high, long& value) {
    if (text.empty() || text.size() > 9) return false;
    long n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
    }
    if (n < low || n > high) return false;
    value = n;
    return true;
}

// A lower-case copy (ASCII letters only).
inline std::string toLowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lowerAsciiChar(c);
    return out;
}

// A text's hash, eight bytes a step with a full mix at the end, so that both
// the low bits (a table's slot) and the high ones (a slot's tag) vary. Links
// are hashed several times each; this costs about half of std::hash.
inline std::uint64_t hashText(std::string_view text) noexcept {
    constexpr std::uint64_t kStep = 0x9e3779b97f4a7c15ull;
    const char* p = text.data();
    const std::size_t size = text.size();
    auto load = [](const char* from, auto word) {
        std::memcpy(&word, from, sizeof word);
        return static_cast<std::uint64_t>(word);
    };
    std::uint64_t h = kStep ^ (size * 0xff51afd7ed558ccdull);
    std::size_t left = size;
    for (; left > 8; p += 8, left -= 8) {
        h = (h ^ load(p, std::uint64_t{})) * kStep;
        h ^= h >> 29;
    }
    // The last bytes in loads that may overlap those before: the length is
    // in the hash already.
    std::uint64_t last = 0;
    const char* end = text.data() + size;
    if (size >= 8)
        last = load(end - 8, std::uint64_t{});
    else if (size >= 4)
        last = load(p, std::uint32_t{}) | load(end - 4, std::uint32_t{}) << 32;
    else if (size > 0)
        last = static_cast<unsigned char>(p[0]) |
               static_cast<std::uint64_t>(static_cast<unsigned char>(p[size / 2])) << 8 |
               static_cast<std::uint64_t>(static_cast<unsigned char>(end[-1])) << 16;
    h = (h ^ last) * 0xbf58476d1ce4e5b9ull;
    h ^= h >> 31;
    h *= 0x94d049bb133111ebull;
    return h ^ (h >> 32);
}

// Hashes texts by their bytes; with std::equal_to<> an unordered container
// of strings is searched by a view, without a copy made for the look-up.
struct TextViewHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
        return static_cast<std::size_t>(hashText(text));
    }
};
using TextSet = std::unordered_set<std::string, TextViewHash, std::equal_to<>>;

// Orders texts as their lower-case forms would be ordered; usable for
// heterogeneous lookup in ordered containers.
struct CaseInsensitiveLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const {
        const size_t n = a.size() < b.size() ? a.size() : b.size();
        for (size_t k = 0; k < n; ++k) {
            const auto x = static_cast<unsigned char>(lowerAsciiChar(a[k]));
            const auto y = static_cast<unsigned char>(lowerAsciiChar(b[k]));
            if (x != y) return x < y;
        }
        return a.size() < b.size();
    }
};

// The code point of the valid UTF-8 sequence at text[i], with its length in
// length; length 0 when the byte there does not start one (overlong forms,
// surrogates and values past U+10FFFF count as invalid).
inline uint32_t decodeUtf8(std::string_view text, size_t i, size_t& length) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = byte(i);
    length = 0;
    if (c < 0x80) {
        length = 1;
        return c;
    }
    size_t n;
    uint32_t cp;
    if (c >= 0xc2 && c <= 0xdf) {
        n = 2;
        cp = c & 0x1f;
    } else if (c >= 0xe0 && c <= 0xef) {
        n = 3;
        cp = c & 0x0f;
    } else if (c >= 0xf0 && c <= 0xf4) {
        n = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (i + n > text.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xc0) != 0x80) return 0;
        cp = (cp << 6) | (byte(i + k) & 0x3f);
    }
    if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10ffff ||
        (cp >= 0xd800 && cp <= 0xdfff))
        return 0;
    length = n;
    return cp;
}

// Length of the valid UTF-8 sequence at text[i], or 0 (see decodeUtf8).
inline size_t utf8Length(std::string_view text, size_t i) {
    size_t length;
    decodeUtf8(text, i, length);
    return length;
}

// Writes the UTF-8 form of a code point (at most U+10FFFF) to out, which has
// room for four bytes; answers the number of bytes written.
inline size_t encodeUtf8(uint32_t code, char* out) {
    if (code < 0x80) {
        out[0] = static_cast<char>(code);
        return 1;
    }
    if (code < 0x800) {
        out[0] = static_cast<char>(0xC0 | (code >> 6));
        out[1] = static_cast<char>(0x80 | (code & 0x3F));
        return 2;
    }
    if (code < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (code >> 12));
        out[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (code & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (code >> 18));
    out[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (code & 0x3F));
    return 4;
}

// Appends the UTF-8 form of a code point (at most U+10FFFF).
inline void appendUtf8(std::string& out, uint32_t code) {
    char bytes[4];
    out.append(bytes, encodeUtf8(code, bytes));
}
