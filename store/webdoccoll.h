// Document collections: the records of one crawl, one per URL, keyed by the
// URL's text without ref, and the visitors that hear about documents.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <istream>
#include <list>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "store/keyindex.h"
#include "store/webdoc.h"
#include "url/sharedref.h"
#include "url/url.h"

// Ordered by the URL's text without ref, no duplicates.
using URLSet = std::set<URL>;

// The key a record is stored under: its URL's text without ref. A URL given
// whole in a link (an off-site one, say) has that very text as its own, so the
// key then holds the URL, shared with the record, and views its text instead
// of keeping a copy; a crawl keeps one key for every URL it has met. The text
// is at hand in the key either way, as the map compares keys all the time.
class RecordKey {
  public:
    // url's string form without ref is key.
    RecordKey(const SharedURL& url, std::string_view key);
    RecordKey(RecordKey&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)),
          size_(std::exchange(other.size_, 0)),
          url_(std::move(other.url_)) {}
    RecordKey& operator=(RecordKey&& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(url_, other.url_);
        return *this;
    }
    RecordKey(const RecordKey&) = delete;
    RecordKey& operator=(const RecordKey&) = delete;
    ~RecordKey() {
        if (url_.isEmpty()) delete[] data_;
    }

    std::string_view str() const { return {data_, size_}; }
    operator std::string_view() const { return str(); }

    friend bool operator==(const RecordKey& a, std::string_view b) { return a.str() == b; }
    friend bool operator<(const RecordKey& a, const RecordKey& b) { return a.str() < b.str(); }
    friend bool operator<(const RecordKey& a, std::string_view b) { return a.str() < b; }
    friend bool operator<(std::string_view a, const RecordKey& b) { return a < b.str(); }

  private:
    const char* data_ = nullptr;  // url_'s text, else a copy of the key's own
    std::uint32_t size_ = 0;
    SharedURL url_;  // never edited through this handle, so its text stays put
};

// Every record, by key and so in URL order.
using RecordMap = std::map<RecordKey, WebDocument, std::less<>>;

// Called back for finished documents.
class WebDocumentVisitor {
  public:
    // bodyText is the document's body when the crawler read it whole, else
    // null. visitAll stops at the first false; the crawler ignores the answer.
    virtual bool visit(WebDocument& document, const char* bodyText) = 0;
    virtual ~WebDocumentVisitor() = default;
};

// Every operation is virtual and meant to be called through this interface,
// so that a derived collection sees its own documentAdded.
class WebDocumentCollection {
  public:
    virtual ~WebDocumentCollection() = default;

    // The collection keeps its own reference.
    virtual void addVisitor(const SharedRef<WebDocumentVisitor>& visitor) = 0;
    virtual void visitAll() = 0;
    // Shows each present record to each, in key order, until it answers
    // false; the writers' way through the records. The record is the
    // collection's only during the call.
    // A record shown stays as it is while the call lasts, whatever else the
    // callback asks of the collection (getDocument included).
    virtual void forEachDocument(const std::function<bool(const WebDocument&)>& each) = 0;
    // The same with each record's key (its URL's text without ref).
    virtual void forEachRecord(
        const std::function<bool(std::string_view key, const WebDocument&)>& each);
    virtual void clearVisitors() = 0;
    virtual int documentCount() = 0;
    // Calls documentAdded first, then stores a copy under the document's key.
    virtual void addDocument(const WebDocument& document) = 0;
    // The same for a record the caller is done with: stored without a copy
    // of its link list.
    virtual void addDocument(WebDocument&& document) {
        addDocument(static_cast<const WebDocument&>(document));
    }
    // Stores a record the crawl will neither queue nor fetch (a link its
    // strategy refuses outright): a collection may keep it in a lighter form,
    // read back as addDocument would have stored it. By default addDocument.
    virtual void addUnfetchedDocument(const WebDocument& document) { addDocument(document); }
    virtual void removeDocument(const URL& url) = 0;
    virtual void removeDocument(const WebDocument& document) = 0;
    virtual void resetDepths() = 0;
    virtual bool contains(const WebDocument& document) = 0;
    virtual bool contains(const URL& url) = 0;
    // The stored record, or the shared empty record (present false), which the
    // next miss overwrites: a caller that keeps it must copy it.
    virtual WebDocument& getDocument(const URL& url) = 0;
    // The record stored under key (a URL's text without ref), or null: a
    // look-up for a caller that has the key text already. The record is as
    // getDocument's: the collection's, good until the next call.
    virtual WebDocument* findDocument(std::string_view key);
    // The record stored for url, or null, as a view that stays as it is,
    // whatever else is asked of the collection, until the collection is
    // changed: for a reader that holds one record while it looks up others.
    // By default a copy; an in-memory collection hands out its own record.
    virtual std::shared_ptr<const WebDocument> viewDocument(const URL& url);
    // The caller opens and closes the streams.
    virtual bool loadDocuments(std::istream& stream) = 0;
    virtual bool saveDocuments(std::ostream& stream) = 0;
    virtual URLSet findReferrers(const WebDocument& document) = 0;
    virtual URLSet findLinksToRedirects() = 0;
    // Hook of addDocument; does nothing unless a derived collection says so.
    virtual void documentAdded(const WebDocument& document) { (void)document; }

