#include "web/webscanp.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "support/message.h"
#include "support/text.h"
#include "support/trace.h"
#include "web/webdoc.h"
#include "web/webdoccoll.h"

namespace {

const char* const traceLibrary = "weblib";
const char* const traceModule = "webscanp";

const char* const foundLinkText = "Found $ link '$' -> URL '$'";
const char* const alreadyInCollectionText = "URL already appears in collection.";
const char* const foundInvalidLinkText = "Found $ link '$' NOT VALID ($)";
const char* const metaFullText = "Meta data of $ in excess of 64 k - not keeping the rest";

// Bytes of meta names and contents kept per document.
constexpr std::size_t metaMax = 65536;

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
    {"img", {"src", "x-altsrc", "lowsrc", "dynsrc", "usemap"}, 6},
    {"input", {"src"}, 11},
    {"layer", {"src"}, 12},
    {"li", {"src"}, 13},
    {"link", {"href"}, 2},
    {"meta", {"name", "content"}, 22},
    {"object", {"codebase", "usemap"}, 22},
    {"script", {"src"}, 14},
    {"snd", {"src"}, 15},
    {"table", {"background"}, 16},
    {"td", {"background"}, 17},
    {"th", {"background"}, 18},
    {"tr", {"background"}, 19},
    {"title", {}, 20},
    {"ul", {"src"}, 21},
}};

constexpr int baseRow = 2;
constexpr int metaRow = 15;
constexpr int titleRow = 23;

// The initials of the dictionary names; nothing else starts a tag worth collecting.
const char* const initials = "ABEFHILMOSTU";

inline bool isWhite(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
inline bool isNameByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.';
}

bool equalsIgnoreCase(const char* a, std::string_view b) {
    std::size_t i = 0;
    for (; i < b.size(); ++i) {
        if (a[i] == 0 || lowerAsciiChar(a[i]) != lowerAsciiChar(b[i])) return false;
    }
    return a[i] == 0;
}

