// A one-pass tokenizer that finds the start tags of an HTML document that can
// carry links. It builds no tree, knows no document record and writes none:
// it hands each dictionary tag (name as written, raw attribute text, tag
// index, its line on request), the title, the text of links, anchor names and
// style texts to its visitor, which decides what to keep. It reads as browsers do where that decides what is a
// tag: quoted attribute values may hold ">", comments end as browsers end
// them, the content of script, style, textarea, title, xmp, iframe, noembed
// and noframes runs to its end tag (plaintext to the end of the input), and
// a zero byte is read as U+FFFD.
#pragma once

#include <array>
#include <cstddef>
#include <istream>
#include <map>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "support/text.h"  // CaseInsensitiveLess
#include "url/sharedref.h"

// Tag name -> tag index, names compared without regard to ASCII case.
using TagDictionary = std::map<std::string, int, CaseInsensitiveLess>;
// One flag per byte value: set for the bytes that can begin a dictionary name.
using InitialFilter = std::array<bool, 256>;

class MarkupVisitor {
  public:
    virtual ~MarkupVisitor() = default;
    // name: the tag name as written. attributes: the raw text after the name,
    // zero-terminated, owned by the tokenizer and valid during the call only;
    // the visitor may write into it. tagIndex: the dictionary index.
    virtual void tag(const char* name, char* attributes, int tagIndex) = 0;
    // The raw text gathered since captureText was asked for, when an end tag
    // "</a", the next capture or the end of the input ends it.
    virtual void capturedText(std::string_view text) { (void)text; }
    // CSS the page holds, for its url() and @import links: the text of a
    // <style> element (inlineStyle false), or the value of a style attribute
    // of any tag (inlineStyle true, character references decoded). line: the
    // line the element or tag starts on. Only while setReportStyles(true).
    virtual void styleText(std::string_view css, bool inlineStyle, long line) {
        (void)css; (void)inlineStyle; (void)line;
    }
    // A complete title, as read (references kept), at most titleMax bytes;
    // cut: the element held more. Every title of the page in turn: the last
    // one is the page's. A title that never ends is not told.
    virtual void titleText(std::string_view text, bool cut) { (void)text; (void)cut; }
    // The value of an id (of any tag) or of an a tag's name, as written (the
    // character references not decoded), the first of each name in a tag; may
    // be empty. Only while setRecordAnchors(true).
    virtual void anchorName(std::string_view value) { (void)value; }
    // An oversized tag stops the document (see stoppedByOversizedTag): told
    // at once, before the text being captured, if any, is handed on.
    virtual void oversizedTag() {}
};

class MarkupTokenizer {
  public:
    static constexpr std::size_t blockSize = 2048;
    static constexpr std::size_t tagBufferStep = 2048;
    static constexpr std::size_t tagBufferMax = 131072;
    // Longest title kept; the rest up to "</title>" is passed over.
    static constexpr std::size_t titleMax = 65536;

    // Working storage a parser lends to the tokenizer of each page, so that a
    // page does not allocate it anew; its contents never carry over.
    struct Buffers {
        std::vector<char> tag;
        std::string capture;
        std::string titleWork;
        std::string style;  // a <style> element's text, or a style attribute's value
    };
    // The dictionary, the filter and the stream are not owned and must
    // outlive the tokenizer; the dictionary must not change while it is in
    // use. At most limit bytes are taken from the stream. lent, when given,
    // is used instead of storage of the tokenizer's own.
    MarkupTokenizer(const TagDictionary& dictionary, const InitialFilter& initialFilter,
                    std::istream& stream, long limit, Buffers* lent = nullptr);
    MarkupTokenizer(const MarkupTokenizer&) = delete;
    MarkupTokenizer& operator=(const MarkupTokenizer&) = delete;

    void setVisitor(SharedRef<MarkupVisitor> visitor);

    // Off unless asked for: the visitor's anchorName hears of the ids of all
    // elements and the names of a tags. A tag longer than tagBufferMax whose
    // initial the filter refuses gives none.
    void setRecordAnchors(bool on) { recordAnchors_ = on; }
    // Off unless asked for: the visitor's styleText hears of every <style>
    // element (its first styleMax bytes; the rest is passed over) and every
    // style attribute, after the tag call of its tag.
    void setReportStyles(bool on) { reportStyles_ = on; }
    static constexpr std::size_t styleMax = tagBufferMax;
    // From inside the visitor's tag call: gather the text that follows, at most
    // captureMax bytes, until "</a" (see MarkupVisitor::capturedText).
    void captureText();
    static constexpr std::size_t captureMax = 1024;

    // Tokenizes the whole stream, once. Returns when the input ends, when
    // limit bytes have been consumed or when an oversized tag stops it.
    void readMarkup();

