// The crawler: a parser per content type, the frontier and the scan loop,
// over a store of records. The store is the scanner's own collection in
// memory unless it is given another (setRecords): a CrawlStore keeps the
// records, the queue and the loop's counters on disk, so that a crawl
// stopped in any way goes on where the store's last commit left it.
//
// Storing a record queues nothing: the crawl queues what it takes in, the
// start documents when it begins and, while it runs, each new Unscanned
// record a page's links make (unless the strategy refuses it outright), so
// the crawl proceeds level by level. The scanner is itself a collection
// that forwards every call to its store, for the callers that ask it.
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

class CrawlStore;
class ValidatorSource;

class WebScanner final : public WebDocumentCollection {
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

    // Where the crawl keeps its records from now on (before scanWeb; the
    // scanner's own memory collection is left as it is). records stays the
    // caller's. A CrawlStore holds the queue and the crawl's counters too,
    // and then the first crawl into an empty store starts from its Unscanned
    // records, a later one goes on from what the store holds.
    void setRecords(WebDocumentCollection& records);
    WebDocumentCollection& records() { return *records_; }
    // The scanner's own records in memory (those a test walks); empty of
    // the crawl's when setRecords gave another store.
    const RecordMap& getDocuments() const { return memory_.getDocuments(); }

    // Appends urlText to the list of depth unless that list already holds it.
    void queueDocument(std::string_view urlText, int32_t depth);
    // The stored record of the next queued text, lowest depth first; the empty
    // record (present false) when the queue is exhausted or the record is gone.
    // The reference is the collection's: copy it before storing anything.
    WebDocument& getNextDocument();

    // WebDocumentCollection, forwarded to records(). A queued record that goes
    // keeps its place in the queue as a text.
    void addVisitor(const SharedRef<WebDocumentVisitor>& visitor) override;
    void visitAll() override;
    void forEachDocument(const std::function<bool(const WebDocument&)>& each) override;
    void forEachRecord(
        const std::function<bool(std::string_view key, const WebDocument&)>& each) override;
    void clearVisitors() override;
    int documentCount() override;
    void addDocument(const WebDocument& document) override;
    void addDocument(WebDocument&& document) override;
    void removeDocument(const URL& url) override;
    void removeDocument(const WebDocument& document) override;
    void resetDepths() override;
    bool contains(const WebDocument& document) override;
    bool contains(const URL& url) override;
    WebDocument& getDocument(const URL& url) override;
    WebDocument* findDocument(std::string_view key) override;
    std::shared_ptr<const WebDocument> viewDocument(const URL& url) override;
    bool loadDocuments(std::istream& stream) override;
    bool saveDocuments(std::ostream& stream) override;
    URLSet findReferrers(const WebDocument& document) override;
    URLSet findLinksToRedirects() override;

    // Runs the crawl until the queue is empty or the strategy stops it. True
    // when the queue ran empty and some document was read or none was given
    // up; false when stopped, or when documents were given up and none read.
    bool scanWeb(WebScanStrategy& strategy);
    // Whether a crawl store's counters (CrawlStore::crawlState) say its crawl
    // ran to its end rather than stopped.
    static bool isFinishedCrawl(const std::string& state);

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
    // The scanner's own records; while a crawl runs (admitting set), a new
    // Unscanned record is queued by reference to its stored key, which
    // spares the queue a copy of every text.
    class Memory final : public RAMCacheWebDocumentCollection {
      public:
        explicit Memory(WebScanner& scanner) : scanner(scanner) {}
        void addDocument(const WebDocument& document) override { store(document); }
        void addDocument(WebDocument&& document) override { store(std::move(document)); }
        void removeDocument(const URL& url) override;
        using RAMCacheWebDocumentCollection::removeDocument;
        using RAMCacheWebDocumentCollection::storeLightWhole;
        RecordMap& map() { return documents; }
        bool admitting = false;

      private:
        template <typename Document>
        void store(Document&& document);
        WebScanner& scanner;
    };
    // What a page's links meet while a crawl keeps its records elsewhere: the
    // store, and a new Unscanned record queued. The one edit a link makes to
    // the record it is handed (a link to follow makes a record found only to
    // be checked one to read) is stored at the next call.
    class Admission final : public WebDocumentCollection {
      public:
        explicit Admission(WebScanner& scanner) : scanner(scanner) {}
        void addVisitor(const SharedRef<WebDocumentVisitor>& v) override {
            records().addVisitor(v);
        }
        void visitAll() override { flush(), records().visitAll(); }
        void forEachDocument(const std::function<bool(const WebDocument&)>& each) override {
            flush(), records().forEachDocument(each);
        }
        void forEachRecord(const std::function<bool(std::string_view, const WebDocument&)>& each)
            override {
            flush(), records().forEachRecord(each);
        }
        void clearVisitors() override { records().clearVisitors(); }
        int documentCount() override { return flush(), records().documentCount(); }
        void addDocument(const WebDocument& document) override;
        void removeDocument(const URL& url) override { flush(), records().removeDocument(url); }
        void removeDocument(const WebDocument& d) override { removeDocument(d.url); }
        void resetDepths() override { flush(), records().resetDepths(); }
        bool contains(const WebDocument& d) override { return contains(d.url); }
        bool contains(const URL& url) override { return flush(), records().contains(url); }
        WebDocument& getDocument(const URL& url) override;
        std::shared_ptr<const WebDocument> viewDocument(const URL& url) override {
            return flush(), records().viewDocument(url);
        }
        bool loadDocuments(std::istream& in) override {
            return flush(), records().loadDocuments(in);
        }
        bool saveDocuments(std::ostream& out) override {
            return flush(), records().saveDocuments(out);
        }
        URLSet findReferrers(const WebDocument& d) override {
            return flush(), records().findReferrers(d);
        }
        URLSet findLinksToRedirects() override { return flush(), records().findLinksToRedirects(); }
        // Stores the handed record if a link changed it.
        void flush();
        // While the crawl's own parsers read a page from a crawl store: a
        // known record is handed as what their links look at (present,
        // state, checkOnly), read without decoding the record, unless the
        // link may change it.
        bool linksOnly = false;

      private:
        WebDocumentCollection& records() { return *scanner.records_; }
        WebScanner& scanner;
        WebDocument peeked;  // see linksOnly
        WebDocument handed;  // the last getDocument's record, and what it was
        bool handedCheckOnly = false;
        bool anyHanded = false;
        // The key the last getDocument did not find: a link's new record is
        // stored right after, without asking the store again.
        std::string missed;
    };

    enum class Step { Next, Stop };
    // The collection a page's links are offered to.
    WebDocumentCollection& linkSink() {
        return records_ == &memory_ ? static_cast<WebDocumentCollection&>(memory_) : admission_;
    }
    // The loop's counters, kept in a crawl store with each commit.
    void saveCrawlState(bool finished = false);
    bool loadCrawlState();
    void endDocument();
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
    Memory memory_{*this};
    Admission admission_{*this};
    WebDocumentCollection* records_ = &memory_;
    CrawlStore* disk_ = nullptr;  // records_ when it is a crawl store
    // Shown each document the crawl is done with; the store has them too,
    // for its visitAll.
    std::list<SharedRef<WebDocumentVisitor>> visitors_;
    std::unique_ptr<StoreBacklog> backlog_;
};