    // Where the chain of redirects that starts at the redirected record ends,
    // through getDocument, whatever holds the records. A chain that loops ends
    // at the last target before the first record seen twice.
    URL redirectChainEnd(const WebDocument& redirected);

  protected:
    // The records of a collection file (header, count, records) stored one
    // by one through addDocument; false on a missing or wrong header, a bad
    // stream or a short file. A record cut short is not stored.
    bool readRecords(std::istream& stream);
    // Resets the empty record and hands it out.
    WebDocument& emptyDocument() {
        empty_ = WebDocument();
        return empty_;
    }

  private:
    WebDocument empty_;
};

// Keeps everything in memory; can write its records to a persistent stream and
// read them back.
//
// A record the crawl will never fetch (a link its strategy refuses outright:
// most of a page's off-site links) can be stored light (addUnfetchedDocument,
// or storeLight for a derived collection): its URL,
// referrer and depth, 24 bytes beside the URL it shares with the link, where
// a record in the map takes 168. Every reader sees it as the Unscanned record
// it stands for, made whole on the way out: getDocument and findDocument show
// a copy good until the next look-up (an edit through it is not kept; store
// the record again to change it), the walks show it in key order among the
// others. Storing a record of its key the usual way replaces it.
class RAMCacheWebDocumentCollection : public WebDocumentCollection {
  public:
    RAMCacheWebDocumentCollection() = default;
    ~RAMCacheWebDocumentCollection() override = default;
    RAMCacheWebDocumentCollection(const RAMCacheWebDocumentCollection&) = delete;
    RAMCacheWebDocumentCollection& operator=(const RAMCacheWebDocumentCollection&) = delete;

    void addVisitor(const SharedRef<WebDocumentVisitor>& visitor) override;
    void visitAll() override;
    void forEachDocument(const std::function<bool(const WebDocument&)>& each) override;
    void forEachRecord(
        const std::function<bool(std::string_view key, const WebDocument&)>& each) override;
    void clearVisitors() override;
    int documentCount() override;
    void addDocument(const WebDocument& document) override;
    void addDocument(WebDocument&& document) override;
    // Calls documentAdded, then stores it light when it can be (storeLight),
    // else as this collection's addDocument does, never through a derived one.
    void addUnfetchedDocument(const WebDocument& document) override;
    void removeDocument(const URL& url) override;
    void removeDocument(const WebDocument& document) override;
    void resetDepths() override;
    bool contains(const WebDocument& document) override;
    bool contains(const URL& url) override;
    WebDocument& getDocument(const URL& url) override;
    WebDocument* findDocument(std::string_view key) override;
    // The stored record itself: good until it is replaced or removed.
    std::shared_ptr<const WebDocument> viewDocument(const URL& url) override;
    // False on a missing or wrong header, a bad stream or a short file.
    // Records read before the failure stay stored; a record cut short is not.
    bool loadDocuments(std::istream& stream) override;
    // False on a bad stream or when a record without present had to be skipped.
    bool saveDocuments(std::ostream& stream) override;
    // Documents linking to document directly or through a chain of redirects
    // (the latter with their marked flag set). A chain that loops stops at the
    // first record seen twice.
    URLSet findReferrers(const WebDocument& document) override;
    // Scanned documents with at least one link to a redirected document.
    URLSet findLinksToRedirects() override;

