#include "web/mtoken.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "support/message.h"
#include "support/text.h"
#include "support/trace.h"

namespace {

const char* const traceLibrary = "weblib";
const char* const traceModule = "mtoken";

// The only text this module writes to the log.
const char* const oversizedTagMessage = "Tag in excess of 128 k found - stopping parsing of $s";
// Trace only: a title is cut, the document goes on.
const char* const longTitleMessage = "Title in excess of 64 k found - keeping its first 64 k in $";

// Line breaks in [p, end), sixteen bytes at a time where the processor has
// SSE2: every byte of a page passes through here once.
long countNewlines(const char* p, const char* end) {
    long n = 0;
#if defined(__SSE2__)
    const __m128i newline = _mm_set1_epi8('\n');
    while (end - p >= 16) {
        // Byte counters would overflow after 255 rounds: add them up before.
        __m128i counters = _mm_setzero_si128();
        const long rounds = std::min<long>((end - p) / 16, 255);
        for (long i = 0; i < rounds; ++i, p += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            counters = _mm_sub_epi8(counters, _mm_cmpeq_epi8(bytes, newline));
        }
        const __m128i sums = _mm_sad_epu8(counters, _mm_setzero_si128());
        n += _mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4);
    }
#endif
    for (; p < end; ++p) n += *p == '\n';
    return n;
}

}  // namespace

MarkupTokenizer::MarkupTokenizer(WebDocument* document, const TagDictionary& dictionary,
                                 const InitialFilter& initialFilter, std::istream& stream,
                                 long limit, Buffers* lent)
    : document_(document),
      dictionary_(dictionary),
      filter_(initialFilter),
      stream_(stream),
      limit_(limit),
      tagBuffer_((lent ? lent : &own_)->tag),
      capture_((lent ? lent : &own_)->capture),
      titleWork_((lent ? lent : &own_)->titleWork) {
    block_[0] = 0;
    capture_.clear();
}

void MarkupTokenizer::setVisitor(SharedRef<MarkupVisitor> visitor) {
    visitor_ = std::move(visitor);
}

// Reads the next block. Later blocks keep the byte just consumed in front, so
// that one byte can always be put back. Never reads past the limit, so a
// stream bounded by a content length is not waited on for bytes beyond it.
bool MarkupTokenizer::refill() {
    if (count_ >= limit_ || !stream_.good()) return false;
    if (linePos_ < end_) line_ += countNewlines(block_ + linePos_, block_ + end_);
    linePos_ = 1;
    if (!firstRefill_) block_[0] = block_[pos_ - 1];
    firstRefill_ = false;
    long want = std::min<long>(static_cast<long>(blockSize), limit_ - count_);
    stream_.read(block_ + 1, want);
    std::streamsize got = stream_.gcount();
    if (stream_.bad() || (stream_.fail() && !stream_.eof())) {
        pos_ = end_ = 1;
        return false;
    }
    count_ += static_cast<long>(got);
    block_[1 + got] = 0;
    // A zero byte ends its block: the rest of the block is never looked at.
    const void* zero = std::memchr(block_ + 1, 0, static_cast<std::size_t>(got));
    end_ = zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - block_)
                : 1 + static_cast<std::size_t>(got);
    pos_ = 1;
    return true;
}

long MarkupTokenizer::currentLine() {
    if (pos_ > linePos_) {
        line_ += countNewlines(block_ + linePos_, block_ + pos_);
        linePos_ = pos_;
    }
    return line_;
}

long MarkupTokenizer::tagLine() {
    // The read position is past the tag's ">": its own line breaks come off.
    const char* tagEnd = tagBuffer_.data() + tagLength_;
    const char* from = attributes_ && attributes_ <= tagEnd ? attributes_ : tagEnd;
    return currentLine() - countNewlines(from, tagEnd) - (newlineAfterName_ ? 1 : 0);
}

void MarkupTokenizer::captureText() {
    if (capturing_) endCapture();
    capturing_ = true;
    capture_.clear();
}

void MarkupTokenizer::endCapture() {
    capturing_ = false;
    if (visitor_) visitor_->capturedText(capture_);
    capture_.clear();
}

bool MarkupTokenizer::captureTo() {
    for (;;) {
        while (pos_ == end_) {
            if (!refill()) return false;
        }
        const char* from = block_ + pos_;
        const void* hit = std::memchr(from, '<', end_ - pos_);
        const std::size_t n =
            hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - from) : end_ - pos_;
        capture_.append(from, std::min(n, captureMax - std::min(captureMax, capture_.size())));
        pos_ += n;
        if (hit) {
            ++pos_;
            return true;
        }
    }
}

