// storeload ENGINE N DIR: one crawl's worth of record traffic against an
// embedded engine (lmdb, rocksdb), the crawl store on the chosen one (store)
// or the in-memory collection (memory), and
// one line of figures: seconds per phase, peak resident memory, bytes on disk.
//
// The pattern is the crawler's: every page's links are tested ("seen?") and
// the new ones stored as unscanned records; the page's own record is then
// rewritten as scanned with its links; last, every record is read back in key
// order, as the outline and report writers would. Values are the records'
// persistent form. Writes are committed in batches of 1,000.
//
// The site is a tree of N pages, eight children each, every page also linking
// to its parent, the home page and three pages picked at random (so most
// tests are hits, as in a real crawl).
#include <lmdb.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#ifdef ARBORMAP_BENCH_ROCKSDB
#include <rocksdb/c.h>
#endif

#include "store/crawlstore.h"
#include "support/pstream.h"
#include "store/webdoc.h"
#include "store/webdoccoll.h"

namespace {

using Clock = std::chrono::steady_clock;
// Counted in puts, not in pages: a page's new link records and its own rewrite each count as one,
// so a batch can end in the middle of a page.
constexpr int kBatch = 1000;

std::string pageURL(std::uint32_t i) {
    char text[96];
    std::snprintf(text, sizeof text, "http://bench.example/section%02u/folder%05u/page%u.html",
                  i % 37, i / 10, i);
    return text;
}

std::string persistentForm(const WebDocument& d) {
    std::ostringstream out;
    PStreamWriter writer(out);
    writer << d;
    return out.str();
}

// The engine under test: key/value with batched commits.
class Engine {
  public:
    virtual ~Engine() = default;
    virtual bool contains(const std::string& key) = 0;
    virtual void put(const std::string& key, const std::string& value) = 0;
    virtual bool get(const std::string& key, std::string& value) = 0;
    // Every record in key order; returns the count and the bytes read.
    virtual std::uint64_t scan(std::uint64_t& bytes) = 0;
    virtual void commit() = 0;
    int pending = 0;
    void wrote() {
        if (++pending >= kBatch) {
            commit();
            pending = 0;
        }
    }
};

// Takes LMDB's return codes, where 0 is success. Any other ends the run, as figures from a store
// that failed halfway would mean nothing.
void check(int rc, const char* what) {
    if (rc != 0) {
        std::fprintf(stderr, "%s: %s\n", what, mdb_strerror(rc));
        std::exit(1);
    }
}

// Keeps one write transaction open at all times. Reads go through it too, so they see puts that
// aren't committed yet, and commit replaces it with a new one straight away.
class Lmdb : public Engine {
  public:
    explicit Lmdb(const std::string& dir) {
        check(mdb_env_create(&env_), "env_create");
        // The upper limit for the database, 64 GiB of address space and not memory taken up front.
        // The cast comes before the shift because the value doesn't fit a 32-bit int.
        check(mdb_env_set_mapsize(env_, std::size_t(64) << 30), "set_mapsize");
        // Needed for the named database opened below, and it has to be set before the environment
        // is opened.
        check(mdb_env_set_maxdbs(env_, 4), "set_maxdbs");
        check(mdb_env_open(env_, dir.c_str(), 0, 0644), "env_open");
        begin();
        check(mdb_dbi_open(txn_, "records", MDB_CREATE, &dbi_), "dbi_open");
    }
    ~Lmdb() override {
        // commit saves the last batch but also begins a new transaction, so that empty one is
        // aborted before the environment closes; LMDB wants no transaction open at that point.
        commit();
        mdb_txn_abort(txn_);
        mdb_env_close(env_);
    }
    bool contains(const std::string& key) override {
        MDB_val k{key.size(), const_cast<char*>(key.data())}, v;
        return mdb_get(txn_, dbi_, &k, &v) == 0;
    }
    void put(const std::string& key, const std::string& value) override {
        MDB_val k{key.size(), const_cast<char*>(key.data())};
        MDB_val v{value.size(), const_cast<char*>(value.data())};
        check(mdb_put(txn_, dbi_, &k, &v, 0), "put");
        wrote();
    }
    bool get(const std::string& key, std::string& value) override {
        MDB_val k{key.size(), const_cast<char*>(key.data())}, v;
        if (mdb_get(txn_, dbi_, &k, &v) != 0) return false;
        // LMDB returns a pointer into its mapped file that holds only until the next write or the
        // transaction's end, hence the copy.
        value.assign(static_cast<const char*>(v.mv_data), v.mv_size);
        return true;
    }
    std::uint64_t scan(std::uint64_t& bytes) override {
        MDB_cursor* cursor;
        check(mdb_cursor_open(txn_, dbi_, &cursor), "cursor_open");
        MDB_val k, v;
        std::uint64_t count = 0;
        std::string value;
        for (int rc = mdb_cursor_get(cursor, &k, &v, MDB_FIRST); rc == 0;
             rc = mdb_cursor_get(cursor, &k, &v, MDB_NEXT)) {
            // Copying each value makes the scan read the record's bytes and not merely step over
            // the keys.
            value.assign(static_cast<const char*>(v.mv_data), v.mv_size);
            bytes += value.size();
            ++count;
        }
        mdb_cursor_close(cursor);
        return count;
    }
    void commit() override {
        check(mdb_txn_commit(txn_), "commit");
        begin();
    }

