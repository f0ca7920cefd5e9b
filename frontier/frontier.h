// The frontier of one crawl: the documents still to be fetched, level by
// level (lowest depth first, each level in the order its URLs were met), the
// index that keeps a level free of duplicates, the hints of the walk that
// starts retrievals ahead, and the wait between two requests to one host.
// It answers what may be fetched next; it never reads or writes a record.
//
// The queue lives in memory unless the frontier is given a Backlog: a crawl
// kept on disk keeps its queue in its store (StoreBacklog), so that memory
// stays bounded and a resumed crawl finds the queue where it was. The
// caller then queues each text once (a record new to the store), as the
// backlog keeps no index; nothing is walked ahead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "support/text.h"
#include "frontier/hostrecord.h"
#include "store/keyindex.h"
#include "store/webdoccoll.h"

class URL;
class CrawlStore;

class Frontier {
  public:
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
        // The text it holds when it has no record (the record went), else null.
        std::string* own() const {
            return bits_ & kOwn ? reinterpret_cast<std::string*>(pointer()) : nullptr;
        }
        // The stored record it stands for, or null.
        Record* record() const {
            return bits_ & kOwn ? nullptr : reinterpret_cast<Record*>(pointer());
        }
        // The walk that starts retrievals ahead has dealt with it (started it
        // or found it not worth starting), so that it passes over it.
        bool walkedAhead() const { return bits_ & kWalked; }

      private:
        friend class Frontier;
        static constexpr std::uintptr_t kOwn = 1;
        static constexpr std::uintptr_t kWalked = 2;
        std::uintptr_t pointer() const { return bits_ & ~(kOwn | kWalked); }
        void setOwn(std::string_view text) {
            delete own();
            bits_ =
                reinterpret_cast<std::uintptr_t>(new std::string(text)) | kOwn | (bits_ & kWalked);
        }
        void markWalkedAhead() { bits_ |= kWalked; }
        std::uintptr_t bits_ = 0;
    };
    using QueueLevel = std::deque<QueuedText>;
    using Record = QueuedText::Record;

    // Where the queue is kept when not in memory.
    class Backlog {
      public:
        virtual ~Backlog() = default;
        // Behind the others of depth.
        virtual void push(std::string_view text, int32_t depth) = 0;
        // The front, lowest depth first, taken off; false when empty.
        virtual bool pop(std::string& text, int32_t& depth) = 0;
        virtual std::size_t size() const = 0;
    };

    // hosts: the crawl's records, where the wait between requests is kept.
    explicit Frontier(HostRecords& hosts) : hosts(hosts) {}

    // The queue goes to backlog (null: memory again); the memory queue is
    // emptied. The backlog stays the caller's.
    void setBacklog(Backlog* given) {
        clear();
        backlog = given;
    }
    bool inMemory() const { return backlog == nullptr; }

    // Empties the memory queue and its hints (a new crawl); a backlog keeps
    // what it holds.
    void clear();
    // Appends text to the list of depth unless that list already holds it;
    // record, when given, is the stored record whose key is text.
    void add(std::string_view text, int32_t depth, Record* record = nullptr);
    // A document to be tried again later: behind the others of its depth.
    void requeue(std::string_view text, int32_t depth) { add(text, depth); }
    // The next entry, lowest depth first, taken out; none when exhausted.
    std::optional<QueuedText> takeNext();
    // The record of key goes: its entries keep their places, holding the text.
    void forget(std::string_view key);

    std::size_t size() const;
    const std::map<int32_t, QueueLevel>& levels() const { return queue; }

    // The walk in the order the crawl will take the entries, going on where
    // the last walk stopped. visit answers for each entry.
    enum class Walk {
        Stop,    // the walk ends here, this entry not dealt with
        Pass,    // on to the next
        Walked,  // dealt with: later walks pass over it
    };
    template <typename Visit>
    void walkAhead(Visit&& visit);

    // Politeness: a host hears from this crawl at most once per waitMs.
    void setHostWait(int32_t ms) { waitMs = ms; }
    int32_t hostWait() const { return waitMs; }
    // Sleeps until url's host may hear from the crawl again.
    void waitTurn(const URL& url);

  private:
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

    HostRecords& hosts;
    Backlog* backlog = nullptr;
    int32_t waitMs = 0;
    std::map<int32_t, QueueLevel> queue;
    // What queue holds, by the entries' own texts, which stay in place until
    // popped (a deque keeps its elements where they are when it grows).
    std::map<int32_t, QueuedIndex> queuedTexts;
    // Where the walk ahead goes on: every entry of the levels below walkDepth
    // and the first walkSkip of that level are walked. Only a hint for that
    // walk, which nothing else reads.
    int32_t walkDepth = INT32_MIN;
    std::size_t walkSkip = 0;
};

// The queue in a crawl store; size counts from what the crawl says it held.
class StoreBacklog final : public Frontier::Backlog {
  public:
    StoreBacklog(CrawlStore& store, std::size_t held) : store(store), held(held) {}
    void push(std::string_view text, int32_t depth) override;
    bool pop(std::string& text, int32_t& depth) override;
    std::size_t size() const override { return held; }

  private:
    CrawlStore& store;
    std::size_t held;
};

template <typename Visit>
void Frontier::walkAhead(Visit&& visit) {
    if (backlog) return;
    for (auto levelAt = queue.lower_bound(walkDepth); levelAt != queue.end(); ++levelAt) {
        auto& [depth, level] = *levelAt;
        if (depth != walkDepth) {
            walkDepth = depth;
            walkSkip = 0;
        }
        for (; walkSkip < level.size(); ++walkSkip) {
            QueuedText& entry = level[walkSkip];
            switch (visit(entry)) {
                case Walk::Stop:
                    return;
                case Walk::Walked:
                    entry.markWalkedAhead();
                    break;
                case Walk::Pass:
                    break;
            }
        }
    }
}
