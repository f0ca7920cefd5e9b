// Link extraction: the tag dictionary and initial filter the tokenizer works
// with, the attribute parser, and one handler per dictionary row that turns
// link attributes into WebLinks and new documents one level deeper. The
// tokenizer (html/mtoken.h) knows no record: the tag visitor here decides what
// of a page goes into its WebDocument, and a PageSink what becomes of its
// links (new records in a collection, or places noted for later).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "html/mtoken.h"
#include "url/url.h"
#include "store/webdoc.h"
#include "store/weblink.h"

class WebDocument;
class WebDocumentCollection;

class MarkupParser {
  public:
    // Parses one document read from stream (at most limit bytes), storing
    // what it finds into document and the new documents into scanner.
    virtual void parse(WebDocument& document, WebDocumentCollection& scanner, std::istream& stream,
                       long limit) = 0;
    virtual ~MarkupParser() = default;
};

// One row of the tag table: the row number is the tag index.
struct TagTableRow {
    const char* tag;
    std::array<const char*, 6> attributes;  // looked at in this order; null ends
    int kind;                               // link kind of every link of the tag
};
inline constexpr std::size_t tagTableSize = 31;
const std::array<TagTableRow, tagTableSize>& tagTable();

// Link kinds of no tag row of their own.
inline constexpr int styleElementKind = 30;    // url() and @import of a style element
inline constexpr int styleAttributeKind = 31;  // url() of a style attribute (tag "*")
inline constexpr int refreshKind = 32;         // the URL of a meta refresh
inline constexpr int cssFileKind = 33;         // url() and @import of a fetched style sheet
// Links that are checked, not followed (blockquote and q cite): the document
// they name is retrieved, but its body is not read for links.
bool isCheckOnlyKind(int kind);

// The encoding an encoding label names, as browsers map labels: the
// Windows-1252 labels (ISO-8859-1, ASCII, latin1, ...) and the UTF-8 ones;
// any other non-empty label is Other. A meta tag's UTF-16 is read as UTF-8.
TextEncoding encodingOfLabel(std::string_view label, bool fromMeta);
// The charset a Content-Type value or a meta content names (empty: none),
// found as browsers find it in a meta tag's content.
std::string_view charsetOfContent(std::string_view content);
// Of an answer's Content-Type header value; Unknown when it names no charset.
TextEncoding encodingOfContentType(std::string_view value);
// A Windows-1252 text as UTF-8, appended to out.
void appendWindows1252AsUtf8(std::string& out, std::string_view text);
// The URL a meta refresh's content names, read as browsers read it; false
// when the content is no refresh or names no URL (a refresh of the page).
bool refreshURLOf(std::string_view content, std::string_view& url);
// Calls found(url) for each candidate of a srcset value that browsers keep
// (comma-separated, a URL and then its descriptors; a candidate with a bad
// descriptor is dropped).
void forEachSrcsetURL(std::string_view srcset, const std::function<void(std::string_view)>& found);

// Where a page's parse hands what it found beyond the record it fills: the
// valid links, once the page is done, and the stop of an oversized tag. The
// crawl's sink is CollectionSink; a page read off the crawl thread has one
// that only notes the links, for the crawl to offer later.
class PageSink {
  public:
    virtual ~PageSink() = default;
    // Each valid link the page added, in order, when the page is done: place
    // is its index in document.links.
    virtual void offer(WebDocument& document, std::size_t place) = 0;
    // An oversized tag stopped the page, at once; logged by default.
    virtual void oversizedTag(const WebDocument& document);
};

// The crawl's sink: a link to a URL the collection lacks becomes a new
// record one level deeper, referred to by the page's path; a followed link
// to a record found only to be checked makes it one to read.
class CollectionSink : public PageSink {
  public:
    explicit CollectionSink(WebDocumentCollection& collection) : collection_(collection) {}
    void offer(WebDocument& document, std::size_t place) override;

  private:
    WebDocumentCollection& collection_;
    WebDocument found_{URL(), 0};  // each new record is built here, its texts kept
};

// The tag visitor's working storage (the link handlers and the texts they
// read values into), which a parser keeps from page to page, so that a page
// makes no handlers. Defined in webscanp.cpp.
struct TagWork;