namespace {

// Byte classes for the scan below, one look-up a byte: white space, "/"
// and "=".
enum : unsigned char { kSpaceByte = 1, kSlashByte = 2, kEqualsByte = 4 };
constexpr std::array<unsigned char, 256> kAttributeBytes = [] {
    std::array<unsigned char, 256> classes{};
    for (unsigned char c : {' ', '\t', '\n', '\r', '\f', '\v'}) classes[c] = kSpaceByte;
    classes['/'] = kSlashByte;
    classes['='] = kEqualsByte;
    return classes;
}();

// Calls found(value) for each id attribute of the raw attribute text, and for
// each name attribute when withName. Reads only; quotes are honoured.
template <typename Found>
void scanAnchorAttributes(std::string_view text, bool withName, Found found) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    auto classOf = [&](std::size_t at) {
        return kAttributeBytes[static_cast<unsigned char>(text[at])];
    };
    while (i < n) {
        while (i < n && (classOf(i) & (kSpaceByte | kSlashByte))) ++i;
        std::size_t nameStart = i;
        while (i < n && !classOf(i)) ++i;
        std::string_view name = text.substr(nameStart, i - nameStart);
        while (i < n && classOf(i) == kSpaceByte) ++i;
        if (i >= n || text[i] != '=') {
            if (i == nameStart) ++i;  // a stray byte: step over it
            continue;
        }
        ++i;
        while (i < n && isAsciiSpace(text[i])) ++i;
        std::string_view value;
        if (i < n && (text[i] == '"' || text[i] == '\'')) {
            const char quote = text[i++];
            std::size_t close = text.find(quote, i);
            if (close == std::string_view::npos) close = n;
            value = text.substr(i, close - i);
            i = close + 1;
        } else {
            std::size_t start = i;
            while (i < n && classOf(i) != kSpaceByte) ++i;
            value = text.substr(start, i - start);
        }
        if (!value.empty() &&
            (equalsIgnoreCase(name, "id") || (withName && equalsIgnoreCase(name, "name"))))
            found(value);
    }
}

// Whether text holds "id" (or "name" when withName) in any case: an attribute
// of that name cannot be there otherwise, and most tags have neither.
bool mayHoldAnchorName(std::string_view text, bool withName) {
#if defined(__SSE2__)
    // Sixteen starting places at a time, while the four bytes from each lie
    // inside the text; the last ones from a copy padded with zero bytes,
    // which match nothing.
    auto holds = [withName](const char* p, std::size_t places) {
        const __m128i lower = _mm_set1_epi8(0x20);
        auto at = [&](std::size_t from) {
            return _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + from)),
                                lower);
        };
        auto is = [](__m128i bytes, char c) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)); };
        for (std::size_t i = 0; i < places; i += 16) {
            const __m128i first = at(i), second = at(i + 1);
            __m128i hit = _mm_and_si128(is(first, 'i'), is(second, 'd'));
            if (withName)
                hit = _mm_or_si128(hit,
                                   _mm_and_si128(_mm_and_si128(is(first, 'n'), is(second, 'a')),
                                                 _mm_and_si128(is(at(i + 2), 'm'),
                                                               is(at(i + 3), 'e'))));
            if (_mm_movemask_epi8(hit)) return true;
        }
        return false;
    };
    const std::size_t whole = text.size() >= 19 ? (text.size() - 3) / 16 * 16 : 0;
    if (holds(text.data(), whole)) return true;
    char rest[64] = {};
    const std::size_t left = text.size() - whole;  // under 19
    std::memcpy(rest, text.data() + whole, left);
    return holds(rest, left);
#else
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        const char c = static_cast<char>(text[i] | 0x20);
        if (c == 'i' && (text[i + 1] | 0x20) == 'd') return true;
        if (withName && c == 'n' && i + 3 < text.size() && (text[i + 1] | 0x20) == 'a' &&
            (text[i + 2] | 0x20) == 'm' && (text[i + 3] | 0x20) == 'e')
            return true;
    }
    return false;
#endif
}

}  // namespace

void MarkupTokenizer::noteAnchors(std::string_view name, std::string_view attributes) {
    if (!document_ || attributes.empty()) return;
    const bool withName = equalsIgnoreCase(name, "a");
    if (!mayHoldAnchorName(attributes, withName)) return;
    scanAnchorAttributes(attributes, withName, [&](std::string_view value) {
        if (document_->anchors.size() < WebDocument::kMaxAnchors)
            document_->anchors.emplace_back(value);
        else
            document_->anchorsTruncated = true;
    });
}

