/*
 * Turns what a MarkupTokenizer reports about a page into the links, meta data, title and anchors
 * of a WebDocument. WebScanParser::read joins the tokenizer to a visitor; parseTag splits a tag's
 * raw text into a per-thread attribute table and calls the handler of the tag's row, which adds
 * links through PageLinks. PageLinks resolves each link, drops repeats and builds the list again
 * when a base or an encoding turns up late. Links therefore go to the PageSink only from endPage,
 * after the whole page is read.
 */
#include "html/webscanp.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "support/charref.h"
#include "support/message.h"
#include "support/text.h"
#include "support/trace.h"
#include "html/csslinks.h"
#include "store/webdoc.h"
#include "store/webdoccoll.h"

namespace {

const char* const traceLibrary = "weblib";
const char* const traceModule = "webscanp";

const char* const foundLinkText = "Found $ link '$' -> URL '$'";
const char* const alreadyInCollectionText = "URL already appears in collection.";
const char* const foundInvalidLinkText = "Found $ link '$' NOT VALID ($)";
const char* const metaFullText = "Meta data of $ in excess of 64 k - not keeping the rest";
// What the tokenizer's reading of a page gives to the log and the trace; in
// the tokenizer's trace module, whose reading they tell of.
const char* const tokenizerModule = "mtoken";
const char* const oversizedTagMessage = "Tag in excess of 128 k found - stopping parsing of $s";
const char* const longTitleMessage = "Title in excess of 64 k found - keeping its first 64 k in $";

// Bytes of meta names and contents kept per document.
constexpr std::size_t metaMax = 65536;

// The rows and LinkTagHandler::handle share this pointer, and handle compares addresses, not text.
// A row with its own "srcset" literal might not compare equal, and its whole value would then be
// added as one URL.
const char* const srcsetName = "srcset";

// Row number = tag index.
const std::array<TagTableRow, tagTableSize> rows = {{
    {"a", {"href", "bulletin-image"}, 0},
    {"area", {"href"}, 4},
    {"base", {"href"}, 23},
    {"bgsound", {"src"}, 7},
    {"body", {"background"}, 1},
    {"embed", {"src", "pluginspage"}, 9},
    {"frame", {"src"}, 3},
    {"hr", {"src"}, 8},
    {"iframe", {"src"}, 10},
    {"ilayer", {"src"}, 5},
    {"img", {"src", srcsetName, "x-altsrc", "lowsrc", "dynsrc", "usemap"}, 6},
    {"input", {"src"}, 11},
    {"layer", {"src"}, 12},
    {"li", {"src"}, 13},
    {"link", {"href"}, 2},
    {"meta", {"name", "content"}, 22},
    {"object", {"codebase", "usemap", "data"}, 22},
    {"script", {"src"}, 14},
    {"snd", {"src"}, 15},
    {"table", {"background"}, 16},
    {"td", {"background"}, 17},
    {"th", {"background"}, 18},
    {"tr", {"background"}, 19},
    {"title", {}, 20},
    {"ul", {"src"}, 21},
    {"audio", {"src"}, 26},
    {"blockquote", {"cite"}, 28},
    {"q", {"cite"}, 29},
    {"source", {"src", srcsetName}, 24},
    {"track", {"src"}, 27},
    {"video", {"src", "poster"}, 25},
}};

// Places in rows. They choose the handlers, the tags that ask for a line and the tag whose text is
// captured, so a row inserted above one of them shifts it, as it does the indexes in
// isCheckOnlyKind.
constexpr int anchorRow = 0;
constexpr int baseRow = 2;
constexpr int linkRow = 14;
constexpr int metaRow = 15;
constexpr int titleRow = 23;

// The initials of the dictionary names; nothing else starts a tag worth collecting.
const char* const initials = "ABEFHILMOQSTUV";

// The bytes of an attribute name, one look-up a byte: letters, digits, "-"
// and ".".
constexpr std::array<bool, 256> kNameBytes = [] {
    std::array<bool, 256> name{};
    for (int c = 0; c < 256; ++c)
        name[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '.';
    return name;
}();

inline bool isNameByte(char c) {
    return kNameBytes[static_cast<unsigned char>(c)];
}

// Decodes the character references of a NUL-terminated attribute value in
// place, as a browser does.
void decodeInPlace(char* text) {
    // The decoder returns the new length, and the terminator goes there. The decoded text must not
    // be longer than the written one, since the next attribute follows in the same buffer.
    text[decodeCharacterReferences(text, std::strlen(text))] = 0;
}

// Bytes up to 0x7F read the same in Windows-1252 and UTF-8, so a value without higher ones needs
// neither conversion nor a raw copy.
bool hasHighByte(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) > 0x7F) return true;
    return false;
}

// One for each thread, like the tokenizer that feeds it: one tag at a time.
std::array<TagAttribute, attributeTableSize>& attributeTable() {
    // The entries point into the text of the tag last given to parseTagAttributes, and the next
    // call overwrites them. The look-ups use this table without being handed it, so they must run
    // on the thread that parsed the tag.
    thread_local std::array<TagAttribute, attributeTableSize> table{};
    return table;
}

// Every token of rel names an origin to reach early, not a document.
bool namesOriginsOnly(const char* rel) {
    // A missing or empty rel gives false, and the link is read as usual. "preconnect dns-prefetch"
    // gives true; "preconnect stylesheet" fails at its second token, so its href is kept.
    if (!rel) return false;
    std::string_view rest(rel);
    bool any = false;
    while (!rest.empty()) {
        while (!rest.empty() && isAsciiSpace(rest.front())) rest.remove_prefix(1);
        std::size_t n = 0;
        while (n < rest.size() && !isAsciiSpace(rest[n])) ++n;
        if (n == 0) break;
        const std::string_view token = rest.substr(0, n);
        if (!equalsIgnoreCase(token, "preconnect") && !equalsIgnoreCase(token, "dns-prefetch"))
            return false;
        any = true;
        rest.remove_prefix(n);
    }
    return any;
}

