/*
 * Finds the addresses a style sheet or style attribute refers to and hands them to a document as
 * links. scanCssLinks drops text that can hold no link, then runs a CssScanner over the rest in
 * one forward pass, calling back for each @import, url() and image-set() string it can read.
 * CssLinkParser::parse feeds it a whole sheet read from a stream, turns byte offsets into line
 * numbers and collects the links in a PageLinks, which is offered once the scan is over. The
 * callbacks come in text order, and the line count depends on that.
 */
#include "html/csslinks.h"

#include <algorithm>
#include <cstring>

#include "support/text.h"

namespace {

bool isCssSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

bool isNewline(char c) {
    return c == '\n' || c == '\r' || c == '\f';
}

bool isNameStart(char c) {
    // Bytes from 0x80 up count as name bytes, so a UTF-8 character passes through whole without
    // being decoded.
    return isAsciiLetter(c) || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isNameByte(char c) {
    return isNameStart(c) || isDigit(c) || c == '-';
}

// Bytes that cannot stand in an unquoted url(): quotes, "(" and the
// non-printable ones.
bool breaksUnquotedUrl(char c) {
    // The cast matters: where char is signed, bytes from 0x80 up would be negative and pass the b
    // <= 0x08 test, so an address holding UTF-8 would be refused.
    const auto b = static_cast<unsigned char>(c);
    return c == '"' || c == '\'' || c == '(' || b <= 0x08 || b == 0x0B ||
           (b >= 0x0E && b <= 0x1F) || b == 0x7F;
}

// One pass over one text, with i_ as the shared cursor that every consume and skip method moves
// forward. It keeps only a view of the text and a reference to the callback, so both must outlive
// the scanner.
class CssScanner {
  public:
    CssScanner(std::string_view text, bool declarations,
               const std::function<void(const CssLink&)>& found)
        : s_(text), found_(found), importsAllowed_(!declarations) {}

    // Each branch moves i_ at least one byte, which is what ends the loop. Blanks, comments and
    // the marks <!-- and --> leave importsAllowed_ as it is; other content clears it, because an
    // @import counts only ahead of the rules.
    void run() {
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if (c == '/' && at(i_ + 1) == '*') {
                skipComment();
            } else if (isCssSpace(c)) {
                ++i_;
            } else if (c == '"' || c == '\'') {
                const std::size_t start = i_;
                value_.clear();
                // A bare string is a link only directly inside image-set(). In image-set("a.png"
                // type("image/png")) the first string sits at depth 1, equal to imageSetDepth_,
                // and is reported; the second sits at depth 2 and is not.
                const bool good = consumeString(&value_);
                if (good && imageSetDepth_ > 0 && depth_ == imageSetDepth_ && !value_.empty())
                    found_(CssLink{value_, false, start});
                importsAllowed_ = false;
            } else if (c == '@' && startsName(i_ + 1)) {
                atRule();
            } else if (s_.compare(i_, 4, "<!--") == 0) {
                i_ += 4;
            } else if (s_.compare(i_, 3, "-->") == 0) {
                // This has to be tested before startsName, which accepts "--" as the start of a
                // name and would take the mark for ordinary content, ending the imports.
                i_ += 3;
            } else if (startsName(i_)) {
                nameOrFunction();
            } else if (isDigit(c) || (c == '.' && isDigit(at(i_ + 1)))) {
                // A number, and the unit of a dimension: "1url(" is no url().
                while (i_ < s_.size() && (isDigit(s_[i_]) || s_[i_] == '.')) ++i_;
                if (startsName(i_)) {
                    name_.clear();
                    consumeName(name_);
                }
                importsAllowed_ = false;
            } else if (c == '(') {
                ++depth_;
                ++i_;
                importsAllowed_ = false;
            } else if (c == ')') {
                closeParen();
                ++i_;
            } else {
                importsAllowed_ = false;
                ++i_;
            }
        }
    }

  private:
    // Gives a zero byte past the end, so callers can look ahead without a bounds check of their
    // own.
    char at(std::size_t k) const { return k < s_.size() ? s_[k] : '\0'; }

    // A backslash before a line break, or as the last byte of the text, escapes nothing.
    bool validEscape(std::size_t k) const {
        return at(k) == '\\' && k + 1 < s_.size() && !isNewline(s_[k + 1]);
    }

    bool startsName(std::size_t k) const {
        const char c = at(k);
        if (c == '-') {
            const char d = at(k + 1);
            return (k + 1 < s_.size() && (isNameStart(d) || d == '-')) || validEscape(k + 1);
        }
        if (c == '\\') return validEscape(k);
        return k < s_.size() && isNameStart(c);
    }

    // At the byte after a backslash.
    void consumeEscape(std::string& out) {
        if (i_ >= s_.size()) {
            appendUtf8(out, 0xFFFD);
            return;
        }
        if (hexDigitValue(s_[i_]) >= 0) {
            std::uint32_t code = 0;
            // At most six hex digits are read, so code stays within 24 bits. One blank after them
            // belongs to the escape, with CR LF taken as one: "\26 B" gives "&B", while "\26B" is
            // the single code 0x26B.
            for (int n = 0; n < 6 && i_ < s_.size() && hexDigitValue(s_[i_]) >= 0; ++n, ++i_)
                code = code * 16 + static_cast<std::uint32_t>(hexDigitValue(s_[i_]));
            if (i_ < s_.size() && isCssSpace(s_[i_])) {
                if (s_[i_] == '\r' && at(i_ + 1) == '\n') ++i_;
                ++i_;
            }
            // Zero, surrogates and values past the last Unicode code point become U+FFFD, so
            // appendUtf8 is given only encodable codes.
            if (code == 0 || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) code = 0xFFFD;
            appendUtf8(out, code);
            return;
        }
        out += s_[i_++];
    }

    // Appends to out without clearing it, so callers empty the buffer first. Escapes are decoded
    // on the way, so "u\72l" compares equal to "url".
    void consumeName(std::string& out) {
        while (i_ < s_.size()) {
            if (isNameByte(s_[i_])) {
                out += s_[i_++];
            } else if (validEscape(i_)) {
                ++i_;
                consumeEscape(out);
            } else {
                break;
            }
        }
    }

    void skipComment() {
        const std::size_t end = s_.find("*/", i_ + 2);
        // An unclosed comment swallows the rest of the text.
        i_ = end == std::string_view::npos ? s_.size() : end + 2;
    }

    // At the opening quote; false for a string that a line break cut off.
    bool consumeString(std::string* out) {
        const char quote = s_[i_++];
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if (c == quote) {
                ++i_;
                return true;
            }
            // The cursor stays on the line break, so scanning resumes there and the broken string
            // cannot swallow the following lines.
            if (isNewline(c)) return false;
            if (c == '\\') {
                ++i_;
                if (i_ >= s_.size()) break;
                // An escaped line break continues the string and adds nothing to its value; CR LF
                // counts as one break.
                if (isNewline(s_[i_])) {
                    if (s_[i_] == '\r' && at(i_ + 1) == '\n') ++i_;
                    ++i_;
                    continue;
                }
                if (out) {
                    consumeEscape(*out);
                } else {
                    scratch_.clear();
                    consumeEscape(scratch_);
                }
                continue;
            }
            if (out) *out += c;
            ++i_;
        }
        return true;  // the end of the text ends the string
    }