    // The records stored whole, keyed by getStringNoRef and so in URL order
    // (the light ones are not there). For this collection's own code and its
    // tests: readers go through the interface.
    const RecordMap& getDocuments() const { return documents; }
    // Records stored light, at most documentCount().
    std::size_t lightCount() const { return lightCount_; }

  protected:
    // The key a record is stored under, holding no more room than it needs:
    // a crawl keeps one for every URL it has met.
    RecordKey storedKey(const WebDocument& document);
    // Stores or replaces the record under key and keeps the index; erases one.
    RecordMap::iterator storeRecord(RecordKey key, WebDocument document);
    void eraseRecord(RecordMap::iterator record);
    // Stores document light, replacing a light record of its key, when it is
    // a plain Unscanned record (no field set beyond URL, referrer and depth,
    // not checkOnly) whose URL's text is its key and no record of that key
    // is stored whole; false, storing nothing, otherwise. For a record that
    // is never queued: it has no place in the map to point to.
    bool storeLight(const WebDocument& document);
    // Stores every light record whole (a new crawl may fetch them).
    void storeLightWhole();

    // Changed only through storeRecord and eraseRecord, which keep the index.
    RecordMap documents;
    std::list<SharedRef<WebDocumentVisitor>> visitors;

  private:
    // A record stored light; its key is url's text, which text views (a
    // look-up or a sort compares keys without going through the URL).
    // Erased: url empty.
    struct LightRecord {
        const char* text = nullptr;
        std::uint32_t size = 0;
        int32_t depth = 0;
        SharedURL url;
        SharedText referrer;
        std::string_view key() const { return {text, size}; }
    };
    struct LightHash {
        std::size_t operator()(const LightRecord& record) const;
    };

    // url's key text, built in key_ (valid until the next call).
    std::string_view keyTextOf(const URL& url);
    LightRecord* findLight(std::string_view key) const;
    void eraseLight(LightRecord& record);
    // The whole record a light one stands for, made in into.
    static WebDocument& makeWhole(const LightRecord& record, WebDocument& into);
    // The light records in key order, sorted when they changed since.
    const std::vector<std::uint32_t>& lightOrder();
    // Every present record, whole and light, in key order, until each answers
    // false; a light one is shown made whole in a record of the walk's own.
    template <typename Each>
    void walk(Each&& each);

    KeyIndex<RecordMap::value_type> index_;
    std::string key_;  // the key being looked up or stored, kept for its storage
    std::deque<LightRecord> light_;  // never moved: the index points into it
    HashSlots<LightRecord, LightHash> lightIndex_;
    std::size_t lightCount_ = 0;             // those not erased
    std::vector<std::uint32_t> lightOrder_;  // places in light_, by key
    bool lightSorted_ = true;
    WebDocument lightShown_;  // what getDocument and findDocument made last
};

// The referrers of many documents at once, found in one pass over every link
// of the collection: what findReferrers gives for each of them, without one
// walk over all records per document.
// It reads the records through the collection interface, whatever holds
// them, and keeps the referring records' URLs, not the records.
class ReferrerIndex {
  public:
    // Indexes the links that reach one of targets, directly or through a
    // chain of redirects.
    ReferrerIndex(WebDocumentCollection& records, const std::vector<URL>& targets);
    // The same for targets given by their keyOf texts.
    static ReferrerIndex ofKeys(WebDocumentCollection& records,
                                std::vector<std::string> targetKeys);
    // A text two URLs share exactly when they are equal (URL::operator==).
    static std::string keyOf(const URL& url);
    // findReferrers of a document whose URL was among the targets; the empty
    // set for any other.
    URLSet referrersOf(const URL& target) const;

  private:
    ReferrerIndex() = default;
    void index(WebDocumentCollection& records);

    // A target's referrers as places in referrers_, each shifted left by one
    // with the low bit set when the link reaches the target through a
    // redirect; in the order of the records, each record once. Most targets
    // have one referrer, which needs no list of its own.
    struct Referrers {
        static constexpr std::uint32_t kNone = UINT32_MAX;
        std::uint32_t first = kNone;
        std::vector<std::uint32_t> more;
    };
    std::unordered_map<std::string, Referrers> byTarget_;
    std::vector<SharedURL> referrers_;  // of the records that link to a target
};
