/*
 * Keeps a crawl in a RocksDB folder as one flat set of keys, whose first byte tells which table an
 * entry belongs to. Writes gather in an indexed batch that single reads see through to the
 * database; the batch is committed when enough writes wait, before a walk over a table, and on
 * closing. Counters, key fingerprints, recent record tails and queue read-ahead are held in memory
 * beside it and must change together with the entries they describe. A store has to pass start()
 * before use, and once a failure is noted, writes and commits are refused.
 */
#include "store/crawlstore.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <sstream>

#include "store/rocksdblib.h"
#include "support/pstream.h"

namespace {

// Stored under the header key "format" and compared by start(). A change to the layout of keys or
// values needs a new text here, or older stores would be accepted and misread.
constexpr const char* kFormat = "2";
constexpr std::size_t kWriteBuffer = 16u << 20;
// The most queue entries dequeue() reads in one go, so that a new iterator is not built for every
// page.
constexpr std::size_t kQueueAhead = 256;
constexpr std::size_t kBlockCache = 8u << 20;

// The store's messages; folder names come first or after "store".
std::string notAFolder(const std::string& folder) {
    return folder + " is not a folder";
}
std::string notAStore(const std::string& folder) {
    return folder + " is not a crawl store";
}
std::string cannotOpen(const std::string& folder, const char* why) {
    return "cannot open the store " + folder + ": " + why;
}
std::string otherFormat(const std::string& folder, const std::string& format) {
    return "The store " + folder + " was written in another format (" + format + ")";
}
std::string otherSite(const std::string& folder, const std::string& stored,
                      const std::string& site) {
    return "The store " + folder + " holds a crawl of " + stored + ", not of " + site;
}
std::string otherOptions(const std::string& folder, const std::string& site,
                         const std::string& stored, const std::string& options) {
    return "The store " + folder + " holds a crawl of " + site + " made with other options (" +
           stored + ", not " + options + ")";
}
std::string cannotWrite(const std::string& folder, const char* why) {
    return "cannot write to the store " + folder + ": " + why;
}
std::string cannotRead(const std::string& folder, const char* why) {
    return "cannot read the store " + folder + ": " + why;
}
std::string damaged(const std::string& folder) {
    return "the store " + folder + " holds a damaged record";
}
// The first byte of each key. RocksDB sorts keys bytewise, so each table is one unbroken run that
// a seek to its letter finds. The letters are on disk: changing one hides the entries already
// stored under it.
constexpr char kMeta = 'm', kRecord = 'r', kValidators = 'v', kQueue = 'q', kHost = 'h';
constexpr char kAnswer = 'a', kExternal = 'x';
// The tables looked up by key (not the header, not the queue): their keys
// have fingerprints, see KeyFilter.
constexpr std::string_view kFiltered = "rvahx";
// False for header, queue and outline keys, so get() asks the engine about those without
// consulting the fingerprints.
bool filtered(std::string_view key) {
    return !key.empty() && kFiltered.find(key[0]) != std::string_view::npos;
}

std::string tagged(char table, std::string_view key) {
    std::string out;
    out.reserve(key.size() + 1);
    out += table;
    out += key;
    return out;
}

// Most significant byte first, so that the engine's bytewise key order is also numeric order: 258
// in four bytes becomes 00 01 02 with one more 00 in front, and sorts after 255 (00 00 00 ff).
void appendBigEndian(std::string& out, std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

// The inverse of appendBigEndian. The cast stops a byte such as 0x80 from being sign-extended over
// the bits already read; more than eight bytes would push the first ones out.
std::uint64_t readBigEndian(std::string_view in) {
    std::uint64_t value = 0;
    for (char c : in) value = value << 8 | static_cast<unsigned char>(c);
    return value;
}

// Tag and attribute names of links are static texts; one stable copy of each
// name read back, for the whole process.
const char* internName(const std::string& name) {
    // An empty stored name reads back as a null pointer, not as an empty text.
    if (name.empty()) return nullptr;
    static std::mutex lock;
    // Never deleted, so the pointers handed out stay good even while other static objects are
    // destroyed. A set's nodes do not move on insertion, which keeps earlier pointers valid too.
    static auto* names = new std::set<std::string>;
    std::lock_guard<std::mutex> guard(lock);
    return names->insert(name).first->c_str();
}

}  // namespace

// Null when start() refuses the folder; the destructor then frees whatever start() had already
// created.
std::unique_ptr<CrawlStore> CrawlStore::open(const std::string& folder,
                                             const StoreIdentity& identity, std::string& error) {
    std::unique_ptr<CrawlStore> store(new CrawlStore);
    if (!store->start(folder, identity, error)) return nullptr;
    return store;
}

// Checks the folder before the engine touches it, opens the database, then either writes the
// header of a new store or compares the stored one with identity. The fingerprints are loaded
// last, once the store is known to be the right one.
bool CrawlStore::start(const std::string& folder, const StoreIdentity& identity,
                       std::string& error) {
    namespace fs = std::filesystem;
    folder_ = folder;
    lib_ = loadRocksDbLib(error);
    if (!lib_) return false;
    std::error_code ec;
    const bool exists = fs::exists(folder, ec);
    if (exists && !fs::is_directory(folder, ec)) {
        error = notAFolder(folder);
        return false;
    }
    // A folder that holds something else is never written into.
    if (exists && !fs::is_empty(folder, ec) && !fs::exists(fs::path(folder) / "CURRENT", ec)) {
        error = notAStore(folder);
        return false;
    }
    const RocksDbLib& l = *lib_;
    options_ = l.rocksdb_options_create();
    l.rocksdb_options_set_create_if_missing(options_, 1);
    // The engine's 64 MiB of writes held in memory before a flush would be
    // half of a crawl's budget; a smaller table flushes more often, cheaply.
    l.rocksdb_options_set_write_buffer_size(options_, kWriteBuffer);
    auto* table = l.rocksdb_block_based_options_create();
    // The seen-test mostly asks for keys that are there, but a miss should
    // not read a block of every level.
    l.rocksdb_block_based_options_set_filter_policy(table, l.rocksdb_filterpolicy_create_bloom(10));
    // Blocks read again soon are the queue's and the records of the level
    // being crawled: a small cache keeps them (the engine's own is 32 MiB).
    cache_ = l.rocksdb_cache_create_lru(kBlockCache);
    // The table options take their own share of the cache; the handle in cache_ is still ours and
    // is released in the destructor.
    l.rocksdb_block_based_options_set_block_cache(table, cache_);
    l.rocksdb_options_set_block_based_table_factory(options_, table);
    // The factory set above holds a copy of these options, so they can go before the database is
    // opened.
    l.rocksdb_block_based_options_destroy(table);
    // The engine's error convention, used throughout: the pointer stays null on success, otherwise
    // it receives a text that must be given back with rocksdb_free.
    char* why = nullptr;
    db_ = l.rocksdb_open(options_, folder.c_str(), &why);
    if (why) {
        error = cannotOpen(folder, why);
        l.rocksdb_free(why);
        // A null db_ keeps the destructor from committing to or closing a database that never
        // opened.
        db_ = nullptr;
        return false;
    }
    read_ = l.rocksdb_readoptions_create();
    write_ = l.rocksdb_writeoptions_create();
    // A commit is on disk when it returns: power loss keeps it too.
    l.rocksdb_writeoptions_set_sync(write_, 1);
    // The second argument makes the batch's index keep only the newest write of a key, so an
    // iterator laid over the batch meets each key once.
    batch_ = l.rocksdb_writebatch_wi_create(0, 1);

    std::string format;
    // No format entry means either a database just created or one made by something else; only a
    // completely empty one is taken over.
    if (!get(tagged(kMeta, "format"), format)) {
        bool empty = true;
        // The assignment yields false, which ends the walk at the first key found.
        walk("", [&](std::string_view, std::string_view) { return empty = false; });
        if (!empty) {
            error = notAStore(folder);
            return false;
        }
        put(tagged(kMeta, "format"), kFormat);
        put(tagged(kMeta, "site"), identity.site);
        put(tagged(kMeta, "options"), identity.options);
        // The header must be on disk before the store is used. A new store needs no fingerprints
        // loaded, as it has no keys in the filtered tables.
        if (!commit()) {
            error = error_;
            return false;
        }
        return true;
    }
    std::string site, options, number;
    get(tagged(kMeta, "site"), site);
    get(tagged(kMeta, "options"), options);
    // Compared first, since the site and options can only be relied on in a known format. A
    // refused store is left unchanged: nothing has been put in the batch that the destructor
    // commits.
    if (format != kFormat) {
        error = otherFormat(folder, format);
        return false;
    }
    if (site != identity.site) {
        error = otherSite(folder, site, identity.site);
        return false;
    }
    if (options != identity.options) {
        error = otherOptions(folder, site, options, identity.options);
        return false;
    }
    if (get(tagged(kMeta, "count"), number)) count_ = std::strtoll(number.c_str(), nullptr, 10);
    if (get(tagged(kMeta, "sequence"), number))
        sequence_ = std::strtoull(number.c_str(), nullptr, 10);
    get(tagged(kMeta, "crawl"), crawlState_);
    // Reads every key of these tables once on opening. This has to come before any look-up in
    // them, because get() reports a key without a fingerprint as absent without asking the engine.
    for (char table : kFiltered) {
        walk(std::string(1, table), [&](std::string_view key, std::string_view) {
            keys_.add(key);
            return true;
        });
    }
    if (failed()) {
        error = error_;
        return false;
    }
    return true;
}

// Each handle is tested because start() may have stopped halfway. Writes still waiting are
// committed, even those held back by hold_, unless the store has failed.
CrawlStore::~CrawlStore() {
    if (!lib_) return;
    const RocksDbLib& l = *lib_;
    // An iterator must be gone before its database is closed.
    refreshTable();
    if (db_) commit();
    if (batch_) l.rocksdb_writebatch_wi_destroy(batch_);
    if (write_) l.rocksdb_writeoptions_destroy(write_);
    if (read_) l.rocksdb_readoptions_destroy(read_);
    if (db_) l.rocksdb_close(db_);
    if (options_) l.rocksdb_options_destroy(options_);
    if (cache_) l.rocksdb_cache_destroy(cache_);
}

// Keeps the first reason and drops later ones, so the error reported is the one that started the
// trouble.
void CrawlStore::fail(std::string why) {
    if (error_.empty()) error_ = std::move(why);
}

// Writes the whole batch atomically, together with the counters, so a stored count matches the
// stored records. After a failed write the batch is kept but not tried again.
bool CrawlStore::commit() {
    if (failed()) return false;
    const RocksDbLib& l = *lib_;
    if (l.rocksdb_writebatch_wi_count(batch_) == 0) return true;
    // The counters go with the records they count.
    const std::string count = std::to_string(count_), sequence = std::to_string(sequence_);
    for (auto [name, value] : {std::pair{"count", &count}, std::pair{"sequence", &sequence},
                               std::pair{"crawl", static_cast<const std::string*>(&crawlState_)}}) {
        const std::string key = tagged(kMeta, name);
        // Goes straight to the batch: put() would count these as waiting writes and could call
        // commit() again from within itself.
        l.rocksdb_writebatch_wi_put(batch_, key.data(), key.size(), value->data(), value->size());
    }
    char* why = nullptr;
    l.rocksdb_write_writebatch_wi(db_, write_, batch_, &why);
    if (why) {
        fail(cannotWrite(folder_, why));
        l.rocksdb_free(why);
        return false;
    }
    l.rocksdb_writebatch_wi_clear(batch_);
    pending_ = 0;
    // Clearing the batch also dropped its save points, so rollbackDocument() can no longer return
    // to one.
    documentMarked_ = false;
    return true;
}

// Folds the hash to 32 bits by combining its halves: 0x0000000100000003 gives 3 ^ 1 = 2. Zero
// marks a free slot in the table, so a key that folds to zero is given 1 instead.
std::uint32_t CrawlStore::KeyFilter::fingerprint(std::string_view key) {
    const std::uint64_t hash = std::hash<std::string_view>{}(key);
    const auto folded = static_cast<std::uint32_t>(hash ^ (hash >> 32));
    return folded ? folded : 1;
}

// Open addressing with linear probing. Different keys may share one fingerprint, which is why
// there is no removal: taking one key out could make another look absent.
void CrawlStore::KeyFilter::add(std::string_view key) {
    // Keeps the table at most half full, so that probing always meets a free slot and ends. With
    // 1024 slots, 512 fingerprints fit; at 512 the next call doubles the table, since 513 * 2
    // exceeds 1024.
    if ((used_ + 1) * 2 > slots_.size()) {
        std::vector<std::uint32_t> old(std::max<std::size_t>(1024, slots_.size() * 2), 0);
        // After the swap, old holds the previous slots and slots_ the larger, zeroed table. The
        // prints are placed anew because their slot depends on the table size.
        old.swap(slots_);
        used_ = 0;
        for (std::uint32_t print : old) {
            if (!print) continue;
            for (std::size_t i = print & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
                if (!slots_[i]) {
                    slots_[i] = print, ++used_;
                    break;
                }
            }
        }
    }
    const std::uint32_t print = fingerprint(key);
    // The mask replaces a modulo and relies on the size being a power of two, which 1024 and
    // doubling guarantee.
    for (std::size_t i = print & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
        if (slots_[i] == print) return;
        if (!slots_[i]) {
            slots_[i] = print, ++used_;
            return;
        }
    }
}

// False is certain, provided each stored key was added; true only means the key may exist, as
// another key can have the same fingerprint. The probe ends at the first free slot, where add()
// would have put the print.
bool CrawlStore::KeyFilter::mayHold(std::string_view key) const {
    if (slots_.empty()) return false;
    const std::uint32_t print = fingerprint(key);
    for (std::size_t i = print & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
        if (slots_[i] == print) return true;
        if (!slots_[i]) return false;
    }
}

// Looks in both generations without moving a hit from the older to the newer one.
const CrawlStore::RecentRecords::Tail* CrawlStore::RecentRecords::find(
    const std::string& key) const {
    if (auto it = now_.find(key); it != now_.end()) return &it->second;
    if (auto it = before_.find(key); it != before_.end()) return &it->second;
    return nullptr;
}

// Remembers the three closing bytes of a record's value: present, state and checkOnly. Seven bytes
// is the least a value can have, four of length and those three.
void CrawlStore::RecentRecords::note(const std::string& key, std::string_view value) {
    // A damaged record is left to the engine's read, which says so.
    if (value.size() < 7) {
        forget(key);
        return;
    }
    const std::size_t n = value.size();
    const Tail tail{value[n - 3] != 0, static_cast<unsigned char>(value[n - 2]), value[n - 1] != 0};
    // A key lives in one generation only, so a stale tail cannot surface again from the older one.
    before_.erase(key);
    // When the newer map is full it becomes the older one, and the previous older map is dropped
    // whole. Memory is thus bounded by about two times kKeep entries, with no bookkeeping per use.
    if (now_.size() >= kKeep && !now_.count(key)) {
        before_ = std::move(now_);
        now_.clear();
    }
    now_.insert_or_assign(key, tail);
}

void CrawlStore::RecentRecords::forget(const std::string& key) {
    now_.erase(key);
    before_.erase(key);
}

// Reads the waiting batch first and the database behind it, so uncommitted writes and deletions
// count. False means absent or unreadable; only the latter marks the store as failed. The value is
// left as it was when false is returned.
bool CrawlStore::get(std::string_view key, std::string& value) {
    if (filtered(key) && !keys_.mayHold(key)) return false;
    const RocksDbLib& l = *lib_;
    char* why = nullptr;
    std::size_t size = 0;
    char* data = l.rocksdb_writebatch_wi_get_from_batch_and_db(batch_, db_, read_, key.data(),
                                                               key.size(), &size, &why);
    if (why) {
        fail(cannotRead(folder_, why));
        l.rocksdb_free(why);
        return false;
    }
    if (!data) return false;
    value.assign(data, size);
    l.rocksdb_free(data);
    if (!key.empty() && key[0] == kRecord) recent_.note(std::string(key), value);
    return true;
}

// A remembered tail proves that the record exists, since erase() forgets it. A record whose
// present byte is zero counts as well.
bool CrawlStore::has(std::string_view key) {
    if (!key.empty() && key[0] == kRecord && recent_.find(std::string(key))) return true;
    std::string value;
    return get(key, value);
}

void CrawlStore::put(std::string_view key, std::string_view value) {
    if (failed()) return;
    // Must accompany every write to a filtered table, or get() would deny the key just written.
    if (filtered(key)) keys_.add(key);
    if (!key.empty() && key[0] == kRecord) recent_.note(std::string(key), value);
    lib_->rocksdb_writebatch_wi_put(batch_, key.data(), key.size(), value.data(), value.size());
    wrote();
}

// The key's fingerprint stays behind, so a later look-up goes to the engine and finds nothing
// there.
void CrawlStore::erase(std::string_view key) {
    if (failed()) return;
    if (!key.empty() && key[0] == kRecord) recent_.forget(std::string(key));
    lib_->rocksdb_writebatch_wi_delete(batch_, key.data(), key.size());
    wrote();
}

// While hold_ is set, writes pile up past the limit; the first write after it is lifted commits
// them. Any put() or erase() may therefore commit, so counters have to be adjusted before the
// write they belong to.
void CrawlStore::wrote() {
    if (++pending_ >= batchWrites_ && !hold_) commit();
}

// A commit already survives power loss through the engine's log; this also moves the engine's
// in-memory table to its files and waits for that.
bool CrawlStore::flush() {
    if (!commit()) return false;
    const RocksDbLib& l = *lib_;
    rocksdb_flushoptions_t* options = l.rocksdb_flushoptions_create();
    l.rocksdb_flushoptions_set_wait(options, 1);
    char* why = nullptr;
    l.rocksdb_flush(db_, options, &why);
    l.rocksdb_flushoptions_destroy(options);
    if (why) {
        fail(cannotWrite(folder_, why));
        l.rocksdb_free(why);
        return false;
    }
    return true;
}

// Drops everything since the last commit. The batch must be cleared before the counters are read,
// as get() looks in it first. Fingerprints of dropped keys remain and cost at most a look-up.
void CrawlStore::discard() {
    if (!lib_ || !batch_) return;
    lib_->rocksdb_writebatch_wi_clear(batch_);
    // Some tails may describe records that were only in the batch.
    recent_.clear();
    pending_ = 0;
    documentMarked_ = false;
    // The counters as the last commit wrote them.
    std::string number;
    count_ = get(tagged(kMeta, "count"), number) ? std::strtoll(number.c_str(), nullptr, 10) : 0;
    sequence_ =
        get(tagged(kMeta, "sequence"), number) ? std::strtoull(number.c_str(), nullptr, 10) : 0;
    crawlState_.clear();
    get(tagged(kMeta, "crawl"), crawlState_);
    queueFloor_.clear();
    queueAhead_.clear();
}

// Marks the batch and the count so that the writes of one document can be undone without losing
// those of earlier documents waiting in the same batch.
void CrawlStore::beginDocument() {
    if (!lib_ || !batch_ || failed()) return;
    lib_->rocksdb_writebatch_wi_set_save_point(batch_);
    countAtDocument_ = count_;
    documentMarked_ = true;
}

// Undoes the writes since beginDocument(), or everything uncommitted if no mark is left. The
// queue's sequence number is not wound back to the mark: a gap does no harm, because the numbers
// only give order.
void CrawlStore::rollbackDocument() {
    if (!documentMarked_) {
        discard();
        return;
    }
    documentMarked_ = false;
    char* why = nullptr;
    lib_->rocksdb_writebatch_wi_rollback_to_save_point(batch_, &why);
    if (why) {
        // No save point left (a commit came in between): back to that commit.
        lib_->rocksdb_free(why);
        discard();
        return;
    }
    count_ = countAtDocument_;
    recent_.clear();
    // Recounted from the batch, which may still hold writes of earlier documents.
    pending_ = static_cast<int>(lib_->rocksdb_writebatch_wi_count(batch_));
    // The entry taken off the queue is back: read the queue from its front.
    queueFloor_.clear();
    queueAhead_.clear();
}

// Any key outside the header is enough, kept answers and outline entries included; so is a crawl
// state alone. The walk stops at the first such key.
bool CrawlStore::holdsCrawl() {
    bool any = false;
    walk("", [&](std::string_view key, std::string_view) {
        any = key.empty() || key[0] != kMeta;
        return !any;
    });
    return any || !crawlState_.empty();
}

// Removes the records, the queue and the host entries. Erasing inside the walk is sound because
// its iterator does not see the batch.
bool CrawlStore::startOver() {
    for (char table : {kRecord, kQueue, kHost}) {
        walk(std::string(1, table), [&](std::string_view key, std::string_view) {
            erase(key);
            return !failed();
        });
    }
    count_ = 0;
    sequence_ = 0;
    crawlState_.clear();
    queueFloor_.clear();
    queueAhead_.clear();
    // The fingerprints stay: validators, kept answers and external results
    // stay with them, and those of the records gone cost a look-up at most.
    return commit();
}

// Calls each for the keys starting with prefix, in bytewise order, until it returns false; an
// empty prefix covers the whole store. The views passed point into the iterator and die when it
// advances, so a callback must copy what it keeps.
template <typename F>
void CrawlStore::walk(std::string_view prefix, F&& each) {
    // Over the committed store alone, which the iterator sees as of its
    // making: the callback may write, and commits may come, meanwhile.
    commit();
    const RocksDbLib& l = *lib_;
    rocksdb_iterator_t* it = l.rocksdb_create_iterator(db_, read_);
    for (l.rocksdb_iter_seek(it, prefix.data(), prefix.size()); l.rocksdb_iter_valid(it);
         l.rocksdb_iter_next(it)) {
        std::size_t keySize = 0, valueSize = 0;
        const char* key = l.rocksdb_iter_key(it, &keySize);
        const std::string_view keyText(key, keySize);
        if (keyText.substr(0, prefix.size()) != prefix) break;
        const char* value = l.rocksdb_iter_value(it, &valueSize);
        if (!each(keyText, std::string_view(value, valueSize))) break;
    }
    char* why = nullptr;
    // The iterator turns invalid both at the end and on a read error; only this call tells them
    // apart.
    l.rocksdb_iter_get_error(it, &why);
    if (why) {
        fail(cannotRead(folder_, why));
        l.rocksdb_free(why);
    }
    l.rocksdb_iter_destroy(it);
}

// Gives each a freshly decoded record of its own, separate from current_, so the callback may call
// getDocument() without losing it. Changes reach the store only if the callback puts the record
// back. A damaged record ends the walk and marks the store as failed.
template <typename F>
void CrawlStore::walkRecords(F&& each) {
    const std::string prefix(1, kRecord);
    walk(prefix, [&](std::string_view, std::string_view value) {
        WebDocument record;
        if (!decode(value, record)) {
            fail(damaged(folder_));
            return false;
        }
        return each(record);
    });
}

// The common form of a URL for all tables keyed by page: other tables replace the first byte of
// this key with their own letter.
std::string CrawlStore::recordKey(const URL& url) const {
    std::string key(1, kRecord);
    url.appendString(key, false);
    return key;
}

std::string CrawlStore::persistentForm(const WebDocument& document) {
    std::ostringstream out;
    PStreamWriter writer(out);
    writer << document;
    return out.str();
}

// A record's value: the persistent form's length (four bytes, little-endian),
// the form, then what it leaves out, in the same stream encoding.
std::string CrawlStore::encode(const WebDocument& d) {
    std::ostringstream out;
    const std::string form = persistentForm(d);
    const auto size = static_cast<std::uint32_t>(form.size());
    // A form of 261 bytes gets the prefix 05 01 00 00. decode() needs the length to find where the
    // extra fields begin.
    for (int i = 0; i < 4; ++i) out.put(static_cast<char>((size >> (8 * i)) & 0xff));
    out << form;
    PStreamWriter extra(out);
    extra << d.referrer.str() << d.baseURL;
    extra << static_cast<int>(d.httpStatus) << d.parsed << d.checkOnly
          << static_cast<int>(d.encoding) << d.anchorsTruncated;
    // Counts go before their items, and the order of all fields here is the order in which
    // decode() reads them.
    extra << static_cast<unsigned int>(d.anchors.size());
    for (const std::string& anchor : d.anchors) extra << anchor;
    extra << static_cast<unsigned int>(d.links.size());
    for (const WebLink& link : d.links)
        extra << static_cast<int>(link.line) << link.tag << link.attribute << link.text.str();
    // Three bytes a look-up reads without decoding the rest.
    out.put(static_cast<char>(d.present ? 1 : 0));
    out.put(static_cast<char>(d.state));
    out.put(static_cast<char>(d.checkOnly ? 1 : 0));
    return out.str();
}

// Answers from the closing bytes alone, without decoding the record. The results are set whenever
// the record exists, even if the return value is false because it is not marked present.
bool CrawlStore::peek(const URL& url, int32_t& state, bool& checkOnly) {
    const std::string key = recordKey(url);
    if (const RecentRecords::Tail* tail = recent_.find(key)) {
        state = tail->state;
        checkOnly = tail->checkOnly;
        return tail->present;
    }
    std::string value;
    if (!get(key, value)) return false;
    if (value.size() < 7) {
        fail(damaged(folder_));
        return false;
    }
    state = static_cast<unsigned char>(value[value.size() - 2]);
    checkOnly = value.back() != 0;
    return value[value.size() - 3] != 0;
}

// Takes the value apart as encode() laid it out: length, form, extra fields, three closing bytes.
// False on anything short or inconsistent, in which case d may be partly filled and must not be
// used.
bool CrawlStore::decode(std::string_view value, WebDocument& d) {
    if (value.size() < 4) return false;
    std::uint32_t size = 0;
    for (int i = 0; i < 4; ++i)
        size |= std::uint32_t(static_cast<unsigned char>(value[i])) << (8 * i);
    // Subtracting from the known size, not adding to the stored one, keeps a huge damaged length
    // from overflowing the test.
    if (value.size() - 4 < size) return false;
    {
        std::istringstream in(std::string(value.substr(4, size)));
        PStreamReader form(in, false);
        form >> d;
        if (!form.good()) return false;
    }
    if (value.size() - 4 - size < 3) return false;
    std::istringstream in(std::string(value.substr(4 + size, value.size() - 4 - size - 3)));
    PStreamReader extra(in, false);
    std::string referrer;
    int status = 0, encoding = 0;
    unsigned int count = 0;
    extra >> referrer >> d.baseURL.edit() >> status >> d.parsed >> d.checkOnly >> encoding >>
        d.anchorsTruncated >> count;
    d.referrer = referrer;
    d.httpStatus = status;
    d.encoding = static_cast<TextEncoding>(encoding);
    std::vector<std::string> anchors;
    // The test of good() ends the loop when the data runs out, whatever count a damaged record
    // claims.
    for (unsigned int i = 0; i < count && extra.good(); ++i) extra >> anchors.emplace_back();
    d.anchors = std::move(anchors);
    count = 0;
    extra >> count;
    // The form has already created the links; what follows only completes them in the same order,
    // so the counts must agree.
    if (!extra.good() || count != d.links.size()) return false;
    for (WebLink& link : d.links) {
        int line = 0;
        std::string tag, attribute, text;
        extra >> line >> tag >> attribute >> text;
        link.line = line;
        // The link keeps a bare pointer, so it cannot point into the local text.
        link.tag = internName(tag);
        link.attribute = internName(attribute);
        link.text = text;
    }
    return extra.ok();
}

std::string CrawlStore::storedRecord(const URL& url) {
    std::string value;
    get(recordKey(url), value);
    return value;
}

void CrawlStore::addVisitor(const SharedRef<WebDocumentVisitor>& visitor) {
    visitors_.push_back(visitor);
}

void CrawlStore::clearVisitors() {
    visitors_.clear();
}

// A visitor that returns false ends the visit for all visitors, not just for itself. Records not
// marked present are passed over.
void CrawlStore::visitAll() {
    walkRecords([&](WebDocument& record) {
        if (!record.present) return true;
        for (auto& visitor : visitors_) {
            if (visitor && !visitor->visit(record, nullptr)) return false;
        }
        return true;
    });
}

void CrawlStore::forEachDocument(const std::function<bool(const WebDocument&)>& each) {
    walkRecords([&](WebDocument& record) { return !record.present || each(record); });
}

int CrawlStore::documentCount() {
    return static_cast<int>(count_);
}

// Replaces a record of the same URL without counting it twice. The look-up must precede put(),
// which would make every key look known, and the count must rise first because put() may commit
// it.
void CrawlStore::addDocument(const WebDocument& document) {
    documentAdded(document);
    if (failed()) return;
    const std::string key = recordKey(document.url);
    if (!has(key)) ++count_;
    put(key, encode(document));
}

// Takes the validators along with the record but leaves the kept answer in place. An unknown URL
// changes nothing, so the count cannot drop for a record that is not there.
void CrawlStore::removeDocument(const URL& url) {
    const std::string key = recordKey(url);
    if (failed() || !has(key)) return;
    --count_;
    erase(key);
    std::string validators = key;
    validators[0] = kValidators;
    erase(validators);
}

void CrawlStore::removeDocument(const WebDocument& document) {
    removeDocument(document.url);
}

// Rewrites records while walking them. The iterator's view is fixed, so none is met twice, and
// records already at zero cost no write.
void CrawlStore::resetDepths() {
    walkRecords([&](WebDocument& record) {
        if (record.depth != 0) {
            record.depth = 0;
            put(recordKey(record.url), encode(record));
        }
        return !failed();
    });
}

bool CrawlStore::contains(const WebDocument& document) {
    return contains(document.url);
}

bool CrawlStore::contains(const URL& url) {
    return has(recordKey(url));
}

// The result lives in current_ and is overwritten by the next getDocument() or findDocument();
// copy it to keep it longer. Unknown and damaged records both give the empty document, but a
// damaged one also marks the store as failed.
WebDocument& CrawlStore::getDocument(const URL& url) {
    std::string value;
    current_ = WebDocument();
    if (!get(recordKey(url), value)) return emptyDocument();
    if (!decode(value, current_)) {
        fail(damaged(folder_));
        return emptyDocument();
    }
    return current_;
}

// The key is the URL text as recordKey() writes it, without the table letter. Unlike
// getDocument(), a record not marked present is treated as missing.
WebDocument* CrawlStore::findDocument(std::string_view key) {
    std::string stored(1, kRecord);
    stored += key;
    std::string value;
    current_ = WebDocument();
    if (!get(stored, value)) return nullptr;
    if (!decode(value, current_)) {
        fail(damaged(folder_));
        return nullptr;
    }
    return current_.present ? &current_ : nullptr;
}

bool CrawlStore::saveDocuments(std::ostream& stream) {
    PStreamWriter out(stream);
    out.writeHeader();
    // The count precedes the records and includes those not marked present. Skipping one would
    // make the stream disagree with it, so the result is then false.
    out << static_cast<unsigned int>(count_);
    bool skipped = false;
    walkRecords([&](WebDocument& record) {
        if (!record.present)
            skipped = true;
        else
            out << record;
        return true;
    });
    stream.flush();
    return stream.good() && !skipped && !failed();
}

bool CrawlStore::loadDocuments(std::istream& stream) {
    return readRecords(stream) && !failed();
}

URLSet CrawlStore::findReferrers(const WebDocument& document) {
    // As the in-memory index answers: per record, the first link that reaches
    // the target, directly or through a chain of redirects, decides the mark.
    const std::string target = ReferrerIndex::keyOf(document.url);
    URLSet out;
    walkRecords([&](WebDocument& record) {
        if (!record.present) return true;
        for (const WebLink& link : record.links) {
            const std::string linkKey = ReferrerIndex::keyOf(link.url);
            bool through = false;
            if (linkKey != target) {
                const WebDocument& linked = getDocument(link.url);
                // A link to anything but a redirect cannot lead on to the target.
                if (!linked.hasState(WebDocument::Redirected)) continue;
                // linked refers to current_, which the next look-up overwrites, so the chain is
                // followed from a copy.
                const WebDocument hop = linked;
                const std::string end = ReferrerIndex::keyOf(redirectChainEnd(hop));
                // A chain that ends where it began leads nowhere, and one that ends elsewhere does
                // not reach this target. If a page links to A and A redirects to the target B, the
                // page is added marked; had a direct link to B come first, it would be unmarked.
                if (end == linkKey || end != target) continue;
                through = true;
            }
            URL referrer = record.url;
            if (through) referrer.setMarked(true);
            out.insert(std::move(referrer));
            break;
        }
        return true;
    });
    return out;
}

// One redirecting link is enough to list a page, so the rest of its links are not looked up.
URLSet CrawlStore::findLinksToRedirects() {
    URLSet result;
    walkRecords([&](WebDocument& record) {
        if (!record.present || !record.hasState(WebDocument::Scanned)) return true;
        for (const auto& link : record.links) {
            if (getDocument(link.url).hasState(WebDocument::Redirected)) {
                result.insert(record.url);
                break;
            }
        }
        return true;
    });
    return result;
}

// The key is 13 bytes: the letter, the depth in four and a running number in eight. Shallower
// pages sort first, and equal depths keep their order of arrival. Depth 3 is stored as 80 00 00
// 03, while -1 becomes 7f ff ff ff and sorts before 0.
void CrawlStore::enqueue(std::string_view key, int32_t depth) {
    std::string entry(1, kQueue);
    // Depths are never negative; the bias keeps a stray one in order anyway.
    appendBigEndian(entry, static_cast<std::uint32_t>(depth) ^ 0x80000000u, 4);
    appendBigEndian(entry, sequence_++, 8);
    if (queueFloor_.empty() || entry < queueFloor_) queueFloor_ = entry;
    // Read ahead past where this one goes: read again from the front.
    if (!queueAhead_.empty() && entry < queueAhead_.back().first) queueAhead_.clear();
    put(entry, key);
}

// Takes the first entry of the read-ahead, refilling that from the batch and the database when it
// is empty. The removal is an ordinary batch write, so rollbackDocument() puts the entry back.
bool CrawlStore::dequeue(std::string& key, int32_t& depth) {
    if (failed()) return false;
    if (queueAhead_.empty()) {
        const RocksDbLib& l = *lib_;
        // The open batch included, without committing for every page.
        rocksdb_iterator_t* it = l.rocksdb_writebatch_wi_create_iterator_with_base(
            batch_, l.rocksdb_create_iterator(db_, read_));
        // Taken entries leave tombstones at the front: start past them.
        const std::string from = queueFloor_.empty() ? std::string(1, kQueue) : queueFloor_;
        for (l.rocksdb_iter_seek(it, from.data(), from.size());
             l.rocksdb_iter_valid(it) && queueAhead_.size() < kQueueAhead;
             l.rocksdb_iter_next(it)) {
            std::size_t size = 0;
            const char* data = l.rocksdb_iter_key(it, &size);
            // Any other size or letter means the iterator has left the queue's table.
            if (size != 13 || data[0] != kQueue) break;
            std::string entry(data, size);
            data = l.rocksdb_iter_value(it, &size);
            queueAhead_.emplace_back(std::move(entry), std::string(data, size));
        }
        // The combined iterator owns the database iterator it was built on and frees it as well.
        l.rocksdb_iter_destroy(it);
        if (queueAhead_.empty()) return false;
    }
    auto [entry, stored] = std::move(queueAhead_.front());
    queueAhead_.pop_front();
    key = std::move(stored);
    // Undoes the bias added by enqueue(): 80 00 00 03 reads as 0x80000003, and flipping the top
    // bit gives 3.
    depth = static_cast<int32_t>(
        static_cast<std::uint32_t>(readBigEndian(std::string_view(entry).substr(1, 4))) ^
        0x80000000u);
    erase(entry);
    queueFloor_ = std::move(entry);
    return true;
}

// Removes nothing and reads no entries ahead. After a failure it reports an empty queue, as
// dequeue() reports nothing to take, so a loop on either one ends.
bool CrawlStore::queueEmpty() {
    if (failed()) return true;
    if (!queueAhead_.empty()) return false;
    const RocksDbLib& l = *lib_;
    rocksdb_iterator_t* it = l.rocksdb_writebatch_wi_create_iterator_with_base(
        batch_, l.rocksdb_create_iterator(db_, read_));
    const std::string from = queueFloor_.empty() ? std::string(1, kQueue) : queueFloor_;
    l.rocksdb_iter_seek(it, from.data(), from.size());
    bool empty = true;
    if (l.rocksdb_iter_valid(it)) {
        std::size_t size = 0;
        // Past the queue's last entry the iterator may rest on a later table, such as a record
        // under 'r', so the letter has to be checked.
        empty = l.rocksdb_iter_key(it, &size)[0] != kQueue;
    }
    l.rocksdb_iter_destroy(it);
    return empty;
}

void CrawlStore::setValidators(const URL& url, const StoredValidators& validators) {
    std::ostringstream out;
    PStreamWriter writer(out);
    writer << validators.etag << validators.lastModified;
    std::string key = recordKey(url);
    key[0] = kValidators;
    put(key, out.str());
}

StoredValidators CrawlStore::validators(const URL& url) {
    std::string key = recordKey(url), value;
    key[0] = kValidators;
    StoredValidators out;
    if (!get(key, value)) return out;
    std::istringstream in(value);
    PStreamReader reader(in, false);
    reader >> out.etag >> out.lastModified;
    return out;
}

void CrawlStore::putHost(std::string_view origin, std::string_view record) {
    put(tagged(kHost, origin), record);
}

bool CrawlStore::getHost(std::string_view origin, std::string& record) {
    return get(tagged(kHost, origin), record);
}

// A kept answer's value: the transfer length (four bytes, little-endian, as
// a signed number), then the record's value as 'r' holds it.
void CrawlStore::keepAnswer(const WebDocument& page, const StoredValidators& validators) {
    std::string key = recordKey(page.url);
    key[0] = kAnswer;
    if (validators.empty()) {
        if (has(key)) erase(key);
        std::string kept = key;
        kept[0] = kValidators;
        if (has(kept)) erase(kept);
        return;
    }
    setValidators(page.url, validators);
    std::string value;
    // Kept here because the record's own value does not carry it. A length of -1 is written as ff
    // ff ff ff and turned back into -1 by keptPage().
    const auto length = static_cast<std::uint32_t>(page.transferLength);
    for (int i = 0; i < 4; ++i) value += static_cast<char>((length >> (8 * i)) & 0xff);
    value += encode(page);
    put(key, value);
}

// Leaves page untouched unless the whole answer can be decoded. A damaged answer merely counts as
// not kept and, unlike a damaged record, does not mark the store as failed.
bool CrawlStore::keptPage(const URL& url, WebDocument& page) {
    std::string key = recordKey(url), value;
    key[0] = kAnswer;
    if (!get(key, value)) return false;
    std::uint32_t length = 0;
    if (value.size() < 4) return false;
    for (int i = 0; i < 4; ++i)
        length |= std::uint32_t(static_cast<unsigned char>(value[i])) << (8 * i);
    WebDocument kept;
    if (!decode(std::string_view(value).substr(4), kept)) return false;
    kept.transferLength = static_cast<std::int32_t>(length);
    page = std::move(kept);
    return true;
}

bool CrawlStore::hasKeptPage(const URL& url) {
    std::string key = recordKey(url);
    key[0] = kAnswer;
    return has(key);
}

void CrawlStore::putExternalResult(std::string_view url, const StoredExternalResult& result) {
    std::ostringstream out;
    PStreamWriter writer(out);
    // getExternalResult() reads the fields in this same order.
    writer << result.ok << result.status << result.method << static_cast<long>(result.checkedAt)
           << result.reason;
    put(tagged(kExternal, url), out.str());
}

bool CrawlStore::getExternalResult(std::string_view url, StoredExternalResult& result) {
    std::string value;
    if (!get(tagged(kExternal, url), value)) return false;
    std::istringstream in(value);
    PStreamReader reader(in, false);
    StoredExternalResult read;
    long checkedAt = 0;
    reader >> read.ok >> read.status >> read.method >> checkedAt >> read.reason;
    // result is assigned only after a complete read, so an unreadable entry leaves the caller's
    // value alone.
    if (!reader.ok()) return false;
    read.checkedAt = checkedAt;
    result = std::move(read);
    return true;
}

// Gives validators only when the page itself is kept: a "not modified" answer to a conditional
// request has no body, so there must be a stored page to use in its place.
StoredValidators CrawlStoreValidators::validators(const URL& url) {
    StoredValidators kept = store_.validators(url);
    if (kept.empty() || !store_.hasKeptPage(url)) return {};
    return kept;
}

// The outline's table.
namespace {
// Not among the fingerprinted tables: this one is read by seeking to the nearest key, a question
// fingerprints cannot answer.
constexpr char kTable = 'o';
}

// The reader is dropped first, since its fixed view would go on showing the erased entries.
void CrawlStore::clearTable() {
    refreshTable();
    walk(std::string(1, kTable), [&](std::string_view key, std::string_view) {
        erase(key);
        return true;
    });
}

void CrawlStore::putInTable(std::string_view key, std::string_view value) {
    put(tagged(kTable, key), value);
}

// Makes the next tableEntryFrom() build a new reader. Needed after changes to the table, which an
// existing reader does not see.
void CrawlStore::refreshTable() {
    if (!tableReader_) return;
    lib_->rocksdb_iter_destroy(tableReader_);
    tableReader_ = nullptr;
}

// Finds the first entry whose key is equal to or after the given one: with "b" and "d" stored, "c"
// finds "d" and "e" finds nothing. The reader is kept between calls, so a series of look-ups costs
// one iterator.
bool CrawlStore::tableEntryFrom(std::string_view key, std::string& found, std::string& value) {
    if (failed()) return false;
    const RocksDbLib& l = *lib_;
    if (!tableReader_) {
        // The reader covers the database alone, so waiting writes have to be committed before it
        // is made.
        commit();
        tableReader_ = l.rocksdb_create_iterator(db_, read_);
    }
    const std::string from = tagged(kTable, key);
    l.rocksdb_iter_seek(tableReader_, from.data(), from.size());
    if (!l.rocksdb_iter_valid(tableReader_)) {
        char* why = nullptr;
        l.rocksdb_iter_get_error(tableReader_, &why);
        if (why) {
            fail(cannotRead(folder_, why));
            l.rocksdb_free(why);
        }
        return false;
    }
    std::size_t keySize = 0, valueSize = 0;
    const char* at = l.rocksdb_iter_key(tableReader_, &keySize);
    // The seek can run past the outline into a later table, such as the queue.
    if (keySize == 0 || at[0] != kTable) return false;
    found.assign(at + 1, keySize - 1);
    const char* data = l.rocksdb_iter_value(tableReader_, &valueSize);
    value.assign(data, valueSize);
    return true;
}

void CrawlStore::walkTable(std::string_view prefix,
                           const std::function<bool(std::string_view, std::string_view)>& each) {
    // Callers deal in keys without the table letter: it is added to the prefix here and cut off
    // again before each call.
    walk(tagged(kTable, prefix), [&](std::string_view key, std::string_view value) {
        return each(key.substr(1), value);
    });
}