void MarkupTokenizer::peekAnchors() {
    const char* from = block_ + pos_ - 1;  // the initial, already taken
    const char* stop = block_ + end_;
    const char* close = static_cast<const char*>(std::memchr(from, '>', stop - from));
    if (!close) return;
    std::string_view tag(from, static_cast<std::size_t>(close - from));
    // A "<" before the ">" starts a tag of its own; leave it to the scan.
    if (tag.find('<') != std::string_view::npos) return;
    std::size_t space = 0;
    while (space < tag.size() && !isAsciiSpace(tag[space])) ++space;
    if (space < tag.size()) noteAnchors(tag.substr(0, space), tag.substr(space + 1));
}

// Bytes that matched before a mismatch stay consumed; only the mismatching
// byte is put back.
bool MarkupTokenizer::matchAhead(std::string_view text) {
    for (char expected : text) {
        int c = next();
        if (c < 0) return false;
        if (lowerAsciiChar(static_cast<char>(c)) != lowerAsciiChar(expected)) {
            putBack();
            return false;
        }
    }
    return true;
}

bool MarkupTokenizer::skipTo(char c) {
    for (;;) {
        while (pos_ == end_) {
            if (!refill()) return false;
        }
        const void* hit = std::memchr(block_ + pos_, c, end_ - pos_);
        if (hit) {
            pos_ = static_cast<std::size_t>(static_cast<const char*>(hit) - block_) + 1;
            return true;
        }
        pos_ = end_;
    }
}

bool MarkupTokenizer::gatherTo(char c, std::string& out, std::size_t max) {
    auto keep = [&](const char* from, std::size_t n) {
        if (out.size() < max) out.append(from, std::min(n, max - out.size()));
    };
    for (;;) {
        while (pos_ == end_) {
            if (!refill()) return false;
        }
        const char* from = block_ + pos_;
        const void* hit = std::memchr(from, c, end_ - pos_);
        if (hit) {
            const char* at = static_cast<const char*>(hit);
            keep(from, static_cast<std::size_t>(at - from));
            pos_ = static_cast<std::size_t>(at - block_) + 1;
            return true;
        }
        keep(from, end_ - pos_);
        pos_ = end_;
    }
}

// The comment ends at the first hyphen followed by "->".
void MarkupTokenizer::skipComment() {
    while (skipTo('-')) {
        if (matchAhead("->")) return;
    }
}

void MarkupTokenizer::skipScript() {
    while (skipTo('<')) {
        if (matchAhead("/script>")) return;
    }
}

void MarkupTokenizer::gatherTitle() {
    titleWork_.clear();
    // One byte past the bound tells that the title was cut.
    while (gatherTo('<', titleWork_, titleMax + 1)) {
        if (matchAhead("/title>")) {
            if (titleWork_.size() > titleMax) {
                titleWork_.resize(titleMax);
                if (isTraceEnabled(traceLibrary, traceModule, "l"))
                    emitTraceMessage(traceLibrary, traceModule, longTitleMessage,
                                     document_ ? document_->url.getString() : std::string());
            }
            title_ = titleWork_;
            hasTitle_ = true;
            if (document_) document_->title = title_;
            return;
        }
        if (titleWork_.size() <= titleMax) titleWork_.push_back('<');
    }
    // Never closed: the title stays as it was.
}

// Appends to the tag text, keeping room for its terminator; false when the
// text would take the buffer past its largest size.
bool MarkupTokenizer::storeTagBytes(const char* bytes, std::size_t n) {
    std::size_t need = tagLength_ + n + 1;
    if (need > tagBuffer_.size()) {
        std::size_t size = tagBuffer_.size();
        while (size < need) size += tagBufferStep;
        if (size > tagBufferMax) return false;
        tagBuffer_.resize(size);
    }
    std::memcpy(tagBuffer_.data() + tagLength_, bytes, n);
    tagLength_ += n;
    return true;
}

bool MarkupTokenizer::lookupTag(std::string_view name, int& index) {
    const std::size_t n = name.size();
    if (n == 0 || n > sizeof(NameSlot::name)) {
        auto entry = dictionary_.find(name);
        if (entry == dictionary_.end()) return false;
        index = entry->second;
        return true;
    }
    std::size_t hash = n;
    for (std::size_t i = 0; i < n && i < 4; ++i)
        hash = (hash * 33) ^ static_cast<unsigned char>(name[i]);
    NameSlot& slot = nameCache_[hash % nameSlots];
    bool same = slot.length == n;
    for (std::size_t i = 0; same && i < n; ++i) same = slot.name[i] == name[i];
    if (!same) {
        auto entry = dictionary_.find(name);
        std::memcpy(slot.name, name.data(), n);
        slot.length = static_cast<unsigned char>(n);
        slot.found = entry != dictionary_.end();
        slot.index = slot.found ? entry->second : 0;
    }
    index = slot.index;
    return slot.found;
}