// The texts the link handlers read attribute values into, kept from tag to tag.
struct ValueWork {
    std::string converted;  // a value read in the page's encoding
    std::string raw;        // a value as written, for a later encoding
};

// Adds the links of the attributes its table row names. The scratch texts are shared with the
// other link rows and the meta handler, so what they hold lasts only until the next look-up.
class LinkTagHandler : public TagHandler {
  public:
    LinkTagHandler(const TagTableRow& row, ValueWork& scratch)
        : TagHandler(row.kind),
          row_(row),
          scratch_(scratch),
          originHints_(&row == &rows[linkRow]) {}

    void handle(WebDocument& document) override {
        if (originHints_ && namesOriginsOnly(findAttribute("rel"))) return;
        for (const char* attribute : row_.attributes) {
            if (!attribute) break;
            std::string_view value;
            if (attribute == srcsetName) {
                if (!findURLAttribute(attribute, document.encoding, scratch_.converted, value))
                    continue;
                forEachSrcsetURL(value, [&](std::string_view url) {
                    page_->add(url, kind_, row_.tag, attribute, line_);
                });
                continue;
            }
            if (!findURLAttribute(attribute, document.encoding, scratch_.converted, value,
                                  &scratch_.raw))
                continue;
            // raw is empty unless the value held bytes above 0x7F. PageLinks keeps it only while
            // the page's encoding is unknown.
            page_->add(value, kind_, row_.tag, attribute, line_, scratch_.raw);
        }
    }

  private:
    const TagTableRow& row_;
    ValueWork& scratch_;
    const bool originHints_;  // the link row: preconnect and dns-prefetch are no links
};

// The first base with an href sets the page's base, for all its links.
class BaseTagHandler : public TagHandler {
  public:
    using TagHandler::TagHandler;
    void startPage(PageLinks& page) override {
        TagHandler::startPage(page);
        seen_ = false;
    }
    void handle(WebDocument& document) override {
        if (seen_) return;
        std::string_view href;
        if (!findURLAttribute("href", document.encoding, converted_, href)) return;
        // Set only once an href is found, so a base that has just a target leaves the next one to
        // count. An href that setBase then refuses counts as well.
        seen_ = true;
        page_->setBase(href);
    }

  private:
    bool seen_ = false;
    std::string converted_;
};

// Meta pairs are kept up to metaMax bytes a document, so a page of endless
// meta tags cannot fill memory; a pair past the bound is dropped whole. A
// meta tag may also name the page's encoding, or a refresh to another URL.
class MetaTagHandler : public TagHandler {
  public:
    MetaTagHandler(int kind, ValueWork& scratch) : TagHandler(kind), scratch_(scratch) {}
    void startPage(PageLinks& page) override {
        TagHandler::startPage(page);
        used_ = 0;
        counted_ = false;
        full_ = false;
        encodingSeen_ = false;
    }
    void handle(WebDocument& document) override {
        const char* httpEquiv = findAttribute("http-equiv");
        if (!encodingSeen_) {
            std::string_view label;
            // A charset attribute goes before an http-equiv of content-type in the same tag. The
            // first label that is not empty settles the question for the page, even if it names no
            // known encoding.
            if (const char* charset = findAttribute("charset")) {
                label = charset;
            } else if (httpEquiv && equalsIgnoreCase(httpEquiv, "content-type")) {
                if (const char* content = findAttribute("content"))
                    label = charsetOfContent(content);
            }
            if (!label.empty()) {
                encodingSeen_ = true;
                page_->setMetaEncoding(label);
            }
        }
        if (httpEquiv && equalsIgnoreCase(httpEquiv, "refresh")) {
            // Before the pair below decodes the content in place.
            std::string_view content, url;
            if (findURLAttribute("content", document.encoding, scratch_.converted, content,
                                 &scratch_.raw) &&
                refreshURLOf(content, url))
                page_->add(url, refreshKind, "meta", "content", line_);
        }
        const char* name = findAttribute("name");
        const char* content = findAttribute("content");
        if (!name || !content) return;
        // Counted at the first pair because startPage is given no document. Pairs the document
        // already holds use up the same bound.
        if (!counted_) {
            for (const auto& [n, c] : document.meta) used_ += n.size() + c.size();
            counted_ = true;
        }
        const std::size_t size = std::strlen(name) + std::strlen(content);
        // min keeps the subtraction from wrapping when the document already holds more than
        // metaMax bytes. With used_ at 65000 there are 536 bytes left: a pair of 536 is kept, one
        // of 537 is dropped.
        if (size > metaMax - std::min(used_, metaMax)) {
            if (!full_ && isTraceEnabled(traceLibrary, traceModule, "l"))
                emitTraceMessage(traceLibrary, traceModule, metaFullText, document.url.getString());
            // Only silences the trace; a later pair small enough to fit is still kept.
            full_ = true;
            return;
        }
        used_ += size;
        document.setMeta(name, content);
    }

  private:
    ValueWork& scratch_;
    std::size_t used_ = 0;
    bool counted_ = false;
    bool full_ = false;
    bool encodingSeen_ = false;
};

// The title's text comes from the tokenizer (WebScanTagVisitor::titleText).
class TitleTagHandler : public TagHandler {
  public:
    using TagHandler::TagHandler;
    void handle(WebDocument&) override {}
};

// Windows-1252's 0x80 to 0x9F; the rest of its upper half is Latin-1.
constexpr std::uint16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

constexpr const char* kWindows1252Labels[] = {
    "ansi_x3.4-1968", "ascii",           "cp1252",     "cp819",     "csisolatin1",
    "ibm819",         "iso-8859-1",      "iso-ir-100", "iso8859-1", "iso88591",
    "iso_8859-1",     "iso_8859-1:1987", "l1",         "latin1",    "us-ascii",
    "windows-1252",   "x-cp1252",
};
constexpr const char* kUtf8Labels[] = {
    "unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8", "x-unicode20utf8",
};
constexpr const char* kUtf16Labels[] = {
    "csunicode",   "iso-10646-ucs-2", "ucs-2",    "unicode",  "unicodefeff",
    "unicodefffe", "utf-16",          "utf-16be", "utf-16le",
};

}  // namespace

