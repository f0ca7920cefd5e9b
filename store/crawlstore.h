// The crawl kept on disk: one crawl's records, queue and host records in a
// folder, through RocksDB (opened at run time, see rocksdblib.h).
//
// What it owns: the folder's database and the write batch not yet committed.
// It holds no record in memory beyond the one getDocument last handed out
// (only 4 bytes a key, and the state of the few thousand records met last,
// see KeyFilter and RecentRecords), so a crawl's memory stays small
// whatever the site's size.
//
// Layout, one ordered key space split by a leading byte:
//   'm' name              the header: format, site, options fingerprint; counters
//   'r' key               a record: the persistent form (byte for byte what
//                         PStreamWriter << WebDocument writes), then the
//                         fields beyond it (referrer, base, status, anchors,
//                         the links' lines and texts), see crawlstore.cpp,
//                         and last the state and checkOnly, for peek
//   'v' key               the record's validators (ETag, Last-Modified text)
//   'q' depth seq         the queue: big-endian depth then arrival, so the
//                         walk from the front is depth order, first come
//                         first served within a depth; the value is the key
//   'h' origin            a host record, in the form the host's owner writes
//   'a' key               a kept answer: what a 304 reuses (keepAnswer)
//   'x' url               a kept result of a check of a link that leaves the
//                         site (putExternalResult)
//   'o' key               a writer's table after the crawl (the outline's
//                         entries, control/outlinestore.h), made anew each time
// A crawl made again over a finished one (startOver) drops 'r', 'q' and 'h'
// and keeps what makes it incremental: 'v', 'a' and 'x'.
// key is the URL's text without ref, as in every collection.
//
// Crash safety: writes go into a batch that RocksDB applies whole (write-ahead
// log, synced) every kBatchWrites writes, on commit() and on close. A crash,
// SIGKILL or power loss loses at most the open batch, never part of a record;
// reads see the open batch. A failed write (a full disk) makes the store
// failed(): every later write is refused, error() says why, and the folder
// opens again as of the last commit.
//
// How the crawler uses it (it is a WebDocumentCollection; nothing else of
// the crawl need know it is on disk):
//   - open it with the crawl's identity (site and options fingerprint): a
//     folder made for another crawl is refused with a message saying which;
//   - seen-test: contains(url), one look-up that touches no record;
//   - queue: enqueue(key, depth) for every new record, dequeue() for the
//     next URL to fetch; what was queued when a crawl stopped is still
//     there when it is opened again;
//   - records: addDocument stores (and replaces) a record; getDocument gives
//     a copy held by the store until the next call, so an edit is stored
//     only by adding the record again;
//   - validators: setValidators after a retrieval, validators() before a
//     conditional request;
//   - hosts: putHost/getHost, one record per origin ("scheme://host:port");
//   - writers: visitAll and the referrer queries walk the records in key
//     order, reading one at a time (a visitor's edit of the record it is
//     shown is not stored either);
//   - check failed() after each page and stop the crawl with error().
// Like every collection it is used from the crawl's thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "store/validatorsource.h"  // StoredValidators
#include "store/webdoccoll.h"

struct RocksDbLib;
struct rocksdb_t;
struct rocksdb_options_t;
struct rocksdb_cache_t;
struct rocksdb_readoptions_t;
struct rocksdb_writeoptions_t;
struct rocksdb_writebatch_wi_t;
struct StoredExternalResult;
struct rocksdb_iterator_t;

// The crawl a store belongs to. options is a fingerprint of every option that
// changes what the crawl finds: a store is used only by the same crawl.
struct StoreIdentity {
    std::string site;
    std::string options;
};

class CrawlStore : public WebDocumentCollection {
  public:
    static constexpr int kBatchWrites = 1000;

    // The store in folder (made, with its header, when the folder is missing
    // or empty), or null with the reason in error: the engine cannot be
    // loaded, the folder holds something else or another crawl's store, or
    // another process has it open.
    static std::unique_ptr<CrawlStore> open(const std::string& folder,
                                            const StoreIdentity& identity, std::string& error);
    // Commits the open batch.
    ~CrawlStore() override;
    CrawlStore(const CrawlStore&) = delete;
    CrawlStore& operator=(const CrawlStore&) = delete;