    // What is left of a url() that went wrong, up to its ")".
    void skipBadUrl() {
        while (i_ < s_.size()) {
            if (s_[i_] == ')') {
                ++i_;
                return;
            }
            // An escaped ")" does not end the bad url(), so escapes are decoded into scratch_ and
            // dropped.
            if (validEscape(i_)) {
                ++i_;
                scratch_.clear();
                consumeEscape(scratch_);
            } else {
                ++i_;
            }
        }
    }

    // Just after "url("; false when there is no usable value.
    bool consumeUrl(std::string& out) {
        while (i_ < s_.size() && isCssSpace(s_[i_])) ++i_;
        if (i_ < s_.size() && (s_[i_] == '"' || s_[i_] == '\'')) {
            // url("...") is a function of one string.
            const bool good = consumeString(&out);
            while (i_ < s_.size() && isCssSpace(s_[i_])) ++i_;
            // A url() still open at the end of the text counts as complete, in the quoted and the
            // unquoted form alike.
            if (good && (i_ >= s_.size() || s_[i_] == ')')) {
                if (i_ < s_.size()) ++i_;
                return true;
            }
            skipBadUrl();
            return false;
        }
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if (c == ')') {
                ++i_;
                return true;
            }
            if (isCssSpace(c)) {
                while (i_ < s_.size() && isCssSpace(s_[i_])) ++i_;
                if (i_ >= s_.size()) return true;
                // Blanks may only trail an unquoted value: "url( a.png )" is good, "url(a b.png)"
                // is skipped up to its ")".
                if (s_[i_] == ')') {
                    ++i_;
                    return true;
                }
                skipBadUrl();
                return false;
            }
            if (breaksUnquotedUrl(c)) {
                skipBadUrl();
                return false;
            }
            if (c == '\\') {
                if (!validEscape(i_)) {
                    skipBadUrl();
                    return false;
                }
                ++i_;
                consumeEscape(out);
                continue;
            }
            out += c;
            ++i_;
        }
        return true;
    }

    void closeParen() {
        // A stray ")" must not take the depth below zero. Once the depth falls under
        // imageSetDepth_, the image-set() has closed and its strings stop counting.
        if (depth_ > 0) --depth_;
        if (imageSetDepth_ > depth_) imageSetDepth_ = 0;
    }

    void nameOrFunction() {
        const std::size_t start = i_;
        name_.clear();
        consumeName(name_);
        importsAllowed_ = false;
        if (at(i_) != '(') return;
        ++i_;
        // consumeUrl takes the closing ")" itself, so url() must leave before depth_ is raised;
        // otherwise the depth would stay one too high.
        if (equalsIgnoreCase(name_, "url")) {
            value_.clear();
            if (consumeUrl(value_) && !value_.empty()) found_(CssLink{value_, false, start});
            return;
        }
        ++depth_;
        if (equalsIgnoreCase(name_, "image-set") || equalsIgnoreCase(name_, "-webkit-image-set"))
            imageSetDepth_ = depth_;
    }

    // Up to the ";" that ends an at-rule statement, or into the block it opens.
    void skipStatement() {
        // Strings, comments and escapes are stepped over as units, so a ";" or "{" inside one does
        // not end the statement.
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if (c == '/' && at(i_ + 1) == '*') {
                skipComment();
            } else if (c == '"' || c == '\'') {
                consumeString(nullptr);
            } else if (validEscape(i_)) {
                ++i_;
                scratch_.clear();
                consumeEscape(scratch_);
            } else if (c == ';') {
                ++i_;
                return;
            } else if (c == '{') {
                ++i_;
                // The block's contents are left for run() to scan, and any @import from here on
                // comes too late.
                importsAllowed_ = false;
                return;
            } else {
                ++i_;
            }
        }
    }

    void skipSpaceAndComments() {
        for (;;) {
            while (i_ < s_.size() && isCssSpace(s_[i_])) ++i_;
            if (at(i_) == '/' && at(i_ + 1) == '*')
                skipComment();
            else
                return;
        }
    }

    // At-rules without special handling, such as @font-face, lose only their name here; run() then
    // goes through the rest and finds each url() in it as an ordinary link.
    void atRule() {
        const std::size_t start = i_;
        ++i_;
        name_.clear();
        consumeName(name_);
        if (equalsIgnoreCase(name_, "import") && importsAllowed_) {
            skipSpaceAndComments();
            value_.clear();
            if (at(i_) == '"' || at(i_) == '\'') {
                if (consumeString(&value_) && !value_.empty()) found_(CssLink{value_, true, start});
            } else if (startsName(i_)) {
                name_.clear();
                consumeName(name_);
                if (equalsIgnoreCase(name_, "url") && at(i_) == '(') {
                    ++i_;
                    if (consumeUrl(value_) && !value_.empty()) found_(CssLink{value_, true, start});
                }
            }
            // Drops whatever follows the address, such as media conditions, up to the ";".
            // importsAllowed_ stays set, so another @import may follow.
            skipStatement();
            return;
        }
        if (equalsIgnoreCase(name_, "charset") || equalsIgnoreCase(name_, "layer")) {
            // A layer statement may stand before the imports; a layer block not.
            skipStatement();
            return;
        }
        const bool skipped =
            equalsIgnoreCase(name_, "import") || equalsIgnoreCase(name_, "namespace");
        importsAllowed_ = false;
        // An @import too late is dropped whole; a namespace names no document.
        if (skipped) skipStatement();
    }

    std::string_view s_;
    const std::function<void(const CssLink&)>& found_;
    std::size_t i_ = 0;
    bool importsAllowed_;
    int depth_ = 0;          // of open parentheses and functions
    int imageSetDepth_ = 0;  // the depth inside image-set(); 0: outside
    std::string name_;
    std::string value_;
    // Takes decoded escapes nobody needs, so that skipping text does not overwrite value_ or
    // name_.
    std::string scratch_;
};

}  // namespace

