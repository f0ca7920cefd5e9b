// The crawler: a document collection with a depth-ordered queue, a parser per
// content type and the scan loop. Every new Unscanned document stored in it is
// queued at once, so the crawl proceeds level by level.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/message.h"
#include "support/text.h"
#include "fetch/fetcher.h"
#include "frontier/frontier.h"
#include "frontier/hostrecord.h"
#include "store/keyindex.h"
#include "url/sharedref.h"
#include "url/url.h"
#include "http/webconn.h"
#include "store/webdoccoll.h"
#include "html/webscanp.h"
#include "frontier/webscanstrategy.h"

class ValidatorSource;

class WebScanner final : public RAMCacheWebDocumentCollection {
  public:
    // Makes the connection for one URL; an empty handle when the protocol has
    // none. The default is URL::createConnection.
    using ConnectionFactory = std::function<SharedRef<WebConnection>(const URL&)>;

    // Takes ownership of parser; with null the scanner makes its own
    // WebScanParser. Either is registered for "text/html".
    explicit WebScanner(MarkupParser* parser = nullptr, bool readWholeDocuments = false,
                        int32_t maxConnectAttempts = 3);
    ~WebScanner() override;

    WebScanner(const WebScanner&) = delete;
    WebScanner& operator=(const WebScanner&) = delete;

    // Replaces any parser registered for exactly contentType.
    void addParser(const SharedRef<MarkupParser>& parser, std::string_view contentType);

    using QueuedText = Frontier::QueuedText;
    using QueueLevel = Frontier::QueueLevel;

    // Appends urlText to the list of depth unless that list already holds it.
    void queueDocument(std::string_view urlText, int32_t depth);
    // The stored record of the next queued text, lowest depth first; the empty
    // record (present false) when the queue is exhausted or the record is gone.
    // The reference is the collection's: copy it before storing anything.
    WebDocument& getNextDocument();

    // Stores like the collection and queues a record stored as Unscanned, by
    // reference to its stored key.
    void addDocument(const WebDocument& document) override;
    void addDocument(WebDocument&& document) override;
    // A queued record that goes keeps its place in the queue as a text.
    void removeDocument(const URL& url) override;
    using RAMCacheWebDocumentCollection::removeDocument;

    // Runs the crawl until the queue is empty or the strategy stops it. True
    // when the queue ran empty and some document was read or none was given
    // up; false when stopped, or when documents were given up and none read.
    bool scanWeb(WebScanStrategy& strategy);

    // Test seam: where connections come from. An empty factory restores the
    // default.
    void setConnectionFactory(ConnectionFactory factory);

    // Crawl limits, all off unless set: stop taking documents once maxPages
    // have been read (the rest stay Unscanned); send these headers with every
    // request; wait waitMs between two requests to the same host.
    void setMaxPages(long pages) { maxPages = pages; }
    void setRequestHeader(std::string_view name, std::string_view value);
    void setHostWait(int32_t ms) { frontier.setHostWait(ms); }
    // What the last crawl kept of its answers (an incremental crawl): pages
    // it kept are asked for conditionally, and a 304 reuses the kept page.
    // Null (the default): every request is a plain one. Not owned.
    void setValidatorSource(ValidatorSource* source) { validatorSource = source; }
    // --connections and --keep-alive of this crawl, over the settings.
    void setRetrievalOverrides(const RetrievalOverrides& given) { overrides = given; }
    // The time-outs the last crawl read from the settings, for requests made
    // on its behalf afterwards.
    const RetrievalLimits& getLimits() const { return lastLimits; }
    // The documents the last crawl retrieved at once at most (--connections).
    int getConnections() const { return lastConnections; }
    // The proxy settings the last or running crawl read ("Proxy URL", "No
    // proxy pattern"), for requests made beside it.
    const std::string& getProxyURL() const { return lastProxyURL; }
    const std::string& getNoProxyPattern() const { return lastNoProxyPattern; }

    // What the crawl knows about each origin (last request, robots.txt,
    // failures, crowding limits); kept from one crawl to the next.
    HostRecords& getHostRecords() { return hosts; }
    const HostRecords& getHostRecords() const { return hosts; }

    Message& getStatusMessage() { return statusMessage; }
    bool getReadWholeDocuments() const { return readWholeDocuments; }
    int32_t getMaxConnectAttempts() const { return maxConnectAttempts; }
    const std::map<std::string, SharedRef<MarkupParser>>& getParsers() const { return parsers; }
    const std::map<int32_t, QueueLevel>& getQueue() const { return frontier.levels(); }
    // Documents read by the last or running crawl, and URLs waiting in its
    // queue (not those the strategy refuses outright, which are never queued).
    long getReadCount() const { return readCount; }
    size_t getQueuedCount() const;

  private:
    enum class Step { Next, Stop };
    FetchPlan readRetrievalSettings();
    void planConnections(FetchPlan& plan);
    void queueStored(WebScanStrategy& strategy, Fetcher& fetcher);
    bool mayFetch(WebDocument& current, WebScanStrategy& strategy);
    Step crawlDocument(WebDocument& current, Fetcher& fetcher, WebScanStrategy& strategy);
    Step readDocument(WebDocument& current, WebConnection& connection, Fetcher& fetcher,
                      WebScanStrategy& strategy);
    Step readUnchanged(WebDocument& current, WebConnection& connection,
                       WebScanStrategy& strategy);
    void offerKeptLinks(WebDocument& page);
    Step failed(WebDocument& current, WebConnection& connection, int retrieved,
                WebScanStrategy& strategy);
    Step giveUp(WebDocument& current, WebConnection& connection, const std::string& reason,
                WebScanStrategy& strategy);
    void visitEach(WebDocument& document, const char* bodyText);
    template <typename Document>
    void store(Document&& document);
    void shareLinkURLs(WebDocument& page);
    bool refusedOutright(const URL& url) const;

    // The strategy of the running crawl (null outside scanWeb): new records
    // it refuses outright are stored but not queued.
    WebScanStrategy* crawlStrategy = nullptr;
    bool readWholeDocuments;
    long readCount = 0;
    bool anyDocumentRead = false;  // by the last or running crawl
    bool anyGaveUp = false;
    int32_t maxConnectAttempts;
    std::map<std::string, SharedRef<MarkupParser>> parsers;
    Message statusMessage;
    ConnectionFactory connectionFactory;
    long maxPages = 0;
    std::vector<std::pair<std::string, std::string>> requestHeaders;
    RetrievalLimits lastLimits;
    int lastConnections = 1;
    std::string lastProxyURL;
    std::string lastNoProxyPattern;
    RetrievalOverrides overrides;
    ValidatorSource* validatorSource = nullptr;
    HostRecords hosts;
    Frontier frontier{hosts};
};