    // Applies the open batch; false (and failed()) when it could not be.
    bool commit();
    // While held, writes wait for commit() however many there are: a crawl
    // commits only between two documents, so that a record taken off the
    // queue and what its page found reach the disk together. commitDue()
    // says when the held batch is as large as an automatic one would be.
    void holdCommits(bool hold) { hold_ = hold; }
    bool commitDue() const { return pending_ >= batchWrites_; }
    // Writes a batch holds before it is applied (kBatchWrites unless set).
    void setBatchWrites(int writes) { batchWrites_ = writes > 0 ? writes : 1; }
    // Commits, and writes what the engine holds in memory to its files,
    // freeing that memory: for the readers that come after a crawl.
    bool flush();
    // Drops the open batch: the store is again as of the last commit.
    void discard();
    // A document begins: rollbackDocument() takes back every write made
    // since (a crawl stopped in the middle of a document, whose record must
    // stay queued), the counters with them, and keeps the documents before.
    void beginDocument();
    void rollbackDocument();
    // What the crawl keeps between documents beyond records and queue (its
    // counters): written with every commit, read back by the next opening.
    void setCrawlState(std::string_view state) { crawlState_ = std::string(state); }
    const std::string& crawlState() const { return crawlState_; }
    // Whether the store holds anything beyond its header (a crawl was made
    // or begun in it).
    bool holdsCrawl();
    // A new crawl over a finished one: its records, queue, host records and
    // counters go; what makes the new crawl incremental stays (validators,
    // kept answers, results of external checks).
    bool startOver();
    bool failed() const { return !error_.empty(); }
    const std::string& error() const { return error_; }
    const std::string& folder() const { return folder_; }

    // The queue.
    void enqueue(std::string_view key, int32_t depth);
    // The front of the queue, taken off it; false when it is empty.
    bool dequeue(std::string& key, int32_t& depth);
    bool queueEmpty();

    // Validators of the record stored under url's key; empty when none.
    void setValidators(const URL& url, const StoredValidators& validators);
    StoredValidators validators(const URL& url);

    // Host records by origin.
    void putHost(std::string_view origin, std::string_view record);
    bool getHost(std::string_view origin, std::string& record);

    // Whether url has a present record, and its state and checkOnly, without
    // decoding it: what a link looks at when it meets a known record.
    bool peek(const URL& url, int32_t& state, bool& checkOnly);

    // The stored bytes of url's record (empty when none): for tests of the form.
    std::string storedRecord(const URL& url);
    // The persistent form of a record, as a collection file holds it.
    static std::string persistentForm(const WebDocument& document);

    // WebDocumentCollection.
    void addVisitor(const SharedRef<WebDocumentVisitor>& visitor) override;
    void visitAll() override;
    void forEachDocument(const std::function<bool(const WebDocument&)>& each) override;
    void clearVisitors() override;
    int documentCount() override;
    void addDocument(const WebDocument& document) override;
    void removeDocument(const URL& url) override;
    void removeDocument(const WebDocument& document) override;
    void resetDepths() override;
    bool contains(const WebDocument& document) override;
    bool contains(const URL& url) override;
    // Good until the next call on this store.
    WebDocument& getDocument(const URL& url) override;
    // The same by key text, without a URL parse; good until the next call.
    WebDocument* findDocument(std::string_view key) override;
    bool loadDocuments(std::istream& stream) override;
    bool saveDocuments(std::ostream& stream) override;
    URLSet findReferrers(const WebDocument& document) override;
    URLSet findLinksToRedirects() override;

  protected:
    // For a derived store (one with its own documentAdded): made empty, then
    // started on its folder, as open does.
    CrawlStore() = default;
    bool start(const std::string& folder, const StoreIdentity& identity, std::string& error);

  private:
    // The engine's view, the open batch included.
    bool get(std::string_view key, std::string& value);
    bool has(std::string_view key);
    void put(std::string_view key, std::string_view value);
    void erase(std::string_view key);
    void wrote();
    // Calls back every entry whose key starts with prefix, in key order,
    // until it answers false.
    template <typename F>
    void walk(std::string_view prefix, F&& each);
    // Every record, decoded, in key order.
    template <typename F>
    void walkRecords(F&& each);
    void fail(std::string why);

    std::string recordKey(const URL& url) const;
    static std::string encode(const WebDocument& document);
    static bool decode(std::string_view value, WebDocument& document);

    // A fingerprint of every key the store may hold in the tables read by
    // key (records, validators, kept answers, hosts, external results), the
    // open batch's included: a key without one is not there, so most links
    // to a new page, the first store of its record and the validators of a
    // page that has none never ask the engine. Never
    // short of a key: a rolled-back or erased record keeps its fingerprint
    // (one look-up more); 4 bytes a slot, at most half of them used.
    class KeyFilter {
      public:
        void add(std::string_view key);
        bool mayHold(std::string_view key) const;

      private:
        static std::uint32_t fingerprint(std::string_view key);
        std::vector<std::uint32_t> slots_;  // 0: empty
        std::size_t used_ = 0;
    };

