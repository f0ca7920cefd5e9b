/*
 * Makes strings from crawled pages fit to stand in HTML, XML or a URI, and formats times for the
 * sitemap. The functions share no state and return new strings. displayTitle builds on utf8Text,
 * which it runs last, and xmlEscape builds on htmlEscape.
 */
#include "control/pagetext.h"

#include <cstdint>
#include <cstdio>

#include "control/outline.h"
#include "support/charref.h"
#include "support/text.h"

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

}  // namespace

std::string utf8Text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (size_t n = utf8Length(text, i)) {
            out.append(text.substr(i, n));
            i += n;
        } else {
            // The byte becomes the code point of the same value, so a lone 0xE9 comes out as the
            // two bytes C3 A9.
            appendUtf8(out, static_cast<unsigned char>(text[i++]));
        }
    }
    return out;
}

std::string displayTitle(std::string_view rawTitle) {
    std::string decoded(rawTitle);
    decodeCharacterReferences(decoded, ReferenceContext::Text);
    std::string out;
    bool blank = false;
    for (char c : decoded) {
        if (isBlank(c)) {
            // A blank is noted here and written before the next other character, so runs at either
            // end leave nothing behind.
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
    std::string out;
    out.reserve(link.size());
    for (char ch : link) {
        auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c >= 0x7F ||
            std::string_view("<>\"{}|\\^`").find(ch) != std::string_view::npos) {
            appendPercentEncoded(out, c);
        } else {
            out += ch;
        }
    }
    return out;
}

std::string xmlEscape(std::string_view text) {
    std::string out = htmlEscape(text);
    // Apostrophes come after htmlEscape, which would otherwise escape the ampersand of the entity
    // written here.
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