bool MarkupTokenizer::collectTag(int first) {
    tagLength_ = 0;
    char firstByte = static_cast<char>(first);
    if (!storeTagBytes(&firstByte, 1)) return false;
    // Quotes are not tracked: the first ">" ends the tag. The end of input
    // ends it too, and the truncated tag is handled like a complete one.
    bool more = true;
    while (more) {
        while (more && pos_ == end_) more = refill();
        if (!more) break;
        const char* from = block_ + pos_;
        const void* hit = std::memchr(from, '>', end_ - pos_);
        std::size_t n =
            hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - from) : end_ - pos_;
        if (!storeTagBytes(from, n)) return false;
        pos_ += n;
        if (hit) {
            ++pos_;
            more = false;
        }
    }
    char* text = tagBuffer_.data();
    text[tagLength_] = 0;

    std::size_t nameLength = 0;
    while (nameLength < tagLength_ && !isAsciiSpace(text[nameLength])) ++nameLength;
    char* attributes = text + tagLength_;  // the terminator: an empty text
    newlineAfterName_ = nameLength < tagLength_ && text[nameLength] == '\n';
    if (nameLength < tagLength_) {
        text[nameLength] = 0;
        attributes = text + nameLength + 1;
    }
    attributes_ = attributes;
    std::string_view name(text, nameLength);
    if (recordAnchors_) noteAnchors(name, attributes);

    int index = 0;
    if (!lookupTag(name, index)) return true;
    if (visitor_) visitor_->tag(text, attributes, index);

    // The visitor may have written into the attributes, never into the name.
    if (equalsIgnoreCase(name, "script")) {
        skipScript();
    } else if (equalsIgnoreCase(name, "title")) {
        gatherTitle();
    }
    return true;
}

void MarkupTokenizer::readMarkup() {
    traceEnter(traceLibrary, traceModule, "MarkupTokenizer::readMarkup", "");
    for (;;) {
        if (capturing_ ? !captureTo() : !skipTo('<')) break;
        int c = next();
        if (c < 0) break;
        if (filter_[static_cast<unsigned char>(c)] && c < 128) {
            if (!collectTag(c)) {
                oversized_ = true;
                if (quiet_) break;
                std::string urlText = document_ ? document_->url.getString() : std::string();
                LogMsg(oversizedTagMessage, urlText.c_str());
                break;
            }
        } else if (c == '!' && matchAhead("--")) {
            skipComment();
        } else if (capturing_ && c == '/') {
            // "</a" ends the link's text; other end tags are not text.
            if (matchAhead("a")) {
                int after = next();
                if (after == '>' || isAsciiSpace(static_cast<char>(after))) {
                    endCapture();
                    continue;
                }
                if (after >= 0) putBack();
            }
            skipTo('>');
        } else if (isAsciiLetter(static_cast<char>(c))) {
            if (recordAnchors_) peekAnchors();
            if (capturing_) skipTo('>');
        }
        // Any other byte after "<" is consumed and scanning goes on.
    }
    if (capturing_) endCapture();
    traceExit(traceLibrary, traceModule, "");
}

MemoryInputStream::Buffer::Buffer(std::string_view bytes) {
    char* begin = const_cast<char*>(bytes.data());
    setg(begin, begin, begin + bytes.size());
}

std::streambuf::pos_type MemoryInputStream::Buffer::seekoff(off_type off,
                                                            std::ios_base::seekdir dir,
                                                            std::ios_base::openmode which) {
    if (!(which & std::ios_base::in)) return pos_type(off_type(-1));
    off_type base = dir == std::ios_base::beg   ? 0
                    : dir == std::ios_base::cur ? gptr() - eback()
                                                : egptr() - eback();
    off_type target = base + off;
    if (target < 0 || target > egptr() - eback()) return pos_type(off_type(-1));
    setg(eback(), eback() + target, egptr());
    return pos_type(target);
}

std::streambuf::pos_type MemoryInputStream::Buffer::seekpos(pos_type pos,
                                                            std::ios_base::openmode which) {
    return seekoff(off_type(pos), std::ios_base::beg, which);
}

MemoryInputStream::MemoryInputStream(std::string_view bytes)
    : std::istream(nullptr), buffer_(bytes) {
    rdbuf(&buffer_);
}