    // The records read or stored last, by key, with the three bytes peek
    // answers from: a link to a page met a moment ago (its parent, its
    // home) and the count's look-up before a record is stored again spare
    // the engine. Exact, as the engine's view: every store and removal of a
    // record updates it, a rollback or discard empties it.
    class RecentRecords {
      public:
        struct Tail {
            bool present;
            std::int32_t state;
            bool checkOnly;
        };
        const Tail* find(const std::string& key) const;
        // value is the record as stored.
        void note(const std::string& key, std::string_view value);
        void forget(const std::string& key);
        void clear() { now_.clear(), before_.clear(); }

      private:
        static constexpr std::size_t kKeep = 8192;  // a generation; two are kept
        std::unordered_map<std::string, Tail> now_, before_;
    };

    const RocksDbLib* lib_ = nullptr;
    KeyFilter keys_;
    RecentRecords recent_;
    rocksdb_t* db_ = nullptr;
    rocksdb_options_t* options_ = nullptr;
    rocksdb_cache_t* cache_ = nullptr;
    rocksdb_readoptions_t* read_ = nullptr;
    rocksdb_writeoptions_t* write_ = nullptr;
    rocksdb_writebatch_wi_t* batch_ = nullptr;
    std::string folder_;
    std::string error_;
    int pending_ = 0;
    std::int64_t count_ = 0;      // records, kept in the header at each commit
    std::uint64_t sequence_ = 0;  // the next queue entry's arrival number
    std::string queueFloor_;      // no queue entry sorts before it
    // The next queue entries (entry key, stored key), read in one pass for
    // the dequeues to come; dropped when an entry is queued before the last.
    std::deque<std::pair<std::string, std::string>> queueAhead_;
    std::string crawlState_;  // see setCrawlState
    bool hold_ = false;
    int batchWrites_ = kBatchWrites;
    // At beginDocument: the record count, and whether the open batch has a
    // save point for this document.
    std::int64_t countAtDocument_ = 0;
    bool documentMarked_ = false;
    WebDocument current_;  // what getDocument handed out last
    std::list<SharedRef<WebDocumentVisitor>> visitors_;

  public:
    // Kept answers, for incremental crawls (see validatorsource.h): after a
    // full answer its validators (as setValidators) and the page it gave,
    // with the bytes its body took on the wire; empty validators forget both.
    void keepAnswer(const WebDocument& page, const StoredValidators& validators);
    // The page of url's kept answer; false when none is kept.
    bool keptPage(const URL& url, WebDocument& page);
    bool hasKeptPage(const URL& url);

    // Results of the checks of links that leave the site, kept from one run
    // to the next, by the URL's text without ref.
    void putExternalResult(std::string_view url, const StoredExternalResult& result);
    bool getExternalResult(std::string_view url, StoredExternalResult& result);

    // A table beside the crawl's ('o' keys, the caller's key after it) for a
    // writer after the crawl that sorts on disk what it would otherwise hold
    // in memory (the outline). Writes go through the batch like any other.
    void clearTable();
    void putInTable(std::string_view key, std::string_view value);
    // The first entry at or after key, of the table as of the first read
    // since the last refreshTable() (which commits); false at the end.
    bool tableEntryFrom(std::string_view key, std::string& found, std::string& value);
    void refreshTable();
    // Every entry whose key starts with prefix, in key order (may write).
    void walkTable(std::string_view prefix,
                   const std::function<bool(std::string_view, std::string_view)>& each);

  private:
    rocksdb_iterator_t* tableReader_ = nullptr;
};

// A check of a link that leaves the site, as kept.
struct StoredExternalResult {
    bool ok = false;
    int status = 0;          // of the last answer; 0 without one
    std::string method;      // the request that decided ("HEAD", "GET")
    std::int64_t checkedAt = 0;  // seconds since 1970-01-01 00:00 UTC
    std::string reason;      // why it is broken; empty when good
    bool operator==(const StoredExternalResult&) const = default;
};

// The store as the crawl's source of validators: only a record with a kept
// page gets a conditional request, so that a 304 always has its page.
class CrawlStoreValidators : public ValidatorSource {
  public:
    explicit CrawlStoreValidators(CrawlStore& store) : store_(store) {}
    StoredValidators validators(const URL& url) override;
    bool keptPage(const URL& url, WebDocument& page) override {
        return store_.keptPage(url, page);
    }
    void keepAnswer(const WebDocument& page, const StoredValidators& validators) override {
        store_.keepAnswer(page, validators);
    }

  private:
    CrawlStore& store_;
};
