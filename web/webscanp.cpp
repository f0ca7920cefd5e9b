/*
 * Reads markup and fills a WebDocument with its links, base URL and meta pairs. The tokenizer
 * calls the visitor's parseTag, which splits the attributes into a per-thread table; the handler
 * for the tag's row then looks its values up there. Link handlers pass each link through the
 * page's duplicate index and then either store a new document in the scanner or, when parsing
 * ahead, note the link's position. Handlers and scratch objects stay with the parser and are
 * restarted for each page, so a parser reads one page at a time.
 */
#include "web/webscanp.h"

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

// These must equal the positions in rows: base is row 2, meta 15 and title 23. A row inserted
// above one of them shifts it, and another tag would then get its handler.
constexpr int anchorRow = 0;
constexpr int baseRow = 2;
constexpr int metaRow = 15;
constexpr int titleRow = 23;

// The initials of the dictionary names; nothing else starts a tag worth collecting.
const char* const initials = "ABEFHILMOSTU";

// The bytes of an attribute name, one look-up a byte: letters, digits, "-"
// and ".".
constexpr std::array<bool, 256> kNameBytes = [] {
    std::array<bool, 256> name{};
    for (int c = 0; c < 256; ++c)
        name[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '.';
    return name;
}();

// The cast matters where char is signed: a byte above 127 would otherwise be a negative index.
inline bool isNameByte(char c) {
    return kNameBytes[static_cast<unsigned char>(c)];
}

// Decodes the character references of a NUL-terminated attribute value in
// place, as a browser does.
void decodeInPlace(char* text) {
    // The terminator goes at the returned length, which cuts off what is left of the longer
    // undecoded text.
    text[decodeCharacterReferences(text, std::strlen(text))] = 0;
}

// One for each thread, like the tokenizer that feeds it: one tag at a time.
std::array<TagAttribute, attributeTableSize>& attributeTable() {
    // Its pointers lead into the buffer last given to parseTagAttributes, so they hold only until
    // that buffer changes or the next tag is split.
    thread_local std::array<TagAttribute, attributeTableSize> table{};
    return table;
}

// Serves every row but base, meta and title. One tag can yield several links, in the order of the
// row's attributes.
class LinkTagHandler : public TagHandler {
  public:
    LinkTagHandler(const TagTableRow& row, LinkScratch& scratch)
        : TagHandler(row.kind), row_(row), scratch_(scratch) {}
    void startPage(WebDocumentCollection* scanner, DocumentLinks& links) override {
        TagHandler::startPage(scanner, links);
        links_ = &links;
    }

    void handle(WebDocument& document) override {
        WebLink& link = scratch_.link;
        for (const char* attribute : row_.attributes) {
            // Rows with fewer attributes are padded with nulls.
            if (!attribute) break;
            const char* value = findAttribute(attribute);
            if (!value) continue;
            // In place: the scratch link's texts keep their storage from link to link.
            link.url.parseurl(document.getLinkBase(), value);
            link.kind = kind_;
            link.line = static_cast<int32_t>(line_);
            link.tag = row_.tag;
            link.attribute = attribute;
            // Added before the validity check, so an invalid link is still listed in the document,
            // but it is never offered to the scanner.
            const bool first = links_->add(link);
            if (!link.url.isValid()) {
                emitTraceMessage(traceLibrary, traceModule, foundInvalidLinkText, link.kind,
                                 link.url.getText(), link.url.getError());
                continue;
            }
            // getString builds a text: only when the line is written.
            if (isTraceEnabled(traceLibrary, traceModule, "l"))
                emitTraceMessage(traceLibrary, traceModule, foundLinkText, link.kind,
                                 link.url.getText(), link.url.getString());
            // Parsing ahead runs with a null scanner. A new link leaves here, and a repeated one
            // is stopped by the test of first below before scanner_ is used.
            if (first && scratch_.offered) {
                // Read ahead: the crawl offers it later, in this order.
                scratch_.offered->push_back(static_cast<std::uint32_t>(document.links.size() - 1));
                continue;
            }
            // A repeated link was stored (or found stored) at its first sight.
            if (!first || scanner_->contains(link.url)) {
                emitTraceMessage(traceLibrary, traceModule, alreadyInCollectionText);
                continue;
            }
            // The referrer is the referring page's path: the outline groups a
            // page under the page one level up by comparing these texts.
            WebDocument& found = scratch_.found;
            found.url = link.url;
            // Only the document's copy loses the fragment; the link kept in document.links is
            // untouched.
            found.url.setRef("");
            found.depth = document.depth + 1;
            found.referrer = document.url.getPath();
            scanner_->addDocument(found);
        }
    }

  private:
    const TagTableRow& row_;
    DocumentLinks* links_ = nullptr;
    LinkScratch& scratch_;
};

// The base URL is parsed on its own, never resolved; it is used only when valid.
class BaseTagHandler : public TagHandler {
  public:
    using TagHandler::TagHandler;
    // Links met earlier are already resolved and keep their URLs. A later base tag with an href
    // replaces this one, valid or not.
    void handle(WebDocument& document) override {
        if (const char* href = findAttribute("href")) document.baseURL = URL(href);
    }
};

// Meta pairs are kept up to metaMax bytes a document, so a page of endless
// meta tags cannot fill memory; a pair past the bound is dropped whole.
class MetaTagHandler : public TagHandler {
  public:
    using TagHandler::TagHandler;
    void startPage(WebDocumentCollection* scanner, DocumentLinks& links) override {
        TagHandler::startPage(scanner, links);
        // The handler outlives the page, so the count of the last page must not carry over.
        used_ = 0;
        counted_ = false;
        full_ = false;
    }
    void handle(WebDocument& document) override {
        const char* name = findAttribute("name");
        const char* content = findAttribute("content");
        if (!name || !content) return;
        // Pairs the document held before this parse count towards the bound too. They are summed
        // at the first complete meta tag, since startPage is not given the document.
        if (!counted_) {
            for (const auto& [n, c] : document.meta) used_ += n.size() + c.size();
            counted_ = true;
        }
        const std::size_t size = std::strlen(name) + std::strlen(content);
        // Compared with the room left, which the min keeps from wrapping below zero. With 65000
        // bytes used, 536 are left: a pair of 600 is dropped, yet a later one of 100 still fits.
        if (size > metaMax - std::min(used_, metaMax)) {
            if (!full_ && isTraceEnabled(traceLibrary, traceModule, "l"))
                emitTraceMessage(traceLibrary, traceModule, metaFullText, document.url.getString());
            // Silences further trace lines for this page; it does not stop smaller pairs from
            // being kept.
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
    // Gives the title row an object, since parseTag calls the handler of any valid row without a
    // null test.
    void handle(WebDocument&) override {}
};

}  // namespace

const std::array<TagTableRow, tagTableSize>& tagTable() {
    return rows;
}

WebScanParser::WebScanParser() {
    for (std::size_t i = 0; i < rows.size(); ++i)
        dictionary_.emplace(rows[i].tag, static_cast<int>(i));
    // Both cases are marked because markup may write a tag either way. A new row whose tag starts
    // with another letter needs that letter in initials as well.
    for (const char* p = initials; *p; ++p) {
        initialFilter_[static_cast<unsigned char>(*p)] = true;
        initialFilter_[static_cast<unsigned char>(lowerAsciiChar(*p))] = true;
    }
}

// Shared by parse and parseAhead. The tokenizer and visitor are made for one page, while the
// buffers and scratch are reused.
WebScanParser::Read WebScanParser::readPage(WebDocument& document, WebDocumentCollection* scanner,
                                            std::istream& stream, long limit, bool quiet) {
    MarkupTokenizer tokenizer(&document, dictionary_, initialFilter_, stream, limit,
                              &tokenizerBuffers_);
    tokenizer.setRecordAnchors(true);
    tokenizer.setQuiet(quiet);
    {
        auto visitor = makeSharedRef<WebScanTagVisitor>(document, scanner, scratch_);
        visitor->setTokenizer(&tokenizer);
        tokenizer.setVisitor(visitor);
        tokenizer.readMarkup();
        // The visitor goes while the tokenizer it asks is still there.
        tokenizer.setVisitor({});
    }
    return {tokenizer.stoppedByOversizedTag(), tokenizer.bytesRead()};
}

void WebScanParser::parse(WebDocument& document, WebDocumentCollection& scanner,
                          std::istream& stream, long limit) {
    readPage(document, &scanner, stream, limit, false);
}

// True only when no oversized tag stopped the reading and the host cache bar was not wanted. The
// bar covers the whole read; offered and consumed are filled in either case.
bool WebScanParser::parseAhead(WebDocument& page, std::istream& stream, long limit,
                               std::vector<std::uint32_t>& offered, long& consumed) {
    URL::HostCacheBar bar;
    offered.clear();
    scratch_.offered = &offered;
    const Read read = readPage(page, nullptr, stream, limit, true);
    // The pointer is what switches the link handlers to reading ahead; left set, a later parse
    // would write to the caller's vector instead of storing documents.
    scratch_.offered = nullptr;
    consumed = read.consumed;
    return !read.oversized && !bar.wanted();
}

// The stream reads the caller's bytes, and the limit is their full count.
void parseMarkupBuffer(MarkupParser& parser, WebDocument& document, WebDocumentCollection& scanner,
                       std::string_view body) {
    MemoryInputStream in(body);
    parser.parse(document, scanner, in, static_cast<long>(body.size()));
}

// Splits the text in place by writing NULs over delimiters, so p must be writable and
// NUL-terminated. For href="a.html" async the table gets href with a.html, then async with an
// empty value, and the result is 2.
std::size_t parseTagAttributes(char* p) {
    auto& table = attributeTable();
    std::size_t count = 0;
    auto store = [&](char* name, char* nameEnd, char* value) {
        table[count++] = {name, value, false, static_cast<std::size_t>(nameEnd - name)};
    };
    // The last slot is kept for the null row that ends the table; attributes beyond that are
    // ignored.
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
        // The name ends at any byte outside the set: data_x=1 gives data with an empty value, then
        // x with 1.
        if (after != '=') {
            // Allows blanks before the equals sign. If none follows, p already stands at the next
            // name and this one is stored as bare.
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
            // Only the same quote closes the value, so an apostrophe inside double quotes is kept.
            char* close = std::strchr(p, quote);
            p = close ? close : p + std::strlen(p);
            store(name, nameEnd, value);
            if (*p == 0) break;  // no closing quote: the value runs to the end
            *p++ = 0;
        } else {
            // Only white space ends an unquoted value, so slashes and equals signs in a URL stay
            // in it.
            char* value = p;
            while (*p && !isAsciiSpace(*p)) ++p;
            store(name, nameEnd, value);
            if (*p == 0) break;
            *p++ = 0;
        }
    }
    table[count] = {nullptr, nullptr, false, 0};
    return count;
}

const TagAttribute* tagAttributes() {
    return attributeTable().data();
}

// Reads the tag last split on this thread. The first of repeated attributes wins; an absent one
// gives null, one without a value an empty string. Values are decoded only when asked for.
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

// Indexes the links the document already has, so parsing into it again adds no repeats. Places are
// counted from 1, as 0 marks an empty slot.
DocumentLinks::DocumentLinks(WebDocument& document) : document_(document) {
    for (std::size_t i = 0; i < document.links.size(); ++i) {
        const WebLink& link = document.links[i];
        const std::size_t hash = hashOf(link, text_);
        if (!holds(hash, link))
            insert(static_cast<std::uint32_t>(hash), static_cast<std::uint32_t>(i + 1));
    }
}

bool DocumentLinks::add(const WebLink& link) {
    // hashOf also leaves the link's URL text in text_, which holds compares with, so it must run
    // first.
    const std::size_t hash = hashOf(link, text_);
    if (holds(hash, link)) return false;
    document_.links.push_back(link);
    insert(static_cast<std::uint32_t>(hash), static_cast<std::uint32_t>(document_.links.size()));
    return true;
}

// Keeps the table at most half full. It starts with 128 slots, and the 65th entry doubles it to
// 256. Sizes stay powers of two for the mask, and entries move by their stored hashes without
// rebuilding a URL.
void DocumentLinks::insert(std::uint32_t hash, std::uint32_t where) {
    if ((used_ + 1) * 2 > slots_.size()) {
        std::vector<Slot> old(std::max<std::size_t>(128, slots_.size() * 2));
        old.swap(slots_);
        for (const Slot& slot : old)
            if (slot.place) place(slot.hash, slot.place);
    }
    place(hash, where);
    ++used_;
}

// Linear probing: the loop ends only because insert always leaves empty slots.
void DocumentLinks::place(std::uint32_t hash, std::uint32_t where) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash & mask;
    while (slots_[i].place) i = (i + 1) & mask;
    slots_[i] = {hash, where};
}

