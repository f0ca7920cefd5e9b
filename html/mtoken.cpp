#include "html/mtoken.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "support/charref.h"
#include "support/text.h"
#include "support/trace.h"

namespace {

const char* const traceLibrary = "weblib";
const char* const traceModule = "mtoken";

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

MarkupTokenizer::MarkupTokenizer(const TagDictionary& dictionary,
                                 const InitialFilter& initialFilter, std::istream& stream,
                                 long limit, Buffers* lent)
    : dictionary_(dictionary),
      filter_(initialFilter),
      stream_(stream),
      limit_(limit),
      tagBuffer_((lent ? lent : &own_)->tag),
      capture_((lent ? lent : &own_)->capture),
      titleWork_((lent ? lent : &own_)->titleWork),
      style_((lent ? lent : &own_)->style) {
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
    std::size_t length = static_cast<std::size_t>(got);
    // A zero byte is read as U+FFFD, as browsers read it: nothing after it
    // is lost, and no text handed on is cut short by it.
    if (const void* zero = std::memchr(block_ + 1, 0, length)) {
        char* const first = static_cast<char*>(const_cast<void*>(zero));
        char* src = block_ + 1 + length;
        const std::size_t zeros = static_cast<std::size_t>(std::count(first, src, '\0'));
        char* dst = src + 2 * zeros;
        while (src > first) {
            if (*--src == 0) {
                dst -= 3;
                dst[0] = '\xEF';
                dst[1] = '\xBF';
                dst[2] = '\xBD';
            } else {
                *--dst = *src;
            }
        }
        length += 2 * zeros;
    }
    block_[1 + length] = 0;
    end_ = 1 + length;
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

// The white space of HTML tags: tab, line feed, form feed, carriage return
// and blank (not vertical tab).
constexpr std::array<bool, 256> kTagSpace = [] {
    std::array<bool, 256> space{};
    for (unsigned char c : {' ', '\t', '\n', '\r', '\f'}) space[c] = true;
    return space;
}();
inline bool isTagSpace(int c) {
    return c >= 0 && kTagSpace[static_cast<unsigned char>(c)];
}

// The states of a tag, as browsers read it, as far as they decide where it
// ends: only a quote right after "=" (blanks between allowed) opens a quoted
// value, which a ">" does not end.
enum TagState : unsigned char {
    kName,         // the tag name
    kBeforeName,   // before an attribute name (also after "/" or a quoted value)
    kAttrName,     // in an attribute name; "=" may be its first byte
    kAfterName,    // blanks after an attribute name
    kBeforeValue,  // after "="
    kUnquoted,     // in an unquoted value
    kDoubleQuoted,
    kSingleQuoted,
    kTagEnd,  // the ">" was read
};
enum : unsigned char { kOther, kSpace, kSlash, kGreater, kEquals, kDouble, kSingle, kClasses };
constexpr std::array<unsigned char, 256> kTagBytes = [] {
    std::array<unsigned char, 256> classes{};
    for (unsigned char c : {' ', '\t', '\n', '\r', '\f'}) classes[c] = kSpace;
    classes['/'] = kSlash;
    classes['>'] = kGreater;
    classes['='] = kEquals;
    classes['"'] = kDouble;
    classes['\''] = kSingle;
    return classes;
}();
// The bytes that end a tag name.
constexpr std::array<bool, 256> kNameEnds = [] {
    std::array<bool, 256> ends{};
    for (unsigned char c : {' ', '\t', '\n', '\r', '\f', '/', '>'}) ends[c] = true;
    return ends;
}();
// [state][byte class] -> next state, for the states before kDoubleQuoted.
constexpr unsigned char kTagMoves[kDoubleQuoted][kClasses] = {
    //            other       space        slash        >        =             "              '
    /* name */ {kName, kBeforeName, kBeforeName, kTagEnd, kName, kName, kName},
    /* before */ {kAttrName, kBeforeName, kBeforeName, kTagEnd, kAttrName, kAttrName, kAttrName},
    /* attr */ {kAttrName, kAfterName, kBeforeName, kTagEnd, kBeforeValue, kAttrName, kAttrName},
    /* after */ {kAttrName, kAfterName, kBeforeName, kTagEnd, kBeforeValue, kAttrName, kAttrName},
    /* value */
    {kUnquoted, kBeforeValue, kUnquoted, kTagEnd, kUnquoted, kDoubleQuoted, kSingleQuoted},
    /* unquoted */ {kUnquoted, kBeforeName, kUnquoted, kTagEnd, kUnquoted, kUnquoted, kUnquoted},
};

// Calls found(name, value) for each attribute of a tag's attribute text (the
// text after its name, without ">"), read as the states above read it.
// Values are raw; an attribute without a value has an empty one.
template <typename Found>
void scanAttributes(std::string_view text, Found found) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    auto space = [&](std::size_t at) { return kTagSpace[static_cast<unsigned char>(text[at])]; };
    while (i < n) {
        while (i < n && (space(i) || text[i] == '/')) ++i;
        if (i >= n) break;
        const std::size_t nameStart = i++;  // "=" may start a name
        while (i < n && !space(i) && text[i] != '/' && text[i] != '=') ++i;
        const std::string_view name = text.substr(nameStart, i - nameStart);
        while (i < n && space(i)) ++i;
        std::string_view value;
        if (i < n && text[i] == '=') {
            ++i;
            while (i < n && space(i)) ++i;
            if (i < n && (text[i] == '"' || text[i] == '\'')) {
                const char quote = text[i++];
                std::size_t close = text.find(quote, i);
                if (close == std::string_view::npos) close = n;
                value = text.substr(i, close - i);
                i = close + 1;
            } else {
                const std::size_t start = i;
                while (i < n && !space(i)) ++i;
                value = text.substr(start, i - start);
            }
        }
        found(name, value);
    }
}

// Whether text holds "id" (or "name" when withName, or "styl" when
// withStyle) in any case: an attribute of that name cannot be there
// otherwise, and most tags have none.
bool mayHoldAnchorName(std::string_view text, bool withName, bool withStyle) {
#if defined(__SSE2__)
    // Sixteen starting places at a time, while the four bytes from each lie
    // inside the text; the last ones from a copy padded with zero bytes,
    // which match nothing.
    auto holds = [withName, withStyle](const char* p, std::size_t places) {
        const __m128i lower = _mm_set1_epi8(0x20);
        auto at = [&](std::size_t from) {
            return _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + from)), lower);
        };
        auto is = [](__m128i bytes, char c) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)); };
        for (std::size_t i = 0; i < places; i += 16) {
            const __m128i first = at(i), second = at(i + 1);
            __m128i hit = _mm_and_si128(is(first, 'i'), is(second, 'd'));
            if (withName)
                hit = _mm_or_si128(
                    hit, _mm_and_si128(_mm_and_si128(is(first, 'n'), is(second, 'a')),
                                       _mm_and_si128(is(at(i + 2), 'm'), is(at(i + 3), 'e'))));
            if (withStyle)
                hit = _mm_or_si128(
                    hit, _mm_and_si128(_mm_and_si128(is(first, 's'), is(second, 't')),
                                       _mm_and_si128(is(at(i + 2), 'y'), is(at(i + 3), 'l'))));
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
        if (withStyle && c == 's' && i + 3 < text.size() && (text[i + 1] | 0x20) == 't' &&
            (text[i + 2] | 0x20) == 'y' && (text[i + 3] | 0x20) == 'l')
            return true;
    }
    return false;