// The kinds of the blockquote and q rows, whose cite links are checked but do not by themselves
// make their target a page to read (see CollectionSink::offer). The indexes are row places and
// must move with the table.
bool isCheckOnlyKind(int kind) {
    return kind == rows[26].kind || kind == rows[27].kind;
}

// Unknown means that no label was given and leaves the choice open. Other means a label outside
// the lists, which PageLinks::setMetaEncoding takes as an answer.
TextEncoding encodingOfLabel(std::string_view label, bool fromMeta) {
    auto isSpace = [](char c) { return isAsciiSpace(c); };
    while (!label.empty() && isSpace(label.front())) label.remove_prefix(1);
    while (!label.empty() && isSpace(label.back())) label.remove_suffix(1);
    if (label.empty()) return TextEncoding::Unknown;
    auto among = [&](const auto& labels) {
        for (const char* known : labels)
            if (equalsIgnoreCase(label, known)) return true;
        return false;
    };
    if (among(kWindows1252Labels)) return TextEncoding::Windows1252;
    if (among(kUtf8Labels)) return TextEncoding::Utf8;
    // A meta tag that could be read byte by byte cannot stand in a UTF-16 page, so browsers take
    // such a label as UTF-8, and x-user-defined as Windows-1252. From a Content-Type value the
    // same labels give Other.
    if (fromMeta && (among(kUtf16Labels) || equalsIgnoreCase(label, "x-user-defined")))
        return equalsIgnoreCase(label, "x-user-defined") ? TextEncoding::Windows1252
                                                         : TextEncoding::Utf8;
    return TextEncoding::Other;
}

// Finds the value after "charset" and "=", with blanks allowed around the sign: text/html;
// charset="utf-8" gives utf-8 without its quotes. The result is a view into content, empty when
// nothing fits or a quote is not closed.
std::string_view charsetOfContent(std::string_view content) {
    std::size_t at = 0;
    for (;;) {
        std::size_t found = std::string_view::npos;
        for (std::size_t i = at; i + 7 <= content.size(); ++i)
            if (equalsIgnoreCase(content.substr(i, 7), "charset")) {
                found = i;
                break;
            }
        if (found == std::string_view::npos) return {};
        at = found + 7;
        while (at < content.size() && isAsciiSpace(content[at])) ++at;
        // A "charset" without "=" is passed over and the search goes on behind it, so "charset x;
        // charset=utf-8" still gives utf-8. At the end of the text the next round finds nothing
        // and returns.
        if (at >= content.size() || content[at] != '=') continue;
        ++at;
        while (at < content.size() && isAsciiSpace(content[at])) ++at;
        if (at >= content.size()) return {};
        const char first = content[at];
        if (first == '"' || first == '\'') {
            const std::size_t close = content.find(first, at + 1);
            if (close == std::string_view::npos) return {};
            return content.substr(at + 1, close - at - 1);
        }
        std::size_t end = at;
        while (end < content.size() && !isAsciiSpace(content[end]) && content[end] != ';') ++end;
        return content.substr(at, end - at);
    }
}

TextEncoding encodingOfContentType(std::string_view value) {
    const std::size_t semicolon = value.find(';');
    if (semicolon == std::string_view::npos) return TextEncoding::Unknown;
    return encodingOfLabel(charsetOfContent(value.substr(semicolon)), false);
}

// Appends to out without clearing it. Byte 0x80 goes through the table and gives U+20AC; from 0xA0
// on the byte is its own code point, so 0xE9 gives U+00E9, two bytes in UTF-8.
void appendWindows1252AsUtf8(std::string& out, std::string_view text) {
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80)
            out += c;
        else
            appendUtf8(out, b < 0xA0 ? kWindows1252High[b - 0x80] : b);
    }
}

// Reads a delay, a separator, an optional "url=" and the URL, perhaps in quotes: "5;
// url='next.html'" gives next.html. False means that no other page is named, as with "5" alone, or
// that the text does not start with a delay. url is a view into content.
bool refreshURLOf(std::string_view content, std::string_view& url) {
    std::size_t i = 0;
    const std::size_t n = content.size();
    auto skipSpace = [&] {
        while (i < n && isAsciiSpace(content[i])) ++i;
    };
    auto isDigit = [&](std::size_t k) { return k < n && content[k] >= '0' && content[k] <= '9'; };
    skipSpace();
    const std::size_t digits = i;
    while (isDigit(i)) ++i;
    // The delay may be "5", "0.5" or ".5", but "url=x" without one is refused. Its value is not
    // used.
    if (i == digits && !(i < n && content[i] == '.')) return false;
    while (i < n && (isDigit(i) || content[i] == '.')) ++i;
    if (i < n) {
        if (content[i] != ';' && content[i] != ',' && !isAsciiSpace(content[i])) return false;
        skipSpace();
        if (i < n && (content[i] == ';' || content[i] == ',')) ++i;
        skipSpace();
    }
    if (i >= n) return false;  // the page itself again
    // Kept from before "url=" is tried, to fall back on. "0;u.html" fails at the "." after the "u"
    // and "0;url.html" at the missing "=", so both give their text from the "u" on.
    std::string_view rest = content.substr(i);
    // Gives 0 past the end, so the comparisons below need no length check of their own.
    auto lower = [&](std::size_t k) { return k < n ? lowerAsciiChar(content[k]) : '\0'; };
    bool quotes = lower(i) != 'u';
    if (!quotes) {
        // "url" and "=" are optional; what does not fit them is the URL itself.
        ++i;
        if (lower(i) != 'r') {
            url = rest;
            return !url.empty();
        }
        ++i;
        if (lower(i) != 'l') {
            url = rest;
            return !url.empty();
        }
        ++i;
        skipSpace();
        if (i >= n || content[i] != '=') {
            url = rest;
            return !url.empty();
        }
        ++i;
        skipSpace();
    }
    char quote = 0;
    if (i < n && (content[i] == '"' || content[i] == '\'')) quote = content[i++];
    rest = content.substr(std::min(i, n));
    if (quote) {
        const std::size_t close = rest.find(quote);
        if (close != std::string_view::npos) rest = rest.substr(0, close);
    }
    url = rest;
    return !url.empty();
}

