// What an incremental crawl knows of a page's last full answer: the validators
// that make the next request conditional, and the page that answer gave, which
// a 304 ("not modified") reuses instead of a body.
//
// The crawl asks it before each request (validators) and, on a 304, for the
// kept page (keptPage); after a full 200 answer it keeps the new one
// (keepAnswer). Without a source every request is a plain one. The disk
// store keeps these beside its records (CrawlStoreValidators in
// crawlstore.h); a test may keep them in memory. Used from the crawl's
// thread only, like the collections.
#pragma once

#include <string>

#include "store/webdoc.h"
#include "url/url.h"

// What a conditional request needs of a stored record.
struct StoredValidators {
    std::string etag;          // the ETag header's value, quotes included
    std::string lastModified;  // the Last-Modified header's text, as sent
    bool empty() const { return etag.empty() && lastModified.empty(); }
    bool operator==(const StoredValidators&) const = default;
};

class ValidatorSource {
  public:
    virtual ~ValidatorSource() = default;
    // The validators of url's kept answer; empty when none is kept, so that
    // a 304 always finds its page.
    virtual StoredValidators validators(const URL& url) = 0;
    // The page url's kept answer gave (type, length, links, anchors, title,
    // base, encoding, status); false when none is kept.
    virtual bool keptPage(const URL& url, WebDocument& page) = 0;
    // After a full answer for page.url: its validators and the page read
    // from it. Empty validators forget what was kept (the next request is a
    // plain one).
    virtual void keepAnswer(const WebDocument& page, const StoredValidators& validators) = 0;
};