#endif
}

// Whether the quote at q opens a value when [p, q) is read from kBeforeName,
// for the common form only: blanks or "/", a name, "=" and the quote. False
// leaves the answer to the states.
bool opensValue(const char* p, const char* q) {
    auto classOf = [](const char* at) { return kTagBytes[static_cast<unsigned char>(*at)]; };
    if (q == p || q[-1] != '=') return false;
    const char* const equals = q - 1;
    const char* name = equals;
    while (name > p && classOf(name - 1) == kOther) --name;
    if (name == equals) return false;
    for (const char* at = p; at < name; ++at) {
        if (classOf(at) != kSpace && classOf(at) != kSlash) return false;
    }
    return true;
}

// What a start tag's name makes of the content that follows it.
enum class Content { Markup, Script, RawText, Title, Style, Plaintext };
Content contentAfter(std::string_view lowerName) {
    switch (lowerName.size()) {
        case 3:
            if (lowerName == "xmp") return Content::RawText;
            break;
        case 5:
            if (lowerName == "title") return Content::Title;
            if (lowerName == "style") return Content::Style;
            break;
        case 6:
            if (lowerName == "script") return Content::Script;
            if (lowerName == "iframe") return Content::RawText;
            break;
        case 7:
            if (lowerName == "noembed") return Content::RawText;
            break;
        case 8:
            if (lowerName == "textarea" || lowerName == "noframes") return Content::RawText;
            break;
        case 9:
            if (lowerName == "plaintext") return Content::Plaintext;
            break;
    }
    return Content::Markup;
}

}  // namespace