// Cuts a srcset value into candidates and calls found with the URL of each one whose descriptors
// are valid: "a.jpg 1x, b.jpg 2x" gives a.jpg and b.jpg. The views handed to found point into s.
void forEachSrcsetURL(std::string_view s, const std::function<void(std::string_view)>& found) {
    const std::size_t n = s.size();
    std::size_t i = 0;
    std::vector<std::string_view> descriptors;
    for (;;) {
        while (i < n && (isAsciiSpace(s[i]) || s[i] == ',')) ++i;
        if (i >= n) return;
        const std::size_t urlStart = i;
        while (i < n && !isAsciiSpace(s[i])) ++i;
        // The URL runs to the next blank, so a comma inside it belongs to it, as in a data: URL.
        std::string_view url = s.substr(urlStart, i - urlStart);
        descriptors.clear();
        // A comma at the very end of the URL closes the candidate: in "a.jpg, b.jpg 2x" the first
        // has no descriptors. The URL starts with a byte that is neither blank nor comma, so
        // back() has a byte to read.
        if (url.back() == ',') {
            while (!url.empty() && url.back() == ',') url.remove_suffix(1);
        } else {
            while (i < n && isAsciiSpace(s[i])) ++i;
            // A comma ends the candidate only outside parentheses; inside them commas and blanks
            // are part of the descriptor. After covers the blanks behind a descriptor.
            enum { InDescriptor, InParens, After } state = InDescriptor;
            std::size_t from = i, length = 0;
            // Stores the descriptor marked by from and length if it has any bytes, so no empty
            // entry reaches d.back() in the check below.
            auto keep = [&] {
                if (length) descriptors.push_back(s.substr(from, length));
                length = 0;
            };
            for (bool done = false; !done;) {
                if (i >= n) {
                    keep();
                    break;
                }
                const char c = s[i];
                switch (state) {
                    case InDescriptor:
                        if (isAsciiSpace(c)) {
                            keep();
                            state = After;
                        } else if (c == ',') {
                            // Stepped over here because continue bypasses the ++i at the end of
                            // the loop.
                            ++i;
                            keep();
                            done = true;
                            continue;
                        } else {
                            if (!length) from = i;
                            ++length;
                            if (c == '(') state = InParens;
                        }
                        break;
                    case InParens:
                        if (!length) from = i;
                        ++length;
                        if (c == ')') state = InDescriptor;
                        break;
                    case After:
                        if (!isAsciiSpace(c)) {
                            state = InDescriptor;
                            continue;  // read again in the descriptor
                        }
                        break;
                }
                ++i;
            }
        }
        // The descriptors as browsers check them: a bad one drops the candidate.
        bool bad = false, width = false, density = false, height = false;
        // For widths and heights, which must be digits and not zero: "100w" passes, "0w" and
        // "1.5w" do not.
        auto wholeNumber = [](std::string_view v) {
            if (v.empty()) return false;
            bool nonZero = false;
            for (char c : v) {
                if (c < '0' || c > '9') return false;
                nonZero = nonZero || c != '0';
            }
            return nonZero;
        };
        // For densities: "1.5x", ".5x" and "1e3x" pass, "1.x" and "-1x" do not. A number is
        // refused unless the whole text is used up.
        auto floatNumber = [](std::string_view v) {
            std::size_t k = 0, digits = 0;
            auto run = [&] {
                std::size_t from = k;
                while (k < v.size() && v[k] >= '0' && v[k] <= '9') ++k;
                return k - from;
            };
            if (k < v.size() && v[k] == '-') return false;  // densities are not negative
            digits = run();
            if (k < v.size() && v[k] == '.') {
                ++k;
                const std::size_t fraction = run();
                if (!fraction) return false;
                digits += fraction;
            }
            if (!digits) return false;
            if (k < v.size() && (v[k] == 'e' || v[k] == 'E')) {
                ++k;
                if (k < v.size() && (v[k] == '+' || v[k] == '-')) ++k;
                if (!run()) return false;
            }
            return k == v.size();
        };
        // Each kind of descriptor may come once, and a density goes with neither of the others:
        // "100w 50h" is kept, "100w 2x" drops the candidate.
        for (std::string_view d : descriptors) {
            const char last = d.back();
            const std::string_view number = d.substr(0, d.size() - 1);
            if (last == 'w' && !width && !density && wholeNumber(number))
                width = true;
            else if (last == 'x' && !width && !density && !height && floatNumber(number))
                density = true;
            else if (last == 'h' && !height && !density && wholeNumber(number))
                height = true;
            else
                bad = true;
        }
        // A height counts only beside a width. Tested after the loop because the two may come in
        // either order.
        if (height && !width) bad = true;
        if (!bad && !url.empty()) found(url);
    }
}

const std::array<TagTableRow, tagTableSize>& tagTable() {
    return rows;
}

// A row's place becomes the tag index the tokenizer hands back, which also selects the handler in
// TagHandlers::byRow. Both cases of each initial are set, as the filter has one flag per byte
// value and tag names come in either case.
WebScanParser::WebScanParser() {
    for (std::size_t i = 0; i < rows.size(); ++i)
        dictionary_.emplace(rows[i].tag, static_cast<int>(i));
    for (const char* p = initials; *p; ++p) {
        initialFilter_[static_cast<unsigned char>(*p)] = true;
        initialFilter_[static_cast<unsigned char>(lowerAsciiChar(*p))] = true;
    }
}

WebScanParser::~WebScanParser() = default;