// What browsers take numeric references 0x80 to 0x9F for: Windows-1252.
const char16_t windows1252[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                  0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// The named references that turn up in URLs and short texts.
struct NamedReference {
    std::string_view name;  // with its ";"
    std::string_view text;  // UTF-8
};
const NamedReference namedReferences[] = {
    {"amp;", "&"}, {"AMP;", "&"},   {"lt;", "<"},    {"LT;", "<"},   {"gt;", ">"},
    {"GT;", ">"},  {"quot;", "\""}, {"QUOT;", "\""}, {"apos;", "'"}, {"nbsp;", "\xC2\xA0"},
};

std::size_t putUtf8(char* out, uint32_t c) {
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

// The reference at text (which starts with "&"): its length, with the
// decoded bytes in out and their count in outLength; 0 when the text is no
// complete reference this decoder knows. Every reference is longer than its
// decoding, so the caller can decode in place.
std::size_t readReference(const char* text, char* out, std::size_t& outLength) {
    if (text[1] == '#') {
        const bool hex = text[2] == 'x' || text[2] == 'X';
        std::size_t i = hex ? 3 : 2;
        const std::size_t first = i;
        uint32_t value = 0;
        for (;; ++i) {
            const int digit = hex ? hexDigitValue(text[i])
                                  : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
            if (digit < 0) break;
            // Held just past the last code point however many digits follow.
            value = std::min<uint32_t>(value * (hex ? 16 : 10) + static_cast<uint32_t>(digit),
                                       0x110000);
        }
        if (i == first || text[i] != ';') return 0;
        if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            value = 0xFFFD;
        else if (value >= 0x80 && value <= 0x9F)
            value = windows1252[value - 0x80];
        outLength = putUtf8(out, value);
        return i + 1;
    }
    for (const NamedReference& r : namedReferences) {
        if (std::strncmp(text + 1, r.name.data(), r.name.size()) == 0) {
            std::memcpy(out, r.text.data(), r.text.size());
            outLength = r.text.size();
            return r.name.size() + 1;
        }
    }
    return 0;
}

// Decodes the character references of an attribute value in place, as a
// browser does; unknown or unterminated ones stay as written.
void decodeCharacterReferences(char* text) {
    char* in = std::strchr(text, '&');
    if (!in) return;
    char* out = in;
    while (*in) {
        char decoded[4];
        std::size_t length = 0;
        if (*in == '&') {
            if (std::size_t used = readReference(in, decoded, length)) {
                std::memcpy(out, decoded, length);
                out += length;
                in += used;
                continue;
            }
        }
        *out++ = *in++;
    }
    *out = 0;
}

// Process-wide, like the tokenizer that feeds it: one tag at a time.
std::array<TagAttribute, attributeTableSize>& attributeTable() {
    static std::array<TagAttribute, attributeTableSize> table{};
    return table;
}

class LinkTagHandler : public TagHandler {
  public:
    LinkTagHandler(WebDocumentCollection& scanner, const TagTableRow& row, DocumentLinks& links)
        : TagHandler(scanner, row.kind), row_(row), links_(links) {}

    void handle(WebDocument& document) override {
        for (const char* attribute : row_.attributes) {
            if (!attribute) break;
            const char* value = findAttribute(attribute);
            if (!value) continue;
            link_.url = URL(document.getLinkBase(), value);
            link_.line = static_cast<int32_t>(line_);
            link_.tag = row_.tag;
            link_.attribute = attribute;
            const bool first = links_.add(link_);
            if (!link_.url.isValid()) {
                emitTraceMessage(traceLibrary, traceModule, foundInvalidLinkText, link_.kind,
                                 link_.url.getText(), link_.url.getError());
                continue;
            }
            // getString builds a text: only when the line is written.
            if (isTraceEnabled(traceLibrary, traceModule, "l"))
                emitTraceMessage(traceLibrary, traceModule, foundLinkText, link_.kind,
                                 link_.url.getText(), link_.url.getString());
            // A repeated link was stored (or found stored) at its first sight.
            if (!first || scanner_.contains(link_.url)) {
                emitTraceMessage(traceLibrary, traceModule, alreadyInCollectionText);
                continue;
            }
            // The referrer is the referring page's path: the outline groups a
            // page under the page one level up by comparing these texts.
            scanner_.addDocument(
                WebDocument(link_.url, document.depth + 1, document.url.getPath()));
        }
    }

  private:
    const TagTableRow& row_;
    DocumentLinks& links_;
};

// The base URL is parsed on its own, never resolved; it is used only when valid.
class BaseTagHandler : public TagHandler {
  public:
    using TagHandler::TagHandler;
    void handle(WebDocument& document) override {
        if (const char* href = findAttribute("href")) document.baseURL = URL(href);
    }
};

// Meta pairs are kept up to metaMax bytes a document, so a page of endless
// meta tags cannot fill memory; a pair past the bound is dropped whole.
class MetaTagHandler : public TagHandler {
  public:
    using TagHandler::TagHandler;
    void handle(WebDocument& document) override {
        const char* name = findAttribute("name");
        const char* content = findAttribute("content");
        if (!name || !content) return;
        if (!counted_) {
            for (const auto& [n, c] : document.meta) used_ += n.size() + c.size();
            counted_ = true;
        }
        const std::size_t size = std::strlen(name) + std::strlen(content);
        if (size > metaMax - std::min(used_, metaMax)) {
            if (!full_ && isTraceEnabled(traceLibrary, traceModule, "l"))
                emitTraceMessage(traceLibrary, traceModule, metaFullText, document.url.getString());
            full_ = true;
            return;
        }
        used_ += size;
        document.setMeta(name, content);
    }

  private:
    std::size_t used_ = 0;
    bool counted_ = false;
    bool full_ = false;
};

// The tokenizer captures the title itself.
class TitleTagHandler : public TagHandler {
  public:
    using TagHandler::TagHandler;
    void handle(WebDocument&) override {}
};

}  // namespace

const std::array<TagTableRow, tagTableSize>& tagTable() {
    return rows;
}

WebScanParser::WebScanParser() {
    for (std::size_t i = 0; i < rows.size(); ++i)
        dictionary_.emplace(rows[i].tag, static_cast<int>(i));
    for (const char* p = initials; *p; ++p) {
        initialFilter_[static_cast<unsigned char>(*p)] = true;
        initialFilter_[static_cast<unsigned char>(lowerAsciiChar(*p))] = true;
    }
}

void WebScanParser::parse(WebDocument& document, WebDocumentCollection& scanner,
                          std::istream& stream, long limit) {
    MarkupTokenizer tokenizer(&document, dictionary_, initialFilter_, stream, limit);
    tokenizer.setRecordAnchors(true);
    auto visitor = makeSharedRef<WebScanTagVisitor>(document, scanner);
    visitor->setTokenizer(&tokenizer);
    tokenizer.setVisitor(visitor);
    tokenizer.readMarkup();
}

void parseMarkupBuffer(MarkupParser& parser, WebDocument& document, WebDocumentCollection& scanner,
                       std::string_view body) {
    MemoryInputStream in(body);
    parser.parse(document, scanner, in, static_cast<long>(body.size()));
}

std::size_t parseTagAttributes(char* p) {
    auto& table = attributeTable();
    std::size_t count = 0;
    auto store = [&](char* name, char* value) { table[count++] = {name, value, false}; };
    while (count < attributeTableSize - 1) {
        while (isWhite(*p)) ++p;
        if (*p == 0) break;

        char* name = p;
        while (isNameByte(*p)) ++p;
        char* nameEnd = p;
        char after = *p;
        if (after == 0) {
            // A bare name at the end: an attribute with an empty value.
            store(name, nameEnd);
            break;
        }
        *p++ = 0;
        if (after != '=') {
            if (isWhite(after)) {
                while (isWhite(*p)) ++p;
                if (*p == '=') after = *p++;
            }
            if (after != '=') {
                // A name without "=" (async, download, ismap) has an empty
                // value; a stray byte that starts no name is passed over.
                if (*name) store(name, nameEnd);
                continue;
            }
        }
        while (isWhite(*p)) ++p;
        if (*p == 0) break;

        if (*p == '"' || *p == '\'') {
            char quote = *p++;
            char* value = p;
            while (*p && *p != quote) ++p;
            store(name, value);
            if (*p == 0) break;  // no closing quote: the value runs to the end
            *p++ = 0;
        } else {
            char* value = p;
            while (*p && !isWhite(*p)) ++p;
            store(name, value);
            if (*p == 0) break;
            *p++ = 0;
        }
    }
    table[count] = {nullptr, nullptr, false};
    return count;
}

const TagAttribute* tagAttributes() {
    return attributeTable().data();
}

const char* findAttribute(std::string_view name) {
    for (TagAttribute* a = attributeTable().data(); a->name; ++a) {
        if (!equalsIgnoreCase(a->name, name)) continue;
        // Once per value: decoding "&amp;amp;" twice would give "&".
        if (!a->decoded) {
            decodeCharacterReferences(a->value);
            a->decoded = true;
        }
        return a->value;
    }
    return nullptr;
}

DocumentLinks::DocumentLinks(WebDocument& document) : document_(document) {
    for (const WebLink& link : document.links) seen_.insert(&link);
}

bool DocumentLinks::add(const WebLink& link) {
    if (seen_.find(&link) != seen_.end()) return false;
    document_.links.push_back(link);
    seen_.insert(&document_.links.back());
    return true;
}

std::size_t DocumentLinks::Hash::operator()(const WebLink* link) const {
    std::size_t h = std::hash<std::string>{}(link->url.getString());
    return h ^ (static_cast<std::size_t>(link->kind) * 0x9e3779b97f4a7c15ull) ^
           static_cast<std::size_t>(link->url.isValid());
}

bool DocumentLinks::Same::operator()(const WebLink* a, const WebLink* b) const {
    return a->kind == b->kind && a->url.isValid() == b->url.isValid() &&
           a->url.getString() == b->url.getString();
}

TagHandler::TagHandler(WebDocumentCollection& scanner, int kind)
    : scanner_(scanner), link_(URL(), kind) {}

WebScanTagVisitor::WebScanTagVisitor(WebDocument& document, WebDocumentCollection& scanner)
    : document_(document), scanner_(scanner), links_(document) {
    handlers_.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        int row = static_cast<int>(i);
        if (row == baseRow) {
            handlers_.push_back(std::make_unique<BaseTagHandler>(scanner, rows[i].kind));
        } else if (row == metaRow) {
            handlers_.push_back(std::make_unique<MetaTagHandler>(scanner, rows[i].kind));
        } else if (row == titleRow) {
            handlers_.push_back(std::make_unique<TitleTagHandler>(scanner, rows[i].kind));
        } else {
            handlers_.push_back(std::make_unique<LinkTagHandler>(scanner, rows[i], links_));
        }
    }
}

