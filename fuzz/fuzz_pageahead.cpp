// A page read ahead against the crawl's own parse of the same answer: the
// first byte picks a stated length or a body read whole, an http or a file
// page address, and whether the rest is the body or the whole answer as a
// server sent it. Whenever the page read ahead is taken, the record, the
// collection and where the stream stands must be those of the parse.
#include <memory>
#include <sstream>

#include "fuzz/fuzz_common.h"
#include "net/inetsockstream.h"
#include "http/httpconn.h"
#include "http/httpexchange.h"
#include "http/httplines.h"
#include "html/mtoken.h"
#include "fetch/pageahead.h"
#include "http/webconn.h"
#include "store/webdoc.h"
#include "store/webdoccoll.h"
#include "html/webscanp.h"

namespace {

std::string describe(const WebDocument& d) {
    std::ostringstream out;
    for (const WebLink& l : d.links)
        out << (l.url.isValid() ? l.url.getString() : "invalid:" + l.url.getText()) << ' '
            << l.kind << ' ' << l.line << ' ' << l.text.str() << ' ' << l.tag << l.attribute
            << '\n';
    out << d.title << '|' << (d.baseURL.isValid() ? d.baseURL.getString() : "") << '|'
        << d.anchorsTruncated << '|';
    if (!d.anchors.empty())
        for (const std::string& a : d.anchors.get()) out << a << ' ';
    if (!d.meta.empty())
        for (const auto& [n, c] : d.meta.get()) out << n << '=' << c << ' ';
    return out.str();
}

std::string records(WebDocumentCollection& c) {
    std::string out;
    c.forEachRecord([&](std::string_view key, const WebDocument& d) {
        out += std::string(key) + ' ' + std::to_string(d.depth) + ' ' + d.referrer.str() + '\n';
        return true;
    });
    return out;
}

// The answer replayed as the crawl reads it, at the body past any interim
// answers; null without a head.
std::unique_ptr<InetSockStream> atBody(const std::string& bytes) {
    auto stream =
        std::make_unique<InetSockStream>(std::make_unique<ReplaySockbuf>(bytes, 0, "", false));
    std::string line;
    for (int interim = 0; interim <= httplines::kMaxInterimAnswers; ++interim) {
        if (!std::getline(*stream, line)) return nullptr;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) return stream;
        const httplines::StatusLine status = httplines::parseStatusLine(line);
        for (;;) {
            if (!std::getline(*stream, line)) return nullptr;
            if (line.empty() || line == "\r") break;
        }
        if (status.shape != httplines::StatusLine::Good || !httplines::isInterim(status.status))
            return stream;
    }
    return nullptr;
}

struct Side {
    RAMCacheWebDocumentCollection collection;
    WebDocument document;
    std::unique_ptr<InetSockStream> stream;
    explicit Side(const char* base) : document(URL(base), 1, "/up.html") {
        collection.addDocument(WebDocument(URL(URL(base), "known.html"), 1, "/x.html"));
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::setUp();
    if (size < 1) return 0;
    static WebScanParser parser;
    const bool stated = data[0] & 1;
    const char* base =
        (data[0] & 2) ? "file:///srv/site/dir/page.html" : "http://site.example/dir/page.html";
    const std::string rest(fuzz::asText(data + 1, size - 1));
    std::string bytes = rest;
    if (!(data[0] & 4)) {
        bytes = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n";
        if (stated) bytes += "Content-Length: " + std::to_string(rest.size()) + "\r\n";
        bytes += "\r\n" + rest;
    }

    Side own(base);
    own.stream = atBody(bytes);
    Side ahead(base);
    ahead.stream = atBody(bytes);
    PageAhead page{URL(base)};
    HttpExchange exchange;
    exchange.bytes = bytes;
    exchange.head = readAnswerHead(exchange.bytes);
    page.run(exchange);
    if (!own.stream) {
        if (page.usable()) __builtin_trap();  // no head, no page
        clearHostCache();
        return 0;
    }

    // Both sides read the body the crawl's way; the length is the one a
    // well-formed head states.
    const long length = static_cast<long>(rest.size());
    bool taken;
    if (stated) {
        parser.parse(own.document, own.collection, *own.stream, length);
        taken = page.applyStreamed(ahead.document, ahead.collection, *ahead.stream, length);
    } else {
        const std::string text = readAll(*own.stream, HttpConnection::maxBodyBytes);
        MemoryInputStream in{std::string_view(text.c_str())};
        parser.parse(own.document, own.collection, in, static_cast<long>(text.size()));
        const std::size_t at = PageAhead::bodyOffset(*ahead.stream);
        taken = page.applyWhole(ahead.document, ahead.collection, at,
                                readAll(*ahead.stream, HttpConnection::maxBodyBytes));
    }
    if (taken) {
        if (describe(ahead.document) != describe(own.document)) __builtin_trap();
        if (records(ahead.collection) != records(own.collection)) __builtin_trap();
        if (PageAhead::bodyOffset(*ahead.stream) != PageAhead::bodyOffset(*own.stream))
            __builtin_trap();
    } else if (!ahead.document.links.empty() || ahead.collection.documentCount() != 1) {
        __builtin_trap();  // refused, and touched nothing
    }
    clearHostCache();
    return 0;
}