// Reads one page into document and returns whether an oversized tag stopped it and how many bytes
// were taken. The work storage and the tokenizer's buffers are kept for the next page, so one
// parser can read only one page at a time.
WebScanParser::Read WebScanParser::read(WebDocument& document, PageSink& sink,
                                        std::istream& stream, long limit) {
    if (!work_) work_ = std::make_unique<TagWork>();
    MarkupTokenizer tokenizer(dictionary_, initialFilter_, stream, limit, &tokenizerBuffers_);
    tokenizer.setRecordAnchors(true);
    {
        WebScanTagVisitor visitor(document, sink, *work_);
        visitor.setTokenizer(&tokenizer);
        tokenizer.setVisitor(SharedRef<MarkupVisitor>(&visitor, false));
        tokenizer.setReportStyles(true);
        tokenizer.readMarkup();
        // Only now are the links final: a base or a charset found late changes their URLs and
        // their places, and the sink is given places.
        visitor.endPage();
        // The visitor goes while the tokenizer it asks is still there.
        tokenizer.setVisitor({});
    }
    return {tokenizer.stoppedByOversizedTag(), tokenizer.bytesRead()};
}

void WebScanParser::parse(WebDocument& document, WebDocumentCollection& scanner,
                          std::istream& stream, long limit) {
    CollectionSink sink(scanner);
    read(document, sink, stream, limit);
}

void parseMarkupBuffer(MarkupParser& parser, WebDocument& document, WebDocumentCollection& scanner,
                       std::string_view body) {
    MemoryInputStream in(body);
    parser.parse(document, scanner, in, static_cast<long>(body.size()));
}

// Cuts the raw text in place, ending names and values with zeros, and stores pointers to them, so
// the text must outlive the use of the table. With href = "a b" async the table holds href with
// the value a b, and async with an empty one. Values are stored undecoded; the result is their
// count.
std::size_t parseTagAttributes(char* p) {
    auto& table = attributeTable();
    std::size_t count = 0;
    auto store = [&](char* name, char* nameEnd, char* value) {
        table[count++] = {name, value, false, static_cast<std::size_t>(nameEnd - name)};
    };
    // The last entry is reserved for the null name that ends the table; attributes beyond it are
    // not stored.
    while (count < attributeTableSize - 1) {
        while (isAsciiSpace(*p)) ++p;
        if (*p == 0) break;

        char* name = p;
        while (isNameByte(*p)) ++p;
        char* nameEnd = p;
        char after = *p;
        if (after == 0) {
            // A bare name at the end: an attribute with an empty value.
            store(name, nameEnd, nameEnd);
            break;
        }
        *p++ = 0;
        // The byte behind the name is zero by now, but after still has it. If it was a blank, the
        // next byte that is not one decides whether a value follows.
        if (after != '=') {
            if (isAsciiSpace(after)) {
                while (isAsciiSpace(*p)) ++p;
                if (*p == '=') after = *p++;
            }
            if (after != '=') {
                // A name without "=" (async, download, ismap) has an empty
                // value; a stray byte that starts no name is passed over.
                if (*name) store(name, nameEnd, nameEnd);
                continue;
            }
        }
        while (isAsciiSpace(*p)) ++p;
        if (*p == 0) break;

        if (*p == '"' || *p == '\'') {
            char quote = *p++;
            char* value = p;
            char* close = std::strchr(p, quote);
            p = close ? close : p + std::strlen(p);
            store(name, nameEnd, value);
            if (*p == 0) break;  // no closing quote: the value runs to the end
            *p++ = 0;
        } else {
            char* value = p;
            while (*p && !isAsciiSpace(*p)) ++p;
            store(name, nameEnd, value);
            if (*p == 0) break;
            *p++ = 0;
        }
    }
    // The look-ups stop at this null name, so entries left from an earlier, longer tag are not
    // seen.
    table[count] = {nullptr, nullptr, false, 0};
    return count;
}

const TagAttribute* tagAttributes() {
    return attributeTable().data();
}

// The first attribute of the name wins, as in browsers. Gives null when there is none, but an
// empty text for a bare name. The pointer leads into the tag's own text and must not be kept
// beyond the tag.
const char* findAttribute(std::string_view name) {
    for (TagAttribute* a = attributeTable().data(); a->name; ++a) {
        if (!equalsIgnoreCase(std::string_view(a->name, a->nameLength), name)) continue;
        // Once per value: decoding "&amp;amp;" twice would give "&".
        if (!a->decoded) {
            decodeInPlace(a->value);
            a->decoded = true;
        }
        return a->value;
    }
    return nullptr;
}

// value points into the tag's text or, for Windows-1252 bytes above 0x7F, into converted, so it
// lasts no longer than these do. raw, when given, receives the value as written if it has such
// bytes and no look-up has decoded it yet.
bool findURLAttribute(std::string_view name, TextEncoding encoding, std::string& converted,
                      std::string_view& value, std::string* raw) {
    // Cleared even if the attribute is missing or plain ASCII; otherwise the bytes of an earlier
    // value would be stored with this link.
    if (raw) raw->clear();
    for (TagAttribute* a = attributeTable().data(); a->name; ++a) {
        if (!equalsIgnoreCase(std::string_view(a->name, a->nameLength), name)) continue;
        if (!a->decoded) {
            const std::string_view written(a->value);
            if (hasHighByte(written)) {
                if (raw) raw->assign(written);
                if (encoding == TextEncoding::Windows1252) {
                    // Left as written in the table: another look-up reads it the same way.
                    converted.clear();
                    appendWindows1252AsUtf8(converted, written);
                    // Decoded after the conversion: references decode to UTF-8, and converting
                    // afterwards would encode those bytes a second time.
                    converted.resize(decodeCharacterReferences(converted.data(), converted.size()));
                    value = converted;
                    return true;
                }
            }
            decodeInPlace(a->value);
            a->decoded = true;
        }
        value = a->value;
        return true;
    }
    return false;
}

DocumentLinks::DocumentLinks(WebDocument& document) : document_(document) {
    reset();
}