class WebScanParser : public MarkupParser {
  public:
    WebScanParser();
    ~WebScanParser() override;
    // read() with a CollectionSink over scanner.
    void parse(WebDocument& document, WebDocumentCollection& scanner, std::istream& stream,
               long limit) override;
    // Tokenizes one page from stream (at most limit bytes) into document: its
    // title, anchors, meta pairs, base, encoding and links; the valid links
    // go to sink when the page is done. Whether an oversized tag stopped it,
    // and what it took from stream.
    struct Read {
        bool oversized;
        long consumed;
    };
    Read read(WebDocument& document, PageSink& sink, std::istream& stream, long limit);

    const TagDictionary& dictionary() const { return dictionary_; }
    const InitialFilter& initialFilter() const { return initialFilter_; }

  private:
    TagDictionary dictionary_;
    InitialFilter initialFilter_{};
    std::unique_ptr<TagWork> work_;
    MarkupTokenizer::Buffers tokenizerBuffers_;
};

// A link's text as a report shows it: character references decoded, runs of
// white space one blank, no blank at either end, at most maxCharacters UTF-8
// characters.
std::string collapseLinkText(std::string_view raw, std::size_t maxCharacters);

// Parses a body held in memory; a convenience for callers and benchmarks.
void parseMarkupBuffer(MarkupParser& parser, WebDocument& document, WebDocumentCollection& scanner,
                       std::string_view body);

// The process-wide attribute table: name/value pairs pointing into the tag
// text being handled, ended by an entry whose name is null (an empty name is
// a real entry). Rebuilt for every tag; valid only while that tag is handled.
// Values are held as written until findAttribute decodes them.
struct TagAttribute {
    const char* name;
    char* value;
    bool decoded;            // character references of value are decoded
    std::size_t nameLength;  // of name, so look-ups need no strlen
};
inline constexpr std::size_t attributeTableSize = 1024;  // 1023 attributes + end

// Parses text (writing zero bytes into it) into the attribute table and
// returns the number of attributes stored.
std::size_t parseTagAttributes(char* text);
const TagAttribute* tagAttributes();
// Value of the first entry named name (ASCII case ignored), or null. The
// value's character references are decoded in place on the first look-up.
const char* findAttribute(std::string_view name);
// The same for a URL attribute of a page in encoding: in Windows-1252 its
// bytes are read as that encoding (into converted) before the references
// are decoded, as a browser reads the page. raw, when given, gets the value
// as written when it holds a byte above 0x7F (and is cleared otherwise).
// False when there is no such attribute.
bool findURLAttribute(std::string_view name, TextEncoding encoding, std::string& converted,
                      std::string_view& value, std::string* raw = nullptr);

// The (URL, kind) pairs of a document's link list, so that a page that
// repeats a link stores and follows it once, where it first appears. URLs
// count as the same when their full string forms (ref included) are.
class DocumentLinks {
  public:
    // Knows the links the document already holds.
    explicit DocumentLinks(WebDocument& document);
    DocumentLinks(const DocumentLinks&) = delete;
    DocumentLinks& operator=(const DocumentLinks&) = delete;
    // Appends a copy of link to the document's list unless the list holds the
    // same pair; true when it was appended.
    bool add(const WebLink& link);
    // Knows anew what the document's list holds, after it was rebuilt.
    void reset();

  private:
    // The hash of link's pair, with its full string form left in text.
    static std::size_t hashOf(const WebLink& link, std::string& text);
    // Whether a stored link has link's pair; text_ holds link's string form.
    bool holds(std::size_t hash, const WebLink& link);
    void insert(std::uint32_t hash, std::uint32_t place);
    void place(std::uint32_t hash, std::uint32_t place);
    WebDocument& document_;
    // Open addressing, at most half full: a link's place in the document's
    // list (which may move as it grows) and 32 bits of its hash. A page of a
    // million links keeps a slot for each while it is parsed.
    struct Slot {
        std::uint32_t hash = 0;
        std::uint32_t place = 0;  // 1 + the link's index; 0: free
    };
    std::vector<Slot> slots_;
    std::size_t used_ = 0;
    std::string text_;   // the string form of the link being added
    std::string other_;  // of a stored link with the same hash
};

// The links of one page (or style sheet) as they are found: each resolved
// against the page's base and stored once in its list. They are offered to
// the collection when the page is done, so that a base or an encoding the
// page states late still applies to all of them, as in a browser.
class PageLinks {
  public:
    // sink hears of the links when the page is done; each link is built in
    // work, which may be lent from page to page.
    PageLinks(WebDocument& document, PageSink& sink, WebLink& work);
    PageLinks(const PageLinks&) = delete;
    PageLinks& operator=(const PageLinks&) = delete;

