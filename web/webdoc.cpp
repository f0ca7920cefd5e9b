#include "web/webdoc.h"

#include <climits>

#include "support/pstream.h"

WebDocument::WebDocument(const URL& url, int32_t depth, std::string_view referrer)
    : referrer(referrer), present(true), url(url), depth(depth), state(Unscanned) {
    this->url.setRef("");
}

void WebDocument::setMeta(std::string_view name, std::string_view content) {
    // multimap insertion goes after the equal range, so document order stays.
    meta.emplace(std::string(name), std::string(content));
}

const URL& SparseURL::get() const {
    static const URL none;
    return url_ ? *url_ : none;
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
        << static_cast<int>(d.contentLength) << d.contentType << d.title;
    out << d.redirectURL;
    return out;
}

namespace {
// A value read whole: a string cut off by the end of the stream sets only eof.
bool intact(PStreamReader& in) {
    return in.ok() && in.stream().good();
}

// A long can be wider than 32 bits: 3000000000 becomes 2147483647 instead of wrapping to a
// negative time.
int32_t clampToInt32(long value) {
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}
}  // namespace

PStreamReader& operator>>(PStreamReader& in, WebDocument& d) {
    in >> d.present >> d.caseMismatch >> d.caseVariant;
    in >> d.url;
    int depth = d.depth, attempts = d.failedAttempts;
    in >> depth >> attempts;
    d.depth = depth;
    d.failedAttempts = attempts;

    int count = 0;
    in >> count;
    d.meta.clear();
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
    long modified = d.lastModified;
    in >> state >> d.errorText >> modified >> length >> d.contentType >> d.title;
    d.state = state;
    d.lastModified = clampToInt32(modified);
    d.contentLength = length;
    URL redirect = d.redirectURL;
    in >> redirect;
    d.redirectURL = std::move(redirect);
    return in;
}