// Rebuilds the set from the document's list, at the start and after PageLinks::relink has replaced
// that list. A link the list holds twice is entered once.
void DocumentLinks::reset() {
    slots_.clear();
    used_ = 0;
    for (std::size_t i = 0; i < document_.links.size(); ++i) {
        const WebLink& link = document_.links[i];
        const std::size_t hash = hashOf(link, text_);
        if (!holds(hash, link))
            insert(static_cast<std::uint32_t>(hash), static_cast<std::uint32_t>(i + 1));
    }
}

// Appends link unless an equal one is there, and tells whether it did. hashOf leaves the URL's
// text in text_, which holds then compares, so the two calls must stay in this order with no other
// hashOf between them.
bool DocumentLinks::add(const WebLink& link) {
    const std::size_t hash = hashOf(link, text_);
    if (holds(hash, link)) return false;
    document_.links.push_back(link);
    // Places count from 1, as 0 marks an empty slot, so the size after push_back is the new link's
    // place.
    insert(static_cast<std::uint32_t>(hash), static_cast<std::uint32_t>(document_.links.size()));
    return true;
}

// Keeps at least half the slots empty: the first table has 128 slots and takes 64 links, and the
// 65th doubles it. Sizes stay powers of two, which the masks in place and holds need, and a free
// slot ends every probe.
void DocumentLinks::insert(std::uint32_t hash, std::uint32_t where) {
    if ((used_ + 1) * 2 > slots_.size()) {
        std::vector<Slot> old(std::max<std::size_t>(128, slots_.size() * 2));
        old.swap(slots_);
        // A new size changes where a hash belongs, so each entry is placed afresh; the stored hash
        // saves building its URL text again.
        for (const Slot& slot : old)
            if (slot.place) place(slot.hash, slot.place);
    }
    place(hash, where);
    ++used_;
}

// Probes from the hash's own slot to the first empty one, wrapping at the end. The caller sees to
// it that there is room and that the link is new.
void DocumentLinks::place(std::uint32_t hash, std::uint32_t where) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash & mask;
    while (slots_[i].place) i = (i + 1) & mask;
    slots_[i] = {hash, where};
}

// Kind and validity are mixed in because holds compares them too: one URL linked from an a and
// from an img makes two links.
std::size_t DocumentLinks::hashOf(const WebLink& link, std::string& text) {
    text.clear();
    link.url.appendString(text);
    const std::size_t h = TextViewHash{}(text);
    return h ^ (static_cast<std::size_t>(link.kind) * 0x9e3779b97f4a7c15ull) ^
           static_cast<std::size_t>(link.url.isValid());
}

// Only the low 32 bits of the hash are stored, and different links may share them, so a match is
// confirmed by kind, validity and text.
bool DocumentLinks::holds(std::size_t fullHash, const WebLink& link) {
    // Without slots the mask would be all ones and the first probe would read outside the table.
    if (slots_.empty()) return false;
    const auto hash = static_cast<std::uint32_t>(fullHash);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask; slots_[i].place; i = (i + 1) & mask) {
        if (slots_[i].hash != hash) continue;
        const WebLink& stored = document_.links[slots_[i].place - 1];
        if (stored.kind != link.kind || stored.url.isValid() != link.url.isValid()) continue;
        other_.clear();
        stored.url.appendString(other_);
        if (other_ == text_) return true;
    }
    return false;
}

// Links the document already holds, those before start_, count when repeats are looked for, but
// are neither resolved again nor offered.
PageLinks::PageLinks(WebDocument& document, PageSink& sink, WebLink& work)
    : document_(document),
      sink_(sink),
      link_(work),
      links_(document),
      start_(document.links.size()) {}

// Gives value itself, leaving converted untouched, when nothing needs converting; relink tells the
// two cases apart by their data pointers.
std::string_view PageLinks::readAs(std::string_view value, std::string& converted) const {
    if (document_.encoding != TextEncoding::Windows1252 || !hasHighByte(value)) return value;
    converted.clear();
    appendWindows1252AsUtf8(converted, value);
    return converted;
}

// Resolves value against the page's link base and stores it unless it is a repeat. A link that
// turns out invalid is stored in the document too, but offer leaves it out.
void PageLinks::add(std::string_view value, int kind, const char* tag, const char* attribute,
                    long line, std::string_view raw) {
    WebLink& link = link_;
    // In place: the work link's texts keep their storage from link to link.
    link.url.parseurl(document_.getLinkBase(), value);
    link.kind = kind;
    link.line = static_cast<int32_t>(line);
    link.tag = tag;
    link.attribute = attribute;
    const bool first = links_.add(link);
    // Keeps the bytes as written with the link's place, so that a charset found later can read
    // them again. Places only grow here, which leaves raws_ in the rising order relink relies on.
    if (first && !raw.empty() && document_.encoding == TextEncoding::Unknown)
        raws_.emplace_back(document_.links.size() - 1, std::string(raw));
    if (!link.url.isValid()) {
        emitTraceMessage(traceLibrary, traceModule, foundInvalidLinkText, link.kind,
                         link.url.getText(), link.url.getError());
        return;
    }
    // getString builds a text: only when the line is written.
    if (isTraceEnabled(traceLibrary, traceModule, "l"))
        emitTraceMessage(traceLibrary, traceModule, foundLinkText, link.kind, link.url.getText(),
                         link.url.getString());
    // A repeated link was stored at its first sight.
    if (!first) emitTraceMessage(traceLibrary, traceModule, alreadyInCollectionText);
}

void PageLinks::setBase(std::string_view href) {
    // Resolved against the page's own URL; one that links cannot be resolved
    // against leaves the page's URL their base, as in a browser.
    URL base(document_.url.get(), href);
    const std::string& scheme = base.getProtocol();
    if (base.isValid() && !base.isUnsupported() &&
        (URL::isWebProtocol(scheme) || equalsIgnoreCase(scheme, "file")))
        document_.baseURL = std::move(base);
    if (document_.links.size() > start_) relink();
}

