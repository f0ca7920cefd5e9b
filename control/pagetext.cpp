#include "control/pagetext.h"

#include <cstdint>
#include <cstdio>

#include "control/outline.h"
#include "support/text.h"

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// The reference at text[at] ("&...;"): its length and code point, or 0.
size_t characterReference(std::string_view text, size_t at, uint32_t& code) {
    size_t semi = text.find(';', at + 1);
    if (semi == std::string_view::npos || semi - at > 10) return 0;
    std::string_view name = text.substr(at + 1, semi - at - 1);
    if (name.size() >= 2 && name[0] == '#') {
        bool hex = name[1] == 'x' || name[1] == 'X';
        std::string_view digits = name.substr(hex ? 2 : 1);
        if (digits.empty()) return 0;
        uint32_t value = 0;
        for (char c : digits) {
            int d = hex ? hexDigitValue(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
            if (d < 0) return 0;
            value = value * (hex ? 16 : 10) + static_cast<uint32_t>(d);
            if (value > 0x10FFFF) return 0;
        }
        if (value == 0 || (value >= 0xD800 && value <= 0xDFFF)) value = 0xFFFD;
        code = value;
        return semi - at + 1;
    }
    static constexpr struct {
        std::string_view name;
        uint32_t code;
    } kNamed[] = {{"amp", '&'},  {"lt", '<'},    {"gt", '>'},
                  {"quot", '"'}, {"apos", '\''}, {"nbsp", 0xA0}};
    for (const auto& named : kNamed) {
        if (equalsIgnoreCase(name, named.name)) {
            code = named.code;
            return semi - at + 1;
        }
    }
    return 0;
}

}  // namespace

std::string utf8Text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out += text[i++];
        } else if (size_t n = utf8Length(text, i)) {
            out.append(text.substr(i, n));
            i += n;
        } else {
            appendUtf8(out, c);
            ++i;
        }
    }
    return out;
}

std::string displayTitle(std::string_view rawTitle) {
    std::string decoded;
    for (size_t i = 0; i < rawTitle.size();) {
        uint32_t code = 0;
        size_t length = rawTitle[i] == '&' ? characterReference(rawTitle, i, code) : 0;
        if (length) {
            appendUtf8(decoded, code);
            i += length;
        } else {
            decoded += rawTitle[i++];
        }
    }
    std::string out;
    bool blank = false;
    for (char c : decoded) {
        if (isBlank(c)) {
            blank = !out.empty();
            continue;
        }
        if (blank) out += ' ';
        blank = false;
        out += c;
    }
    return utf8Text(out);
}

std::string uriText(std::string_view link) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(link.size());
    for (char ch : link) {
        auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c >= 0x7F ||
            std::string_view("<>\"{}|\\^`").find(ch) != std::string_view::npos) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

std::string xmlEscape(std::string_view text) {
    std::string out = htmlEscape(text);
    for (size_t at = out.find('\''); at != std::string::npos; at = out.find('\'', at))
        out.replace(at, 1, "&apos;");
    return out;
}

std::string w3cDateTime(time_t when) {
    struct tm parts {};
    gmtime_r(&when, &parts);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return text;
}