  private:
    void begin() { check(mdb_txn_begin(env_, nullptr, 0, &txn_), "txn_begin"); }
    MDB_env* env_ = nullptr;
    MDB_txn* txn_ = nullptr;
    MDB_dbi dbi_ = 0;
};

#ifdef ARBORMAP_BENCH_ROCKSDB
// RocksDB's C interface reports failure by setting an error string; a null pointer means the call
// went well.
void rcheck(char* error, const char* what) {
    if (error) {
        std::fprintf(stderr, "%s: %s\n", what, error);
        std::exit(1);
    }
}

// Batches in a write batch (atomic on write), reads through it first so that
// a record written in the open batch is seen, as a crawl needs.
class Rocks : public Engine {
  public:
    explicit Rocks(const std::string& dir) {
        options_ = rocksdb_options_create();
        rocksdb_options_set_create_if_missing(options_, 1);
        auto* table = rocksdb_block_based_options_create();
        // The filter, 10 bits a key, lets most lookups of absent keys end without reading a data
        // block, which helps the test for a new link. The options take over the policy, so it
        // isn't freed here.
        rocksdb_block_based_options_set_filter_policy(table, rocksdb_filterpolicy_create_bloom(10));
        rocksdb_options_set_block_based_table_factory(options_, table);
        rocksdb_block_based_options_destroy(table);
        // STORELOAD_WRITE_BUFFER_MB: the memtable's size (RocksDB's default 64).
        if (const char* mb = std::getenv("STORELOAD_WRITE_BUFFER_MB"))
            rocksdb_options_set_write_buffer_size(options_, std::strtoul(mb, nullptr, 10) << 20);
        char* error = nullptr;
        db_ = rocksdb_open(options_, dir.c_str(), &error);
        rcheck(error, "open");
        read_ = rocksdb_readoptions_create();
        write_ = rocksdb_writeoptions_create();
        // Each batch durable on commit, as LMDB's commit is.
        // STORELOAD_NOSYNC=1: not synced, to see what the syncs cost.
        rocksdb_writeoptions_set_sync(write_, std::getenv("STORELOAD_NOSYNC") ? 0 : 1);
        // The second argument makes a later put of a key replace the earlier one in the batch's
        // index, so a page stored and then rewritten within one batch is found in its newer form.
        batch_ = rocksdb_writebatch_wi_create(0, 1);
    }
    ~Rocks() override {
        // The open batch has to be written while the database is still there; after that the parts
        // go, with the database closed before its options are freed.
        commit();
        rocksdb_writebatch_wi_destroy(batch_);
        rocksdb_writeoptions_destroy(write_);
        rocksdb_readoptions_destroy(read_);
        rocksdb_close(db_);
        rocksdb_options_destroy(options_);
    }
    bool contains(const std::string& key) override {
        std::string value;
        return get(key, value);
    }
    void put(const std::string& key, const std::string& value) override {
        rocksdb_writebatch_wi_put(batch_, key.data(), key.size(), value.data(), value.size());
        wrote();
    }
    bool get(const std::string& key, std::string& value) override {
        char* error = nullptr;
        std::size_t size = 0;
        // Looks in the batch first and then in the database. The result is a copy allocated by the
        // library, null if the key is absent, and must be given back with rocksdb_free.
        char* data = rocksdb_writebatch_wi_get_from_batch_and_db(batch_, db_, read_, key.data(),
                                                                 key.size(), &size, &error);
        rcheck(error, "get");
        if (!data) return false;
        value.assign(data, size);
        rocksdb_free(data);
        return true;
    }
    std::uint64_t scan(std::uint64_t& bytes) override {
        // The iterator reads the database alone, so records still in the batch would be left out
        // of the count. main commits before it scans for this reason.
        auto* it = rocksdb_create_iterator(db_, read_);
        std::uint64_t count = 0;
        std::string value;
        for (rocksdb_iter_seek_to_first(it); rocksdb_iter_valid(it); rocksdb_iter_next(it)) {
            std::size_t size = 0;
            const char* data = rocksdb_iter_value(it, &size);
            value.assign(data, size);
            bytes += value.size();
            ++count;
        }
        rocksdb_iter_destroy(it);
        return count;
    }
    void commit() override {
        char* error = nullptr;
        rocksdb_write_writebatch_wi(db_, write_, batch_, &error);
        rcheck(error, "write");
        // Writing leaves the batch's contents in place; without the clear, each commit would write
        // all earlier records again.
        rocksdb_writebatch_wi_clear(batch_);
    }

