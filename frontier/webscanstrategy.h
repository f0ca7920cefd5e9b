// The caller's policy for a crawl: which URLs belong to it, whether a
// retrieved document is read, and whether the crawl goes on. The crawler's
// only channel for progress reports.
#pragma once

#include <cstdint>

#include "url/url.h"

class Message;
class WebConnection;

class WebScanStrategy {
  public:
    // Progress events handed to progress(); a false answer to any of them
    // ends the crawl with the result false.
    enum ScanEvent : int32_t {
        Connecting = 0,     // connection made, before retrieve
        Redirecting = 1,    // retrieved, and the connection followed a redirect
        Connected = 2,      // retrieved; again after redirect handling when read
        Reading = 3,        // before a document with a parser is parsed
        ConnectFailed = 4,  // a document is given up after failed retrievals
        RetryLater = 5,     // a failed document is queued for another attempt
    };

    // True takes url (at link depth depth, 0 for the start document) into the
    // crawl. Asked when the queue is rebuilt and again before each retrieval.
    virtual bool acceptURL(const URL& url, int32_t depth) = 0;
    // True only when acceptURL is sure to refuse the valid, supported url at
    // any depth and asking it would change nothing but for its trace line.
    // While nothing traces, the crawler does not queue a new link that
    // answers true: it would only take it out again to be refused (a page of
    // a million off-site links queued a million of them).
    virtual bool refusesOutright(const URL& url) {
        (void)url;
        return false;
    }
    // Whether acceptURL, asked about url at depth, would weigh the robots.txt
    // of url's origin (every other rule takes url). The crawl then has the
    // file read first, as a request of its own: the strategy only reads the
    // rules it left in the host records. Nothing counted or traced.
    virtual bool weighsRobots(const URL& url, int32_t depth) {
        (void)url;
        (void)depth;
        return false;
    }
    // connection has just retrieved a document; false stores it as Scanned
    // without reading it.
    virtual bool acceptDocument(WebConnection& connection) {
        (void)connection;
        return true;
    }
    virtual ~WebScanStrategy() = default;
    // status is the crawler's statusMessage (owned by the crawler, valid during
    // the call). True goes on; false ends the crawl at once.
    virtual bool progress(WebConnection& connection, ScanEvent event, Message* status) = 0;
};

using ScanEvent = WebScanStrategy::ScanEvent;