// With declarations true the text is the inside of a style attribute, where no @import is
// accepted. The offset of a link is that of its "@", its url name or its opening quote, not of the
// address itself.
void scanCssLinks(std::string_view css, bool declarations,
                  const std::function<void(const CssLink&)>& found) {
    // Most style attributes name a colour or a margin: no link can be there.
    if (css.find('(') == std::string_view::npos && css.find('@') == std::string_view::npos) return;
    CssScanner(css, declarations, found).run();
}

// The whole text is compared, ignoring case, so a type still carrying parameters, such as
// "text/css; charset=utf-8", gives false.
bool isStyleSheetType(std::string_view contentType) {
    return equalsIgnoreCase(contentType, "text/css") ||
           equalsIgnoreCase(contentType, "application/css");
}

void CssLinkParser::parse(WebDocument& document, WebDocumentCollection& scanner,
                          std::istream& stream, long limit) {
    // A negative limit reads nothing, and a sheet longer than kLargestSheet is scanned only up to
    // that size.
    const long want = std::clamp<long>(limit, 0, kLargestSheet);
    text_.resize(static_cast<std::size_t>(want));
    stream.read(text_.data(), want);
    // The stream may end before the wanted size, so the buffer is cut to what arrived; the padding
    // would otherwise be scanned as text.
    text_.resize(static_cast<std::size_t>(std::max<std::streamsize>(0, stream.gcount())));

    CollectionSink sink(scanner);
    PageLinks page(document, sink, link_);
    std::string converted;
    long line = 1;
    std::size_t counted = 0;
    scanCssLinks(text_, false, [&](const CssLink& link) {
        line += static_cast<long>(
            std::count(text_.begin() + static_cast<std::ptrdiff_t>(counted),
                       text_.begin() + static_cast<std::ptrdiff_t>(link.offset), '\n'));
        counted = link.offset;
        page.add(page.readAs(link.url, converted), cssFileKind, link.import ? "@import" : "url",
                 nullptr, line);
    });
    page.offer();
}