std::size_t DocumentLinks::hashOf(const WebLink& link, std::string& text) {
    text.clear();
    link.url.appendString(text);
    const std::size_t h = TextViewHash{}(text);
    // Kind and validity are mixed in because links differing in either count as different, even
    // with equal URL text.
    return h ^ (static_cast<std::size_t>(link.kind) * 0x9e3779b97f4a7c15ull) ^
           static_cast<std::size_t>(link.url.isValid());
}

// Expects the link's URL text in text_. The cheap tests of hash, kind and validity come first, so
// a stored URL is written out only for a likely match.
bool DocumentLinks::holds(std::size_t fullHash, const WebLink& link) {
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

// Made once for a parser; each page starts them anew.
struct TagHandlers {
    explicit TagHandlers(LinkScratch& scratch)
        : base(rows[baseRow].kind), meta(rows[metaRow].kind), title(rows[titleRow].kind) {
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

// Defined here, where TagHandlers is complete, because destroying the owned handlers needs the
// full type.
LinkScratch::LinkScratch() = default;
LinkScratch::~LinkScratch() = default;

namespace {
// Built at the first page and then kept. The link handlers hold a reference to scratch, so it must
// stay where it is.
TagHandlers& handlersOf(LinkScratch& scratch) {
    if (!scratch.handlers) scratch.handlers = std::make_unique<TagHandlers>(scratch);
    return *scratch.handlers;
}
}  // namespace

WebScanTagVisitor::WebScanTagVisitor(WebDocument& document, WebDocumentCollection* scanner,
                                     LinkScratch& scratch)
    : document_(document), links_(document), handlers_(handlersOf(scratch)) {
    // The handlers still point to the previous page's index, so each must be restarted before any
    // tag arrives.
    for (TagHandler* handler : handlers_.byRow) handler->startPage(scanner, links_);
}

WebScanTagVisitor::~WebScanTagVisitor() = default;

void WebScanTagVisitor::parseTag(const char* name, char* attributes, int tagIndex) {
    traceEnter(traceLibrary, traceModule, "WebScanTagVisitor::parseTag", "$s", name);
    // Before the attributes are taken apart: the line needs the tag as read.
    long line = 0;
    if (tokenizer_ && tagIndex != baseRow && tagIndex != metaRow && tagIndex != titleRow)
        line = tokenizer_->tagLine();
    parseTagAttributes(attributes);
    // A new a tag ends the text of the one before it.
    if (tagIndex == anchorRow && tokenizer_) tokenizer_->captureText();
    if (tagIndex >= 0 && static_cast<std::size_t>(tagIndex) < tagTableSize) {
        // An a tag can add two links, or none when they are repeats, so its links are found by the
        // list's size before and after.
        const std::size_t before = document_.links.size();
        TagHandler& handler = *handlers_.byRow[static_cast<std::size_t>(tagIndex)];
        handler.setLine(line);
        handler.handle(document_);
        if (tagIndex == anchorRow && tokenizer_) {
            waitingFrom_ = before;
            waitingTo_ = document_.links.size();
        }
    }
    traceExit(traceLibrary, traceModule, "");
}

void WebScanTagVisitor::capturedText(std::string_view text) {
    // An empty range means that no anchor is waiting or that the last one added no link; the text
    // is then dropped.
    if (waitingFrom_ == waitingTo_) return;
    std::string collapsed = collapseLinkText(text, linkTextMax);
    // All but the last link get a copy and the last takes the string itself. Clearing the range
    // keeps later text from overwriting them.
    for (std::size_t i = waitingFrom_; i + 1 < waitingTo_; ++i) document_.links[i].text = collapsed;
    document_.links[waitingTo_ - 1].text = std::move(collapsed);
    waitingFrom_ = waitingTo_ = 0;
}

// Trims the text, turns each run of blanks into one space and counts UTF-8 characters, not bytes.
// "  Read   more " becomes "Read more"; with a limit of 5 it becomes "Read", as the space and the
// m would make 6.
std::string collapseLinkText(std::string_view raw, std::size_t maxCharacters) {
    std::string text(raw);
    const std::size_t size = decodeCharacterReferences(text.data(), std::strlen(text.c_str()));
    // Collapsed in place: the text written never overtakes the text read.
    std::size_t written = 0;
    std::size_t characters = 0;
    bool blank = false;
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const bool nbsp =
            c == 0xC2 && i + 1 < size && static_cast<unsigned char>(text[i + 1]) == 0xA0;
        if (isAsciiSpace(static_cast<char>(c)) || nbsp) {
            if (nbsp) ++i;
            // The space is only noted here and written before the next character, so none appears
            // at the start or the end.
            blank = written != 0;
            continue;
        }
        // A continuation byte belongs to the character before it.
        const bool starts = (c & 0xC0) != 0x80;
        // The limit is tested only at the first byte of a character, so a multi-byte character is
        // never cut in half.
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