    // The last complete title read (empty when none, cut at titleMax), and
    // whether there was one.
    const std::string& title() const { return title_; }
    bool hasTitle() const { return hasTitle_; }
    // True when an oversized tag stopped the document.
    bool stoppedByOversizedTag() const { return oversized_; }
    // Bytes taken from the stream so far.
    long bytesRead() const { return count_; }
    // The line of the byte at the read position, counted lazily: the line
    // breaks of a block are counted once, when a tag asks or the block ends.
    long currentLine();
    // From inside the visitor's tag call, before it writes into the
    // attributes: the line (from 1) of the tag's "<". Asked only for the tags
    // that need it, so tags nobody asks about cost nothing.
    long tagLine();

  private:
    // Next byte (0..255) or -1 at the end of input.
    int next() {
        while (pos_ == end_) {
            if (!refill()) return -1;
        }
        return static_cast<unsigned char>(block_[pos_++]);
    }
    // Only directly after next() returned a byte.
    void putBack() { --pos_; }
    bool refill();
    bool matchAhead(std::string_view text);
    // Consumes input up to and including the next byte c; false at the end.
    bool skipTo(char c);
    // Like skipTo(c), appending the bytes passed over to out while it is
    // shorter than max.
    bool gatherTo(char c, std::string& out, std::size_t max);
    void skipComment();
    bool commentEndsAfter(int dashes);
    // Reads the rest of a start or end tag from state (see mtoken.cpp) up to
    // its ">" or the end of input, storing the bytes when store (until the
    // buffer would pass its largest size: overflow_). Keeps the name's first
    // bytes in lower case in name_. True when a ">" ended it.
    bool walkTag(int state, bool store, bool stopOnOverflow);
    // False when the tag was oversized and the document must stop.
    bool readStartTag(int first);
    bool storeTagBytes(const char* bytes, std::size_t n);
    // After "<" in raw text or RCDATA: whether "/name" and a whole end tag
    // follow (consumed). When not, the bytes passed over are appended to
    // keep (while it is shorter than max), when given.
    bool matchEndTag(std::string_view name, std::string* keep, std::size_t max);
    // The content of an element read as text, up to its end tag.
    void skipRawText(std::string_view name);
    void skipScript();
    void gatherTitle();
    void gatherStyle(long line);
    // The dictionary index of name in index; false when it is not there.
    // Remembers the names it has seen.
    bool lookupTag(std::string_view name, int& index);
    // Like skipTo('<') while text is being captured.
    bool captureTo();
    void endCapture();
    // The anchors and the style attribute of a stored tag's attribute text;
    // the style value goes to style, when found.
    void noteAttributes(bool anchorTag, std::string_view attributes, bool& hasStyle);

    const TagDictionary& dictionary_;
    const InitialFilter& filter_;
    std::istream& stream_;
    long limit_;
    SharedRef<MarkupVisitor> visitor_;

    // [0] the kept byte, [1..blockSize] input, one more for the terminator;
    // a zero byte takes three (U+FFFD), so a block may grow to three times.
    // Not cleared: [0] is set by the constructor, the rest by refill().
    char block_[1 + 3 * blockSize + 1];
    std::size_t pos_ = 1;
    std::size_t end_ = 1;  // first byte not to be taken in the block
    long count_ = 0;
    bool firstRefill_ = true;

    Buffers own_;                   // used when none is lent
    std::vector<char>& tagBuffer_;  // grows in tagBufferStep steps on first use
    std::size_t tagLength_ = 0;

    // A page names the same few tags over and over; the dictionary's
    // case-blind tree search costs more than the rest of a tag. Names are
    // kept byte for byte, so "A" and "a" have their own slots.
    struct NameSlot {
        char name[10];
        unsigned char length;  // 0: empty
        bool found;            // in the dictionary, as index
        int index;
    };
    static constexpr std::size_t nameSlots = 64;
    NameSlot nameCache_[nameSlots] = {};

    long line_ = 1;            // line of block_[linePos_]
    std::size_t linePos_ = 1;  // bytes before it in the block are counted
    bool recordAnchors_ = false;
    bool reportStyles_ = false;
    bool overflow_ = false;  // of the current tag: not all of it is stored
    // The current tag's name, lower case, its first nameKept bytes, and its length.
    static constexpr std::size_t nameKept = 10;
    char name_[nameKept];
    std::size_t nameLength_ = 0;
    bool newlineAfterName_ = false;     // of the current tag: the split byte was one
    const char* attributes_ = nullptr;  // of the current tag, in tagBuffer_
    bool capturing_ = false;
    std::string& capture_;

    std::string title_;
    std::string& titleWork_;
    std::string& style_;
    bool hasTitle_ = false;
    bool oversized_ = false;
};

// A std::istream over a byte range in memory, without copying it; for
// parsing a body held as text and for benchmarks. The bytes must outlive it.
class MemoryInputStream : public std::istream {
  public:
    explicit MemoryInputStream(std::string_view bytes);

  private:
    struct Buffer : std::streambuf {
        explicit Buffer(std::string_view bytes);

      protected:
        pos_type seekoff(off_type off, std::ios_base::seekdir dir,
                         std::ios_base::openmode which) override;
        pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;
    };
    Buffer buffer_;
};