WebScanTagVisitor::~WebScanTagVisitor() = default;

void WebScanTagVisitor::parseTag(const char* name, char* attributes, int tagIndex) {
    traceEnter(traceLibrary, traceModule, "WebScanTagVisitor::parseTag", "$s", name);
    // Before the attributes are taken apart: the line needs the tag as read.
    if (tokenizer_ && tagIndex != baseRow && tagIndex != metaRow && tagIndex != titleRow)
        line_ = tokenizer_->tagLine();
    parseTagAttributes(attributes);
    constexpr int anchorRow = 0;
    // A new a tag ends the text of the one before it.
    if (tagIndex == anchorRow && tokenizer_) tokenizer_->captureText();
    if (tagIndex >= 0 && static_cast<std::size_t>(tagIndex) < handlers_.size()) {
        const std::size_t before = document_.links.size();
        TagHandler& handler = *handlers_[static_cast<std::size_t>(tagIndex)];
        handler.setLine(line_);
        handler.handle(document_);
        if (tagIndex == anchorRow && tokenizer_) {
            waitingForText_.clear();
            auto it = document_.links.end();
            for (std::size_t n = document_.links.size(); n > before; --n)
                waitingForText_.push_back(--it);
        }
    }
    traceExit(traceLibrary, traceModule, "");
}