  private:
    rocksdb_options_t* options_ = nullptr;
    rocksdb_t* db_ = nullptr;
    rocksdb_readoptions_t* read_ = nullptr;
    rocksdb_writeoptions_t* write_ = nullptr;
    rocksdb_writebatch_wi_t* batch_ = nullptr;
};
#endif

// Today's crawl: the records in memory.
class Memory : public Engine {
  public:
    bool contains(const std::string& key) override { return coll_.findDocument(key) != nullptr; }
    void put(const std::string&, const std::string&) override {}
    bool get(const std::string&, std::string&) override { return true; }
    std::uint64_t scan(std::uint64_t& bytes) override {
        std::uint64_t count = 0;
        coll_.forEachDocument([&](const WebDocument& record) {
            // Adds the number of links, not bytes, so the links are at least touched. main prints
            // valueBytes as 0 for this engine and for Store because of it.
            bytes += record.links.size();
            ++count;
            return true;
        });
        return count;
    }
    void commit() override {}
    // Open to main, which adds documents to it directly, since put has no document to work from.
    RAMCacheWebDocumentCollection coll_;
};

// The product's store: the same traffic through the collection interface,
// records encoded with the fields beyond the persistent form.
class Store : public Engine {
  public:
    explicit Store(const std::string& dir) {
        std::string error;
        store_ = CrawlStore::open(dir, {"http://bench.example/", "bench"}, error);
        if (!store_) {
            std::fprintf(stderr, "%s\n", error.c_str());
            std::exit(1);
        }
    }
    bool contains(const std::string& key) override { return store_->contains(URL(key)); }
    void put(const std::string&, const std::string&) override {}
    bool get(const std::string& key, std::string&) override {
        return store_->getDocument(URL(key)).present;
    }
    std::uint64_t scan(std::uint64_t& bytes) override {
        class Count : public WebDocumentVisitor {
          public:
            bool visit(WebDocument& d, const char*) override {
                ++count;
                links += d.links.size();
                return true;
            }
            std::uint64_t count = 0, links = 0;
        };
        auto* counter = new Count;
        // The reference is handed to the store while the plain pointer is kept for the totals, so
        // the store has to hold on to the visitor until they have been read.
        store_->addVisitor(SharedRef<WebDocumentVisitor>(counter));
        store_->visitAll();
        bytes += counter->links;
        return counter->count;
    }
    void commit() override {
        if (!store_->commit()) {
            std::fprintf(stderr, "%s\n", store_->error().c_str());
            std::exit(1);
        }
    }
    std::unique_ptr<CrawlStore> store_;
};

std::uint64_t diskBytes(const std::string& dir) {
    std::uint64_t total = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        struct stat st {};
        // Blocks in use, not the apparent size of a sparse file.
        if (entry.is_regular_file() && ::stat(entry.path().c_str(), &st) == 0)
            total += static_cast<std::uint64_t>(st.st_blocks) * 512;
    }
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: storeload lmdb|rocksdb|store|memory N DIR\n");
        return 2;
    }
    const std::string engineName = argv[1];
    const std::uint32_t n = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
    const std::string dir = argv[3];
    // Whatever DIR holds is deleted before the run, so that each run starts from an empty store.
    // Never point it at a directory with anything worth keeping.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);

    std::unique_ptr<Engine> engine;
    Memory* memory = nullptr;
    if (engineName == "lmdb") {
        engine = std::make_unique<Lmdb>(dir);
#ifdef ARBORMAP_BENCH_ROCKSDB
    } else if (engineName == "rocksdb") {
        engine = std::make_unique<Rocks>(dir);
#endif
    } else if (engineName == "store") {
        engine = std::make_unique<Store>(dir);
    } else if (engineName == "memory") {
        auto m = std::make_unique<Memory>();
        // Taken before the move, since m is empty afterwards. The pointer doesn't own the engine
        // and also tells the code below which case it has.
        memory = m.get();
        engine = std::move(m);
    } else {
        std::fprintf(stderr, "storeload: no engine %s\n", engineName.c_str());
        return 2;
    }

    // A fixed seed gives every engine the same links in the same order, so the figures can be
    // compared.
    std::mt19937 random(12345);
    Clock::duration inEngine{};
    // Adds up the time spent inside the engine alone, so engine= in the output leaves out making
    // keys and choosing links, which crawl= includes.
    auto timed = [&](auto&& call) {
        const auto start = Clock::now();
        call();
        inEngine += Clock::now() - start;
    };
    std::uint64_t tests = 0, inserts = 0, updates = 0;
    const auto crawlStart = Clock::now();

    Store* crawlStore = dynamic_cast<Store*>(engine.get());
    auto store = [&](const WebDocument& d, const std::string& key) {
        if (memory) {
            timed([&] { memory->coll_.addDocument(d); });
            return;
        }
        if (crawlStore) {
            timed([&] { crawlStore->store_->addDocument(d); });
            return;
        }
        // The value is built before the clock starts, so lmdb and rocksdb are charged for storing
        // it and not for the encoding. For the other two, all that addDocument does is timed.
        const std::string value = persistentForm(d);
        timed([&] { engine->put(key, value); });
    };

    std::deque<std::uint32_t> queue{0};
    {
        const std::string key = pageURL(0);
        // The home page is stored before the loop, as nothing else would insert it: links to it
        // are tested and must be found.
        store(WebDocument(URL(key), 0), key);
        ++inserts;
    }
    std::vector<std::uint32_t> targets;
    std::string value;
    while (!queue.empty()) {
        const std::uint32_t page = queue.front();
        queue.pop_front();
        const std::string key = pageURL(page);
        // The record is read back before its retrieval (depth, referrer).
        timed([&] { engine->get(key, value); });
        WebDocument d(URL(key), 1, "/referrer");
        targets.clear();
        for (std::uint32_t c = 1; c <= 8; ++c) {
            // Worked out in 64 bits, so the product can't wrap for large page numbers and pass the
            // test against n. Page 2 has children 17 to 24; with n = 20 only 17 to 19 are kept.
            const std::uint64_t child = std::uint64_t(page) * 8 + c;
            if (child < n) targets.push_back(static_cast<std::uint32_t>(child));
        }
        if (page) targets.push_back((page - 1) / 8);
        targets.push_back(0);
        // Pages leave the queue in number order, so every number up to page is already stored and
        // these picks are hits. In all there are 6n - 2 tests: with n = 1000, 5998, of which 999
        // are misses, one for each page but the home page.
        for (int r = 0; r < 3; ++r) targets.push_back(random() % (page + 1));
        for (std::uint32_t target : targets) {
            const std::string linkKey = pageURL(target);
            const URL url(linkKey);
            // Recorded before the test, so known and repeated targets count among the page's links
            // too, up to 13 of them.
            d.links.emplace_back(url, 1);
            bool seen = false;
            ++tests;
            timed([&] { seen = engine->contains(linkKey); });
            if (seen) continue;
            store(WebDocument(url, 1, key), linkKey);
            ++inserts;
            // A page is queued only when its record is first inserted, so each is processed once
            // and the loop comes to an end.
            queue.push_back(target);
        }
        d.state = WebDocument::Scanned;
        d.title = "Page " + std::to_string(page);
        d.contentType = "text/html";
        d.lastModified = 1700000000;
        d.contentLength = 4096;
        // Goes to the same key as the unscanned record and replaces it, so the number of records
        // doesn't change.
        store(d, key);
        ++updates;
    }
    // Writes the last, partly filled batch, and counts it as engine time. The scan below depends
    // on it.
    timed([&] { engine->commit(); });
    const double crawlSeconds = std::chrono::duration<double>(Clock::now() - crawlStart).count();
    const double engineSeconds = std::chrono::duration<double>(inEngine).count();

    const auto scanStart = Clock::now();
    std::uint64_t bytes = 0;
    const std::uint64_t count = engine->scan(bytes);
    const double scanSeconds = std::chrono::duration<double>(Clock::now() - scanStart).count();

    // The resident size's parts now, beside the peak: mapped file pages are
    // page cache the kernel can take back, the anonymous ones are not.
    long anonKiB = 0, fileKiB = 0;
    if (FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status)) {
            // A line that doesn't fit the format leaves the variable alone, so each figure keeps
            // the value from its own line, or 0 if there is none.
            std::sscanf(line, "RssAnon: %ld", &anonKiB);
            std::sscanf(line, "RssFile: %ld", &fileKiB);
        }
        std::fclose(status);
    }
    // Closed before the disk is measured, so what the engine writes on closing is included. The
    // resident parts were read above, while it was still open.
    engine.reset();
    const std::uint64_t disk = engineName == "memory" ? 0 : diskBytes(dir);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf(
        "%s N=%u records=%llu tests=%llu inserts=%llu updates=%llu crawl=%.2fs engine=%.2fs "
        "scan=%.2fs peak=%ldMiB anon=%ldMiB file=%ldMiB disk=%.1fMiB perRecord=%.0fB "
        "valueBytes=%.0fB\n",
        engineName.c_str(), n, static_cast<unsigned long long>(count),
        static_cast<unsigned long long>(tests), static_cast<unsigned long long>(inserts),
        static_cast<unsigned long long>(updates), crawlSeconds, engineSeconds, scanSeconds,
        usage.ru_maxrss / 1024, anonKiB / 1024, fileKiB / 1024, disk / 1048576.0,
        count ? double(disk) / count : 0.0,
        count && !memory && !crawlStore ? double(bytes) / count : 0.0);
    // Every page is some page's child or the home page, so a complete run reads back exactly n
    // records; any other count gives exit status 1.
    return count == n ? 0 : 1;
}
