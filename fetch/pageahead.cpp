#include "fetch/pageahead.h"

#include <cstring>

#include "support/text.h"
#include "support/trace.h"
#include "url/hostcache.h"
#include "http/httpconn.h"
#include "http/httpexchange.h"
#include "store/mimereg.h"
#include "html/mtoken.h"
#include "store/webdoccoll.h"
#include "html/webscanp.h"

namespace {

// One parser for each retrieval thread, kept from page to page.
WebScanParser& threadParser() {
    thread_local WebScanParser parser;
    return parser;
}

// Where the parse of a page read ahead puts its links: their places are
// noted, for the crawl to offer them later in this order. An oversized tag
// is not logged: the crawl parses that page itself, and logs it then.
class NotedLinks : public PageSink {
  public:
    explicit NotedLinks(std::vector<std::uint32_t>& places) : places_(places) {}
    void offer(WebDocument&, std::size_t place) override {
        places_.push_back(static_cast<std::uint32_t>(place));
    }
    void oversizedTag(const WebDocument&) override {}

  private:
    std::vector<std::uint32_t>& places_;
};

}  // namespace

void PageAhead::run(const HttpExchange& exchange) {
    usable_ = false;
    if (exchange.connectError != 0 || exchange.tlsFailed ||
        exchange.writeFailed || exchange.headRequest || !exchange.bodyError.empty())
        return;
    // The head as the exchange read it, which the crawl's connection takes.
    const AnswerHead& head = exchange.head;
    if (head.size == 0 || head.status != 200 || head.encoded || head.contentType != MIME_TEXT_HTML)
        return;
    const std::string_view rest = std::string_view(exchange.bytes).substr(head.size);
    std::string_view input;
    if (head.contentLength >= 0) {
        // Read from the stream up to the stated length: all of it must be in.
        if (static_cast<std::size_t>(head.contentLength) > rest.size()) return;
        input = rest.substr(0, static_cast<std::size_t>(head.contentLength));
        streamed_ = true;
        limit_ = head.contentLength;
    } else {
        // Read whole, then parsed as a text, which ends at its first zero byte.
        input = rest.substr(0, static_cast<std::size_t>(HttpConnection::maxBodyBytes));
        if (std::memchr(input.data(), 0, input.size())) return;
        streamed_ = false;
        limit_ = static_cast<long>(input.size());
    }
    if (limit_ > kLargestPage) return;
    bodyAt_ = head.size;

    page_ = WebDocument(url_, 0);
    // The crawl uses the results only for the encoding it finds too.
    encoding_ = encodingOfContentType(head.header(exchange.bytes, "Content-Type"));
    page_.encoding = encoding_;
    MemoryInputStream stream(input);
    // Before the parse: a name the cache learns from here on may make the
    // crawl's parse read a link otherwise.
    hostNames_ = hostCacheChanges();
    offered_.clear();
    NotedLinks noted(offered_);
    const WebScanParser::Read read = threadParser().read(page_, noted, stream, limit_);
    consumed_ = read.consumed;
    usable_ = !read.oversized;
    if (!usable_) return;
    // The keys the crawl looks the links up by, built here rather than there.
    keys_.clear();
    keyEnds_.clear();
    keyEnds_.reserve(offered_.size());
    for (const std::uint32_t place : offered_) {
        page_.links[place].url.appendString(keys_, false);
        keyEnds_.push_back(static_cast<std::uint32_t>(keys_.size()));
    }
}

std::size_t PageAhead::bodyOffset(std::istream& stream) {
    const auto* replay = dynamic_cast<const ReplaySockbuf*>(stream.rdbuf());
    return replay ? replay->taken() : std::string::npos;
}

bool PageAhead::fits(const WebDocument& document) const {
    // Results come from an empty record: the crawl's must be one too.
    return usable_ && !trace::anyOutputOn && hostCacheChanges() == hostNames_ &&
           document.links.empty() && document.meta.empty() &&
           document.anchors.empty() && !document.anchorsTruncated && document.title.empty() &&
           !document.baseURL.isValid() && document.encoding == encoding_ && !document.checkOnly &&
           document.url.get().isSameValue(page_.url.get());
}

bool PageAhead::applyStreamed(WebDocument& document, WebDocumentCollection& scanner,
                              std::istream& stream, long limit) {
    if (!streamed_ || limit != limit_ || !fits(document) || !stream.good()) return false;
    auto* replay = dynamic_cast<ReplaySockbuf*>(stream.rdbuf());
    // The same bytes: the stream stands at the body's start in the answer the
    // page was read from, and serves the whole limit from memory, so every
    // read of the parse would have been full, as it was ahead.
    if (!replay || replay->taken() != bodyAt_ ||
        replay->available().size() < static_cast<std::size_t>(limit))
        return false;
    replay->consume(static_cast<std::size_t>(consumed_));
    offerLinks(document, scanner);
    return true;
}

bool PageAhead::applyWhole(WebDocument& document, WebDocumentCollection& scanner,
                           std::size_t bodyAt, const std::string& body) {
    // What readAll read from bodyAt on, with no zero byte dropped, is the
    // answer's bytes from there: the same text when it is as long.
    if (streamed_ || bodyAt != bodyAt_ || static_cast<long>(body.size()) != limit_ ||
        !fits(document))
        return false;
    offerLinks(document, scanner);
    return true;
}

void PageAhead::offerLinks(WebDocument& document, WebDocumentCollection& scanner) {
    document.links = std::move(page_.links);
    document.meta = std::move(page_.meta);
    document.anchors = std::move(page_.anchors);
    document.anchorsTruncated = page_.anchorsTruncated;
    document.title = std::move(page_.title);
    document.baseURL = std::move(page_.baseURL);
    document.encoding = page_.encoding;
    usable_ = false;
    // As the link handlers do when they meet each link, and as
    // WebScanner::shareLinkURLs does once they are all offered: every valid
    // link of the list is offered, and a record made from one holds its URL
    // already.
    WebDocument found{URL(), document.depth + 1, document.url.getPath()};
    std::uint32_t keyFrom = 0;
    for (std::size_t i = 0; i < offered_.size(); ++i) {
        WebLink& link = document.links[offered_[i]];
        const std::string_view key(keys_.data() + keyFrom, keyEnds_[i] - keyFrom);
        keyFrom = keyEnds_[i];
        const bool followed = !isCheckOnlyKind(link.kind);
        if (WebDocument* record = scanner.findDocument(key)) {
            // As the link handlers do: a followed link makes a document found only
            // to be checked one to read.
            if (followed && record->present && record->checkOnly &&
                record->state == WebDocument::Unscanned)
                record->checkOnly = false;
            if (record->present && !record->url.sharesWith(link.url) &&
                record->url.get().isSameValue(link.url)) {
                spent_.push_back(std::move(link.url));
                link.url = record->url;
            }
            continue;
        }
        found.url = link.url;
        found.url.setRef("");
        found.checkOnly = !followed;
        scanner.addDocument(found);
    }
}