void WebScanTagVisitor::capturedText(std::string_view text) {
    if (waitingForText_.empty()) return;
    const std::string collapsed = collapseLinkText(text, linkTextMax);
    for (LinkList::iterator link : waitingForText_) link->text = collapsed;
    waitingForText_.clear();
}

std::string collapseLinkText(std::string_view raw, std::size_t maxCharacters) {
    std::string decoded(raw);
    decodeCharacterReferences(decoded.data());
    decoded.resize(std::strlen(decoded.c_str()));
    std::string out;
    std::size_t characters = 0;
    bool blank = false;
    for (std::size_t i = 0; i < decoded.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(decoded[i]);
        const bool nbsp = c == 0xC2 && i + 1 < decoded.size() &&
                          static_cast<unsigned char>(decoded[i + 1]) == 0xA0;
        if (isWhite(static_cast<char>(c)) || nbsp) {
            if (nbsp) ++i;
            blank = !out.empty();
            continue;
        }
        // A continuation byte belongs to the character before it.
        const bool starts = (c & 0xC0) != 0x80;
        if (starts) {
            if (characters + (blank ? 1 : 0) >= maxCharacters) break;
            if (blank) {
                out += ' ';
                ++characters;
                blank = false;
            }
            ++characters;
        }
        out += static_cast<char>(c);
    }
    return out;
}