void MarkupTokenizer::noteAttributes(bool anchorTag, std::string_view attributes, bool& hasStyle) {
    hasStyle = false;
    const bool anchors = recordAnchors_ && visitor_;
    if (attributes.empty() || !mayHoldAnchorName(attributes, anchors && anchorTag, reportStyles_))
        return;
    // A name given twice counts once, as its first.
    bool idSeen = !anchors, nameSeen = !anchors || !anchorTag, styleSeen = !reportStyles_;
    auto keep = [&](std::string_view value) { visitor_->anchorName(value); };
    scanAttributes(attributes, [&](std::string_view name, std::string_view value) {
        if (!idSeen && equalsIgnoreCase(name, "id")) {
            idSeen = true;
            keep(value);
        } else if (!nameSeen && equalsIgnoreCase(name, "name")) {
            nameSeen = true;
            keep(value);
        } else if (!styleSeen && equalsIgnoreCase(name, "style")) {
            styleSeen = true;
            style_.assign(value);
            if (style_.find('&') != std::string::npos)
                decodeCharacterReferences(style_, ReferenceContext::Attribute);
            hasStyle = !style_.empty();
        }
    });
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

// After "<!--". "<!-->" and "<!--->" end at once; later a run of two
// hyphens or more ends the comment before ">", and so does "--!" before it.
void MarkupTokenizer::skipComment() {
    int c = next();
    if (c < 0 || c == '>') return;
    if (c == '-') {
        c = next();
        if (c < 0 || c == '>') return;
        if (c == '-') {
            if (commentEndsAfter(2)) return;
        } else {
            putBack();
        }
    } else {
        putBack();
    }
    while (skipTo('-')) {
        if (commentEndsAfter(1)) return;
    }
}

bool MarkupTokenizer::commentEndsAfter(int dashes) {
    for (;;) {
        int c = next();
        if (c < 0) return true;
        if (c == '-') {
            ++dashes;
            continue;
        }
        if (dashes >= 2 && c == '>') return true;
        if (dashes >= 2 && c == '!') {
            c = next();
            if (c < 0 || c == '>') return true;
            if (c == '-') {
                dashes = 1;
                continue;
            }
        }
        putBack();
        return false;
    }
}

bool MarkupTokenizer::matchEndTag(std::string_view name, std::string* keep, std::size_t max) {
    char seen[2 + nameKept];
    std::size_t n = 0;
    bool matched = true;
    for (std::size_t i = 0; matched && i <= name.size(); ++i) {
        const int c = next();
        if (c < 0) return false;
        const char expected = i == 0 ? '/' : name[i - 1];
        if (lowerAsciiChar(static_cast<char>(c)) == expected) {
            seen[n++] = static_cast<char>(c);
        } else {
            putBack();
            matched = false;
        }
    }
    if (matched) {
        const int c = next();
        if (c == '>') return true;
        // Its attributes are read as a start tag's; the end of input leaves
        // it unfinished.
        if (c == '/' || isTagSpace(c)) return walkTag(kBeforeName, false, false);
        if (c >= 0) putBack();
    }
    if (keep && keep->size() < max) keep->append(seen, std::min(n, max - keep->size()));
    return false;
}

void MarkupTokenizer::skipRawText(std::string_view name) {
    while (skipTo('<')) {
        if (matchEndTag(name, nullptr, 0)) return;
    }
}

// Script content ends at "</script" too, but for the text of an old
// script's "<!--" ... "-->", where a "<script" starts a stretch that its own
// "</script" ends ("document.write('<script src=x></script>')").
void MarkupTokenizer::skipScript() {
    enum { kData, kEscaped, kDoubleEscaped } mode = kData;
    // After "<" or "</": whether the letters "script" and then a blank, "/"
    // or ">" follow (all consumed but for a byte of another kind).
    auto scriptName = [this]() {
        char letters[8];
        std::size_t n = 0;
        int c;
        while ((c = next()) >= 0 && isAsciiLetter(static_cast<char>(c))) {
            if (n < sizeof letters) letters[n] = lowerAsciiChar(static_cast<char>(c));
            ++n;
        }
        if (c < 0) return false;
        if (c != '/' && c != '>' && !isTagSpace(c)) {
            putBack();
            return false;
        }
        return n == 6 && std::string_view(letters, 6) == "script";
    };
    // After hyphens of an escaped stretch: two or more and ">" end it.
    // False at the end of input.
    auto afterDashes = [&](int dashes) {
        int c;
        while ((c = next()) == '-') ++dashes;
        if (c < 0) return false;
        if (dashes >= 2 && c == '>')
            mode = kData;
        else
            putBack();
        return true;
    };
    for (;;) {
        if (mode == kData) {
            if (!skipTo('<')) return;
            const int c = next();
            if (c < 0) return;
            putBack();
            if (c == '/') {
                if (matchEndTag("script", nullptr, 0)) return;
            } else if (c == '!' && matchAhead("!--")) {
                mode = kEscaped;
                if (!afterDashes(2)) return;  // "<!-->" ends the stretch at once
            }
            continue;
        }
        int c;
        while ((c = next()) >= 0 && c != '-' && c != '<') {
        }
        if (c < 0) return;
        if (c == '-') {
            if (!afterDashes(1)) return;
            continue;
        }
        c = next();
        if (c < 0) return;
        if (mode == kEscaped) {
            if (c == '/') {
                putBack();
                if (matchEndTag("script", nullptr, 0)) return;
            } else if (isAsciiLetter(static_cast<char>(c))) {
                putBack();
                if (scriptName()) mode = kDoubleEscaped;
            } else {
                putBack();
            }
        } else if (c == '/') {
            if (scriptName()) mode = kEscaped;
        } else {
            putBack();
        }
    }
}

void MarkupTokenizer::gatherTitle() {
    titleWork_.clear();
    // One byte past the bound tells that the title was cut.
    while (gatherTo('<', titleWork_, titleMax + 1)) {
        const std::size_t at = titleWork_.size();
        if (at <= titleMax) titleWork_.push_back('<');
        if (matchEndTag("title", &titleWork_, titleMax + 1)) {
            titleWork_.resize(std::min(at, titleWork_.size()));
            const bool cut = titleWork_.size() > titleMax;
            if (cut) titleWork_.resize(titleMax);
            title_ = titleWork_;
            hasTitle_ = true;
            if (visitor_) visitor_->titleText(title_, cut);
            return;
        }
    }
    // Never closed: the title stays as it was.
}

void MarkupTokenizer::gatherStyle(long line) {
    style_.clear();
    while (gatherTo('<', style_, styleMax)) {
        const std::size_t at = style_.size();
        if (at < styleMax) style_.push_back('<');
        if (matchEndTag("style", &style_, styleMax)) {
            style_.resize(std::min(at, style_.size()));
            break;
        }
    }
    // An element the input ends in is reported as far as it goes.
    if (visitor_ && !style_.empty()) visitor_->styleText(style_, false, line);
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

bool MarkupTokenizer::walkTag(int state, bool store, bool stopOnOverflow) {
    for (;;) {
        while (pos_ == end_) {
            if (!refill()) return false;
        }
        const char* const from = block_ + pos_;
        const char* const stop = block_ + end_;
        const char* p = from;
        bool ended = false;
        if (state == kName) {
            // The name runs to a blank, "/" or ">".
            while (p < stop && !kNameEnds[static_cast<unsigned char>(*p)]) ++p;
            const std::size_t run = static_cast<std::size_t>(p - from);
            for (std::size_t i = 0; i < run && nameLength_ + i < nameKept; ++i)
                name_[nameLength_ + i] = lowerAsciiChar(from[i]);
            nameLength_ += run;
            if (p < stop) {
                ended = *p++ == '>';
                state = ended ? kTagEnd : kBeforeName;
            }
        }
        if (!ended && state != kName) {
            // Past the name only quotes and ">" matter. The state holds at
            // segment, and no quote or ">" lies between segment and the byte
            // looked at; the bytes between are read one by one only when a
            // quote's meaning is not plain (see opensValue).
            const char* segment = p;
            const char* close = nullptr;
            auto special = [&](const char* at) {
                const char c = *at;
                if (state >= kDoubleQuoted) {
                    if (c == (state == kDoubleQuoted ? '"' : '\'')) {
                        state = kBeforeName;
                        segment = at + 1;
                    }
                    return false;
                }
                if (c == '>') {
                    close = at;
                    return true;
                }
                if (state == kBeforeName && opensValue(segment, at)) {
                    state = c == '"' ? kDoubleQuoted : kSingleQuoted;
                } else {
                    for (const char* b = segment; b <= at; ++b)
                        state = kTagMoves[state][kTagBytes[static_cast<unsigned char>(*b)]];
                }
                segment = at + 1;
                return false;
            };
#if defined(__SSE2__)
            const __m128i greater = _mm_set1_epi8('>');
            const __m128i dquote = _mm_set1_epi8('"');
            const __m128i squote = _mm_set1_epi8('\'');
            for (; !close && stop - p >= 16; p += 16) {
                const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
                unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
                    _mm_cmpeq_epi8(bytes, greater),
                    _mm_or_si128(_mm_cmpeq_epi8(bytes, dquote), _mm_cmpeq_epi8(bytes, squote)))));
                for (; mask; mask &= mask - 1) {
                    if (special(p + __builtin_ctz(mask))) break;
                }
            }
#endif
            for (; !close && p < stop; ++p) {
                if ((*p == '>' || *p == '"' || *p == '\'') && special(p)) break;
            }
            if (close) {
                p = close + 1;
                state = kTagEnd;
                ended = true;
            } else {
                p = stop;
                // The next block starts where the state holds.
                if (state < kDoubleQuoted) {
                    for (const char* b = segment; b < stop; ++b)
                        state = kTagMoves[state][kTagBytes[static_cast<unsigned char>(*b)]];
                }
            }
        }
        pos_ = static_cast<std::size_t>(p - block_);
        if (store && !overflow_) {
            const std::size_t n = static_cast<std::size_t>(p - from) - (ended ? 1 : 0);
            if (!storeTagBytes(from, n)) {
                overflow_ = true;
                if (stopOnOverflow) return false;
            }
        }
        if (ended) return true;
    }
}