// An encoding that is already set, before the page was read or by an earlier label, stands.
void PageLinks::setMetaEncoding(std::string_view label) {
    if (document_.encoding != TextEncoding::Unknown) return;
    const TextEncoding encoding = encodingOfLabel(label, true);
    if (encoding == TextEncoding::Unknown) return;
    document_.encoding = encoding;
    // Only Windows-1252 makes readAs read the kept bytes differently, so any other encoding leaves
    // the links as they are. Once the encoding is settled, the raw bytes are of no more use.
    if (encoding == TextEncoding::Windows1252 && !raws_.empty()) relink();
    raws_.clear();
}

// Builds the page's links anew with the present base and encoding; those before start_ are moved
// over unchanged. Links that differed may now be equal, and then only the first stays, so later
// places shift. moves_ maps each old place to its new one, or to -1 for a link that was dropped.
void PageLinks::relink() {
    LinkList old = std::move(document_.links);
    document_.links = LinkList();
    for (std::size_t i = 0; i < start_; ++i) document_.links.push_back(std::move(old[i]));
    links_.reset();
    moves_.assign(old.size(), static_cast<std::size_t>(-1));
    for (std::size_t i = 0; i < start_; ++i) moves_[i] = i;
    auto raw = raws_.begin();
    std::string text;
    for (std::size_t i = start_; i < old.size(); ++i) {
        WebLink& link = old[i];
        if (raw != raws_.end() && raw->first == i) {
            // Read anew from the bytes as written, then the references decoded.
            text.clear();
            const std::string_view read = readAs(raw->second, text);
            // Here readAs gave the stored bytes themselves. They are copied because the decoding
            // below works in place, and raws_ must keep them as written for a possible second
            // pass.
            if (read.data() != text.data()) text.assign(read);
            text.resize(decodeCharacterReferences(text.data(), text.size()));
            ++raw;
        } else {
            text = link.url.getText();
        }
        URL resolved;
        resolved.parseurl(document_.getLinkBase(), text);
        link.url = std::move(resolved);
        if (links_.add(link)) moves_[i] = document_.links.size() - 1;
    }
    // The places kept change with the list.
    std::vector<std::pair<std::size_t, std::string>> kept;
    for (auto& [place, bytes] : raws_)
        if (moves_[place] != static_cast<std::size_t>(-1))
            kept.emplace_back(moves_[place], std::move(bytes));
    raws_ = std::move(kept);
}

void PageLinks::offer() {
    for (std::size_t i = start_; i < document_.links.size(); ++i)
        if (document_.links[i].url.isValid()) sink_.offer(document_, i);
}

void PageSink::oversizedTag(const WebDocument& document) {
    LogMsg(oversizedTagMessage, document.url.getString().c_str());
}

// Adds the link's target one level below this document, unless the collection has it already. A
// target known only from cite links becomes one to read when a followed link reaches it, but only
// while it is still unscanned.
void CollectionSink::offer(WebDocument& document, std::size_t place) {
    const WebLink& link = document.links[place];
    const bool followed = !isCheckOnlyKind(link.kind);
    WebDocument& stored = collection_.getDocument(link.url);
    if (stored.present) {
        emitTraceMessage(traceLibrary, traceModule, alreadyInCollectionText);
        // A followed link makes a document found only to be checked one to read.
        if (followed && stored.checkOnly && stored.state == WebDocument::Unscanned)
            stored.checkOnly = false;
        return;
    }
    // The referrer is the referring page's path: the outline groups a
    // page under the page one level up by comparing these texts.
    found_.url = link.url;
    found_.url.setRef("");
    found_.depth = document.depth + 1;
    found_.referrer = document.url.getPath();
    found_.checkOnly = !followed;
    collection_.addDocument(found_);
}

// Made once for a parser; each page starts them anew.
struct TagHandlers {
    // Every tag index gets a handler: base, meta and title their own, each other row a
    // LinkTagHandler. parseTag can therefore use byRow without a null check.
    explicit TagHandlers(ValueWork& scratch)
        : base(rows[baseRow].kind), meta(rows[metaRow].kind, scratch), title(rows[titleRow].kind) {
        linkRows.reserve(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const int row = static_cast<int>(i);
            if (row == baseRow) {
                byRow[i] = &base;
            } else if (row == metaRow) {
                byRow[i] = &meta;
            } else if (row == titleRow) {
                byRow[i] = &title;
            } else {
                byRow[i] = &linkRows.emplace_back(rows[i], scratch);
            }
        }
    }

    BaseTagHandler base;
    MetaTagHandler meta;
    TitleTagHandler title;
    std::vector<LinkTagHandler> linkRows;  // reserved: the pointers stay good
    std::array<TagHandler*, tagTableSize> byRow{};
};

// Lent to the visitor of one page after another. The handlers keep references to values, which
// must therefore be declared before them, and the object must stay where it was made.
struct TagWork {
    WebLink link;  // what each link is built in
    ValueWork values;
    TagHandlers handlers{values};
};

WebScanTagVisitor::WebScanTagVisitor(WebDocument& document, PageSink& sink)
    : own_(std::make_unique<TagWork>()),
      work_(*own_),
      document_(document),
      sink_(sink),
      page_(document, sink, work_.link) {
    for (TagHandler* handler : work_.handlers.byRow) handler->startPage(page_);
}

// The handlers outlive this visitor, but startPage ties them to its page_. Two visitors must not
// share one TagWork at the same time.
WebScanTagVisitor::WebScanTagVisitor(WebDocument& document, PageSink& sink, TagWork& work)
    : work_(work), document_(document), sink_(sink), page_(document, sink, work_.link) {
    for (TagHandler* handler : work_.handlers.byRow) handler->startPage(page_);
}

WebScanTagVisitor::~WebScanTagVisitor() = default;