    // Records value (character references decoded; read in the page's
    // encoding when not yet) found in tag's attribute at line. raw: the value
    // as written when it holds a byte above 0x7F, while the page's encoding is
    // not known, so that a later meta tag can read it anew.
    void add(std::string_view value, int kind, const char* tag, const char* attribute, long line,
             std::string_view raw = {});
    // The page's first base with an href: href resolved against the page's
    // own URL; the links found before it are resolved anew.
    void setBase(std::string_view href);
    // The encoding a meta tag names, unless the answer stated one; the links
    // found before it are read anew.
    void setMetaEncoding(std::string_view label);
    // Hands the valid links this page added to the sink, in order. Once,
    // when the page is done.
    void offer();
    // After links were resolved anew: for each old place in the list, the
    // new one (npos when it became the same as an earlier link). Empty when
    // nothing moved since the last clearMoves.
    const std::vector<std::size_t>& moves() const { return moves_; }
    void clearMoves() { moves_.clear(); }
    WebDocument& document() { return document_; }
    // value as the page's encoding reads it: converted, or as it is.
    std::string_view readAs(std::string_view value, std::string& converted) const;

  private:
    // Every link of this page resolved anew from its text (from raw, read
    // in the page's encoding, where one is kept).
    void relink();

    WebDocument& document_;
    PageSink& sink_;
    WebLink& link_;
    DocumentLinks links_;
    std::size_t start_;  // links the record held before this page
    // Links found before the page's encoding was known, as written.
    std::vector<std::pair<std::size_t, std::string>> raws_;
    std::vector<std::size_t> moves_;
};

class TagHandler {
  public:
    explicit TagHandler(int kind) : kind_(kind) {}
    virtual ~TagHandler() = default;
    // Before the first tag of a page: where its links go.
    virtual void startPage(PageLinks& page) { page_ = &page; }
    // Works on the attribute table of the current tag.
    virtual void handle(WebDocument& document) = 0;
    // The line of the tag about to be handled.
    void setLine(long line) { line_ = line; }

  protected:
    long line_ = 0;
    PageLinks* page_ = nullptr;
    int kind_;
};

// The link table's visitor: what the tokenizer hands it of one page goes
// into the page's record (title, anchors, meta pairs, base, encoding, links);
// the links go to the sink when the page is done (endPage).
class WebScanTagVisitor : public MarkupVisitor {
  public:
    WebScanTagVisitor(WebDocument& document, PageSink& sink);
    ~WebScanTagVisitor() override;

    void tag(const char* name, char* attributes, int tagIndex) override {
        parseTag(name, attributes, tagIndex);
    }
    // The text of the last a tag's links: collapsed white space, at most
    // linkTextMax characters.
    void capturedText(std::string_view text) override;
    // url() and @import of a style element (tag "style", attribute "url" or
    // "@import") or url() of a style attribute (tag "*", attribute "style").
    void styleText(std::string_view css, bool inlineStyle, long line) override;
    // The page's title; a cut one is traced.
    void titleText(std::string_view text, bool cut) override;
    // Kept in the record's anchors, its references decoded, up to
    // WebDocument::kMaxAnchors (then the record says its list is not whole).
    void anchorName(std::string_view value) override;
    // Told to the sink.
    void oversizedTag() override;
    // Offers the page's links; when the tokenizer is done.
    void endPage();
    void parseTag(const char* name, char* attributes, int tagIndex);
    // When set, the text of each a tag is asked of it.
    void setTokenizer(MarkupTokenizer* tokenizer) { tokenizer_ = tokenizer; }

    static constexpr std::size_t linkTextMax = 200;

  private:
    friend class WebScanParser;
    // With the working storage a parser lends.
    WebScanTagVisitor(WebDocument& document, PageSink& sink, TagWork& work);
    // Follows the links' moves after a late base or encoding.
    void followMoves();

    MarkupTokenizer* tokenizer_ = nullptr;
    // The links of the last a tag, by place in the document's list: [from, to).
    std::size_t waitingFrom_ = 0;
    std::size_t waitingTo_ = 0;
    std::unique_ptr<TagWork> own_;  // when none is lent
    TagWork& work_;
    WebDocument& document_;
    PageSink& sink_;
    PageLinks page_;
    std::string converted_;  // a CSS link read in the page's encoding
};