bool MarkupTokenizer::readStartTag(int first) {
    const bool wanted = filter_[static_cast<unsigned char>(first)];
    const bool store = wanted || recordAnchors_ || reportStyles_;
    tagLength_ = 0;
    overflow_ = false;
    name_[0] = lowerAsciiChar(static_cast<char>(first));
    nameLength_ = 1;
    if (store) {
        const char firstByte = static_cast<char>(first);
        storeTagBytes(&firstByte, 1);
    }
    // The end of input ends a tag too, and the truncated tag is handled like
    // a complete one.
    walkTag(kName, store, wanted);
    if (overflow_ && wanted) return false;
    const bool stored = store && !overflow_;
    const Content content = nameLength_ <= nameKept
                                ? contentAfter(std::string_view(name_, nameLength_))
                                : Content::Markup;
    const bool styleElement = content == Content::Style && reportStyles_ && visitor_;

    long styleLine = 0;  // of the element: asked before the visitor writes into the tag
    if (stored) {
        char* text = tagBuffer_.data();
        text[tagLength_] = 0;
        // The name is the run walkTag counted: up to a blank, "/" or the end.
        const std::size_t nameLength = std::min(nameLength_, tagLength_);
        char* attributes = text + tagLength_;  // the terminator: an empty text
        newlineAfterName_ = nameLength < tagLength_ && text[nameLength] == '\n';
        if (nameLength < tagLength_) {
            text[nameLength] = 0;
            attributes = text + nameLength + 1;
        }
        attributes_ = attributes;
        const std::string_view name(text, nameLength);
        bool hasStyle = false;
        if (recordAnchors_ || reportStyles_)
            noteAttributes(nameLength_ == 1 && name_[0] == 'a',
                           std::string_view(attributes, text + tagLength_ - attributes), hasStyle);
        hasStyle = hasStyle && visitor_;
        if (hasStyle || styleElement) styleLine = tagLine();
        int index = 0;
        if (wanted && lookupTag(name, index) && visitor_) visitor_->tag(text, attributes, index);
        // The visitor may have written into the attributes, never into the name.
        if (hasStyle) visitor_->styleText(style_, true, styleLine);
    } else if (styleElement) {
        styleLine = currentLine();
    }

    switch (content) {
        case Content::Markup:
            break;
        case Content::Script:
            skipScript();
            break;
        case Content::RawText:
            skipRawText(std::string_view(name_, nameLength_));
            break;
        case Content::Title:
            gatherTitle();
            break;
        case Content::Style:
            if (styleElement)
                gatherStyle(styleLine);
            else
                skipRawText("style");
            break;
        case Content::Plaintext:
            // Text to the end of the input.
            while (refill()) {
            }
            pos_ = end_;
            break;
    }
    return true;
}