void WebScanTagVisitor::parseTag(const char* name, char* attributes, int tagIndex) {
    traceEnter(traceLibrary, traceModule, "WebScanTagVisitor::parseTag", "$s", name);
    // Before the attributes are taken apart: the line needs the tag as read.
    long line = 0;
    if (tokenizer_ && tagIndex != baseRow && tagIndex != titleRow) line = tokenizer_->tagLine();
    parseTagAttributes(attributes);
    // A new a tag ends the text of the one before it.
    if (tagIndex == anchorRow && tokenizer_) tokenizer_->captureText();
    if (tagIndex >= 0 && static_cast<std::size_t>(tagIndex) < tagTableSize) {
        const std::size_t before = document_.links.size();
        TagHandler& handler = *work_.handlers.byRow[static_cast<std::size_t>(tagIndex)];
        handler.setLine(line);
        handler.handle(document_);
        // A base or a charset may have rebuilt the list, and the range of links still waiting for
        // their text has to move with it.
        if (!page_.moves().empty()) followMoves();
        if (tagIndex == anchorRow && tokenizer_) {
            // The links this tag added, up to but not including waitingTo_, wait for the text that
            // follows. Set after captureText, which may first hand over the text of the a tag
            // before, meant for the old range. A repeated link adds nothing and leaves the range
            // empty.
            waitingFrom_ = before;
            waitingTo_ = document_.links.size();
        }
    }
    traceExit(traceLibrary, traceModule, "");
}

// Example: the range is 5 up to 7, and the moves end with 4, -1, 5, so link 5 was dropped and link
// 6 now stands at 5. moved(5) gives 5; moved(7) lies past the end and gives the new size, 6. The
// range becomes 5 up to 6.
void WebScanTagVisitor::followMoves() {
    const std::vector<std::size_t>& moves = page_.moves();
    // The first link kept at or after an old place stands where the range now starts.
    auto moved = [&](std::size_t place) {
        for (std::size_t i = place; i < moves.size(); ++i)
            if (moves[i] != static_cast<std::size_t>(-1)) return moves[i];
        return document_.links.size();
    };
    waitingFrom_ = moved(waitingFrom_);
    waitingTo_ = std::max(waitingFrom_, moved(waitingTo_));
    // Cleared so that the next tag does not apply the same moves again.
    page_.clearMoves();
}

void WebScanTagVisitor::styleText(std::string_view css, bool inlineStyle, long line) {
    std::size_t counted = 0;
    scanCssLinks(css, inlineStyle, [&](const CssLink& link) {
        const std::string_view url = page_.readAs(link.url, converted_);
        if (inlineStyle) {
            // The tokenizer does not tell which tag the attribute stands on, so "*" is recorded.
            page_.add(url, styleAttributeKind, "*", "style", line);
            return;
        }
        // The line of the link itself: a style element spans many.
        line += static_cast<long>(std::count(css.begin() + static_cast<std::ptrdiff_t>(counted),
                                             css.begin() + static_cast<std::ptrdiff_t>(link.offset),
                                             '\n'));
        counted = link.offset;
        page_.add(url, styleElementKind, "style", link.import ? "@import" : "url", line);
    });
    if (!page_.moves().empty()) followMoves();
}

void WebScanTagVisitor::endPage() {
    page_.offer();
}

void WebScanTagVisitor::titleText(std::string_view text, bool cut) {
    if (cut && isTraceEnabled(traceLibrary, tokenizerModule, "l"))
        emitTraceMessage(traceLibrary, tokenizerModule, longTitleMessage, document_.url.getString());
    document_.title = text;
}

void WebScanTagVisitor::anchorName(std::string_view value) {
    if (value.empty()) return;
    // Bounds what a page full of ids can take up; the flag tells that the list is incomplete.
    if (document_.anchors.size() >= WebDocument::kMaxAnchors) {
        document_.anchorsTruncated = true;
        return;
    }
    std::string& id = document_.anchors.emplace_back(value);
    if (id.find('&') != std::string::npos)
        decodeCharacterReferences(id, ReferenceContext::Attribute);
}

void WebScanTagVisitor::oversizedTag() {
    sink_.oversizedTag(document_);
}

// Gives the text to all links the last a tag added, which may be several, as with href and
// bulletin-image. The range is then emptied, so that later text cannot replace it.
void WebScanTagVisitor::capturedText(std::string_view text) {
    if (waitingFrom_ == waitingTo_) return;
    std::string collapsed = collapseLinkText(text, linkTextMax);
    for (std::size_t i = waitingFrom_; i + 1 < waitingTo_; ++i) document_.links[i].text = collapsed;
    document_.links[waitingTo_ - 1].text = std::move(collapsed);
    waitingFrom_ = waitingTo_ = 0;
}

// Decodes the references, then makes each run of blanks and no-break spaces one space and drops
// those at both ends. maxCharacters counts UTF-8 characters, not bytes.
std::string collapseLinkText(std::string_view raw, std::size_t maxCharacters) {
    std::string text(raw);
    // Link text is text, not an attribute value: "&copy2024" decodes.
    const std::size_t size = decodeCharacterReferences(text.data(), std::strlen(text.c_str()),
                                                       ReferenceContext::Text);
    // Collapsed in place: the text written never overtakes the text read.
    std::size_t written = 0;
    std::size_t characters = 0;
    // A blank is only remembered and is written when another character follows, so the text never
    // ends in one.
    bool blank = false;
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const bool nbsp =
            c == 0xC2 && i + 1 < size && static_cast<unsigned char>(text[i + 1]) == 0xA0;
        if (isAsciiSpace(static_cast<char>(c)) || nbsp) {
            // Passes the second byte of the no-break space, which would otherwise be copied as a
            // stray continuation byte.
            if (nbsp) ++i;
            blank = written != 0;
            continue;
        }
        // A continuation byte belongs to the character before it.
        const bool starts = (c & 0xC0) != 0x80;
        // Testing the limit only at a character's first byte keeps each character whole. A waiting
        // blank counts too: with a limit of 5, "abcd ef" gives "abcd", since the blank would be
        // the fifth and leave no room for the "e".
        if (starts) {
            if (characters + (blank ? 1 : 0) >= maxCharacters) break;
            if (blank) {
                text[written++] = ' ';
                ++characters;
                blank = false;
            }
            ++characters;
        }
        text[written++] = static_cast<char>(c);
    }
    text.resize(written);
    return text;
}
