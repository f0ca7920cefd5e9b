// Letter-case-blind comparisons of ASCII text: protocol names, content types,
// settings names, header names. Bytes outside A-Z compare as they are.
#pragma once

#include <string>
#include <string_view>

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

// 0 to 15 for a hexadecimal digit of either case, -1 for anything else.
inline int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A lower-case copy (ASCII letters only).
inline std::string toLowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lowerAsciiChar(c);
    return out;
}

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
