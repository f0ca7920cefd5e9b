// A page read ahead of the crawl: once a retrieval thread has an answer in,
// it tokenizes the page and parses its links into a record of its own, so
// that the crawl thread has only to offer those links to the collection, in
// the order it would have found them.
//
// The retrieval thread reads nothing but the exchange's bytes, this object
// and the host-name cache (under its lock, as every parse does): no
// collection, setting, log or trace (the parse only asks whether tracing is
// on, and pages are read ahead only while it is off). The parser is the
// crawl's own, WebScanParser::read, with a sink that notes the links instead
// of offering them. An oversized tag or anything unusual in the answer leaves
// the page unread ahead, and the crawl parses it as always. The crawl uses
// the results only when it would have parsed exactly these bytes, in the same
// way, into an empty record of the same URL, with the host-name cache as it
// was when the page was read (hostCacheChanges).
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "fetch/fetchahead.h"
#include "store/webdoc.h"

class WebDocumentCollection;

class PageAhead : public AnswerWork {
  public:
    // Bodies larger than this are parsed by the crawl, so that a stop never
    // waits for a long parse on a retrieval thread.
    static constexpr long kLargestPage = 4 * 1024 * 1024;

    // url: a copy of the page's URL as its record holds it; a URL copy
    // shares nothing with the original.
    explicit PageAhead(const URL& url) : url_(url) {}

    // Retrieval thread: reads the answer's page, when it is an HTML page of
    // status 200 whose body is all in.
    void run(const HttpExchange& exchange) override;

    // Crawl thread, for a body the crawl would parse from the connection's
    // stream (at the body's first byte) up to limit bytes: fills document and
    // offers its links to scanner, leaving the stream where the parse would
    // have left it. A link whose record is stored takes that record's URL
    // when it is the same (what WebScanner::shareLinkURLs does after a
    // parse). False, touching nothing, when the results are not those of
    // that parse.
    bool applyStreamed(WebDocument& document, WebDocumentCollection& scanner, std::istream& stream,
                       long limit);
    // Crawl thread, for a body read whole: bodyAt is where the stream stood
    // before it was read (bodyOffset), body what was read. As applyStreamed.
    bool applyWhole(WebDocument& document, WebDocumentCollection& scanner, std::size_t bodyAt,
                    const std::string& body);

    // The bytes of a replayed answer taken from stream so far; npos for a
    // stream that does not replay an answer.
    static std::size_t bodyOffset(std::istream& stream);

    bool usable() const { return usable_; }

  private:
    bool fits(const WebDocument& document) const;
    void offerLinks(WebDocument& document, WebDocumentCollection& scanner);

    const URL url_;
    bool usable_ = false;
    bool streamed_ = false;        // the answer stated its length
    std::size_t bodyAt_ = 0;       // where the body starts in the answer's bytes
    long limit_ = 0;               // the parse's limit: the stated length, or the body's size
    long consumed_ = 0;            // bytes the tokenizer took
    std::uint64_t hostNames_ = 0;  // hostCacheChanges() when the parse began
    WebDocument page_{URL(), 0};   // what the parse found
    std::vector<std::uint32_t> offered_;  // places in page_.links, in the order offered
    std::string keys_;                    // their record keys, one after the other
    std::vector<std::uint32_t> keyEnds_;  // where each ends in keys_
    // The links' own URLs, replaced by their records' ones: freed with this
    // object, which the crawl hands back to a retrieval thread.
    std::vector<SharedURL> spent_;
    // Of the answer's Content-Type, as the page was read.
    TextEncoding encoding_ = TextEncoding::Unknown;
};
