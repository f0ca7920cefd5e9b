/*
 * Builds, copies and serialises the crawl's page records. The constructors share the referrer text
 * between records and strip the ref from the URL, which also serves as the record's key. LinkList
 * keeps its counters and links in one block that grow allocates and release frees. The two stream
 * operators mirror each other field by field, so a change to one needs the same change in the
 * other.
 */
#include "store/webdoc.h"

#include <climits>

#include "support/pstream.h"

namespace {
// The records made while one page is parsed all name that page: one text for
// all of them.
SharedText referrerText(std::string_view text) {
    // One text per thread, so no lock is needed. Fifty records made in a row from one page compare
    // equal here and share a single text.
    thread_local SharedText last;
    if (last.view() != text) last = SharedText(text);
    return last;
}
}  // namespace

WebDocument::WebDocument(const URL& url, int32_t depth, std::string_view referrer)
    : referrer(referrerText(referrer)), url(url), depth(depth), state(Unscanned), present(true) {
    this->url.setRef("");
}

WebDocument::WebDocument(const SharedURL& url, int32_t depth, std::string_view referrer)
    : referrer(referrerText(referrer)), url(url), depth(depth), state(Unscanned), present(true) {
    this->url.setRef("");
}

void WebDocument::setMeta(std::string_view name, std::string_view content) {
    // multimap insertion goes after the equal range, so document order stays.
    meta.emplace(std::string(name), std::string(content));
}

LinkList& LinkList::operator=(const LinkList& other) {
    if (this == &other) return *this;
    // Emptied first, so that grow finds no old links to move into the new block.
    release();
    if (other.empty()) return *this;
    // A copy takes the room its links need, not the original's spare room.
    grow(static_cast<std::uint32_t>(other.size()));
    for (const WebLink& link : other) new (data_ + header()->size++) WebLink(link);
    return *this;
}

// The loop still runs over the old block, because data_ is switched only at the end. With no old
// block, begin and end are both null and nothing is moved. The new size counts up from 0 as links
// arrive.
void LinkList::grow(std::uint32_t capacity) {
    // One allocation holds the 8-byte header and then the links. The count is widened before the
    // multiplication so that it is not done in 32 bits.
    auto* header = static_cast<Header*>(
        ::operator new (sizeof(Header) + std::size_t{capacity} * sizeof(WebLink)));
    header->size = 0;
    header->capacity = capacity;
    auto* data = reinterpret_cast<WebLink*>(header + 1);
    for (WebLink& link : *this) {
        new (data + header->size++) WebLink(std::move(link));
        link.~WebLink();
    }
    if (data_) ::operator delete(this->header());
    data_ = data;
}

void LinkList::release() noexcept {
    if (!data_) return;
    for (WebLink& link : *this) link.~WebLink();
    ::operator delete(header());
    // Null marks the list as empty, so a second release, by the destructor after clear, does
    // nothing.
    data_ = nullptr;
}

CommonText& CommonText::operator=(std::string_view text) {
    if (text.empty()) {
        // Equality of two CommonText values compares pointers, so the empty text must have just
        // one form, null.
        text_ = nullptr;
        return *this;
    }
    text_ = internText(text);
    return *this;
}

const std::string& CommonText::get() const {
    static const std::string none;
    return text_ ? *text_ : none;
}

PStreamWriter& operator<<(PStreamWriter& out, const WebDocument& d) {
    out << d.present << d.caseMismatch << d.caseVariant;
    out << d.url;
    out << static_cast<int>(d.depth) << static_cast<int>(d.failedAttempts);
    out << static_cast<unsigned int>(d.meta.size());
    out.endRecord();
    for (const auto& [name, content] : d.meta) {
        out << name << content;
        out.endRecord();
    }
    out << static_cast<unsigned int>(d.links.size());
    for (const auto& link : d.links) {
        out << link;
        out.endRecord();
    }
    out << static_cast<int>(d.state) << d.errorText << static_cast<long>(d.lastModified)
        << static_cast<int>(d.contentLength) << d.contentType << d.title.str();
    out << d.redirectURL;
    return out;
}

namespace {
// A value read whole: a string cut off by the end of the stream sets only eof.
bool intact(PStreamReader& in) {
    return in.ok() && in.stream().good();
}

// A stored time of 5000000000 becomes 2147483647 instead of wrapping to a wrong date.
int32_t clampToInt32(long value) {
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}
}  // namespace

PStreamReader& operator>>(PStreamReader& in, WebDocument& d) {
    in >> d.present >> d.caseMismatch >> d.caseVariant;
    in >> d.url.edit();
    // The locals start with the record's own values, so a read that sets nothing leaves the fields
    // as they were.
    int depth = d.depth, attempts = d.failedAttempts;
    in >> depth >> attempts;
    d.depth = depth;
    d.failedAttempts = attempts;

    int count = 0;
    in >> count;
    d.meta.clear();
    // A count of zero or less reads no pairs, and a count too large ends with the stream.
    for (int i = 0; i < count && in.good(); ++i) {
        std::string name, content;
        in >> name >> content;
        // A pair cut short by a failing stream is not kept.
        if (!intact(in)) break;
        d.meta.emplace(std::move(name), std::move(content));
    }

    count = 0;
    in >> count;
    d.links.clear();
    for (int i = 0; i < count && in.good(); ++i) {
        WebLink link;
        in >> link;
        if (!intact(in)) break;
        d.links.push_back(std::move(link));
    }

    int state = d.state, length = d.contentLength;
    // Read as a long, the type it is written as, and narrowed only afterwards.
    long modified = d.lastModified;
    std::string errorText = d.errorText, contentType = d.contentType, title = d.title.str();
    in >> state >> errorText >> modified >> length >> contentType >> title;
    d.errorText = std::move(errorText);
    d.contentType = contentType;
    d.title = title;
    d.state = state;
    d.lastModified = clampToInt32(modified);
    d.contentLength = length;
    in >> d.redirectURL.edit();
    return in;
}
