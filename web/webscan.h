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
#include "web/keyindex.h"
#include "web/sharedref.h"
#include "web/url.h"
#include "web/webconn.h"
#include "web/webdoccoll.h"
#include "web/webscanp.h"
#include "web/webscanstrategy.h"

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

    // One text of the queue. A stored record's entry refers to the record and
    // its key instead of holding a copy of the text. One word: the record, or
    // a text of its own marked by the low bit (both are at least 2-aligned),
    // as a crawl queues every record it meets.
    class QueuedText {
      public:
        using Record = RecordMap::value_type;
        explicit QueuedText(std::string_view text) { setOwn(text); }
        explicit QueuedText(Record& record) : bits_(reinterpret_cast<std::uintptr_t>(&record)) {}
        QueuedText(QueuedText&& other) noexcept : bits_(std::exchange(other.bits_, 0)) {}
        QueuedText& operator=(QueuedText&& other) noexcept {
            std::swap(bits_, other.bits_);
            return *this;
        }
        ~QueuedText() { delete own(); }
        std::string_view text() const {
            return own() ? std::string_view(*own()) : record()->first.str();
        }

      private:
        friend class WebScanner;
        // Bit 0: the entry owns its text; bit 1: the walk that starts
        // retrievals ahead has dealt with it (started it or found it not
        // worth starting), so that it passes over it without a look-up.
        static constexpr std::uintptr_t kOwn = 1;
        static constexpr std::uintptr_t kWalked = 2;
        std::uintptr_t pointer() const { return bits_ & ~(kOwn | kWalked); }
        std::string* own() const {
            return bits_ & kOwn ? reinterpret_cast<std::string*>(pointer()) : nullptr;
        }
        Record* record() const {
            return bits_ & kOwn ? nullptr : reinterpret_cast<Record*>(pointer());
        }
        void setOwn(std::string_view text) {
            delete own();
            bits_ =
                reinterpret_cast<std::uintptr_t>(new std::string(text)) | kOwn | (bits_ & kWalked);
        }
        bool walkedAhead() const { return bits_ & kWalked; }
        void markWalkedAhead() { bits_ |= kWalked; }
        std::uintptr_t bits_ = 0;
    };
    using QueueLevel = std::deque<QueuedText>;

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
    void setHostWait(int32_t ms) { hostWaitMs = ms; }
    // The time-outs the last crawl read from the settings, for requests made
    // on its behalf afterwards.
    const RetrievalLimits& getLimits() const { return lastLimits; }
    // The documents the last crawl retrieved at once at most (--connections).
    int getConnections() const { return lastConnections; }
    // The proxy settings the last or running crawl read ("Proxy URL", "No
    // proxy pattern"), for requests made beside it.
    const std::string& getProxyURL() const { return lastProxyURL; }
    const std::string& getNoProxyPattern() const { return lastNoProxyPattern; }

    Message& getStatusMessage() { return statusMessage; }
    bool getReadWholeDocuments() const { return readWholeDocuments; }
    int32_t getMaxConnectAttempts() const { return maxConnectAttempts; }
    const std::map<std::string, SharedRef<MarkupParser>>& getParsers() const { return parsers; }
    const std::map<int32_t, QueueLevel>& getQueue() const { return queue; }
    // Documents read by the last or running crawl, and URLs waiting in its
    // queue (not those the strategy refuses outright, which are never queued).
    long getReadCount() const { return readCount; }
    size_t getQueuedCount() const;

  private:
    void visitEach(WebDocument& document, const char* bodyText);
    void waitForHost(const URL& url);
    template <typename Document>
    void store(Document&& document);
    void shareLinkURLs(WebDocument& page);
    bool refusedOutright(const URL& url) const;
    // record: the stored record whose key is urlText, or null.
    void enqueue(std::string_view urlText, int32_t depth, QueuedText::Record* record);

    std::map<int32_t, QueueLevel> queue;
    // Where the walk that starts retrievals ahead goes on: every entry of the
    // levels below walkDepth and the first walkSkip of that level are walked
    // (see QueuedText). Only a hint for that walk, which nothing else reads.
    int32_t walkDepth = INT32_MIN;
    std::size_t walkSkip = 0;
    // What queue holds, by the entries' own texts, which stay in place until
    // popped (a deque keeps its elements where they are when it grows).
    static std::size_t hashOf(std::string_view text) { return TextViewHash{}(text); }
    struct HashOfEntry {
        std::size_t operator()(const QueuedText& entry) const { return hashOf(entry.text()); }
    };
    using QueuedIndex = HashSlots<QueuedText, HashOfEntry>;
    // The entry of queued whose text is text (its hash given), or null.
    static QueuedText* findQueued(const QueuedIndex& queued, std::size_t hash,
                                  std::string_view text) {
        return queued.find(hash, [&](const QueuedText& entry) { return entry.text() == text; });
    }
    std::map<int32_t, QueuedIndex> queuedTexts;
    // The strategy of the running crawl (null outside scanWeb): new records
    // it refuses outright are stored but not queued.
    WebScanStrategy* crawlStrategy = nullptr;
    bool readWholeDocuments;
    long readCount = 0;
    int32_t maxConnectAttempts;
    std::map<std::string, SharedRef<MarkupParser>> parsers;
    Message statusMessage;
    ConnectionFactory connectionFactory;
    long maxPages = 0;
    std::vector<std::pair<std::string, std::string>> requestHeaders;
    int32_t hostWaitMs = 0;
    RetrievalLimits lastLimits;
    int lastConnections = 1;
    std::string lastProxyURL;
    std::string lastNoProxyPattern;
    std::map<std::string, std::chrono::steady_clock::time_point> lastRequest;  // by host:port
};