void MarkupTokenizer::readMarkup() {
    traceEnter(traceLibrary, traceModule, "MarkupTokenizer::readMarkup", "");
    for (;;) {
        if (capturing_ ? !captureTo() : !skipTo('<')) break;
        int c = next();
        if (c < 0) break;
        if (isAsciiLetter(static_cast<char>(c))) {
            if (!readStartTag(c)) {
                oversized_ = true;
                if (visitor_) visitor_->oversizedTag();
                break;
            }
        } else if (c == '!') {
            // A comment, or a declaration (a document type, say), which ends
            // at the first ">".
            if (matchAhead("--"))
                skipComment();
            else
                skipTo('>');
        } else if (c == '/') {
            c = next();
            if (isAsciiLetter(static_cast<char>(c))) {
                name_[0] = lowerAsciiChar(static_cast<char>(c));
                nameLength_ = 1;
                walkTag(kName, false, false);
                // "</a" ends the link's text.
                if (capturing_ && nameLength_ == 1 && name_[0] == 'a') endCapture();
            } else if (c >= 0 && c != '>') {
                skipTo('>');  // read as a comment
            }
        } else if (c == '?') {
            skipTo('>');  // read as a comment
        } else {
            // Text: the byte may start a tag of its own ("<<a href=x>").
            putBack();
            if (capturing_ && capture_.size() < captureMax) capture_.push_back('<');
        }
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
