#include "store/crawlstore.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <tuple>

#include "control/report.h"
#include "control/sitemap.h"
#include "control/treeoutline.h"
#include "support/pstream.h"

namespace {

const StoreIdentity kSite{"http://site.example/", "depth=10 cgi=no"};

class CrawlStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char folder[] = "/tmp/arbormap-store-XXXXXX";
        ASSERT_TRUE(::mkdtemp(folder));
        root_ = folder;
        dir_ = root_ + "/crawl";
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    std::unique_ptr<CrawlStore> open(const StoreIdentity& identity = kSite) {
        std::string error;
        auto store = CrawlStore::open(dir_, identity, error);
        EXPECT_TRUE(store) << error;
        return store;
    }

    std::string root_, dir_;
};

std::string page(int i) {
    return "http://site.example/dir" + std::to_string(i % 7) + "/page" + std::to_string(i) +
           ".html";
}

// A record with every field the crawl fills, the persistent form's and the others.
WebDocument fullRecord(int i) {
    WebDocument d(URL(page(i)), 2, "/dir/index.html");
    d.state = WebDocument::Scanned;
    d.title = "Page {" + std::to_string(i) + "}";
    d.contentType = "text/html";
    d.lastModified = 1700000000 + i;
    d.contentLength = 1234;
    d.setMeta("Author", "someone");
    d.baseURL = URL("http://site.example/base/");
    d.httpStatus = 200;
    d.parsed = true;
    d.encoding = TextEncoding::Utf8;
    d.anchors.emplace_back("top");
    for (int l = 0; l < 5; ++l) {
        WebLink& link = d.links.emplace_back(URL(page(i * 5 + l + 1)), 1);
        link.line = 10 + l;
        link.tag = "a";
        link.attribute = "href";
        link.text = "link " + std::to_string(l);
    }
    return d;
}

void expectSame(const WebDocument& got, const WebDocument& want) {
    EXPECT_EQ(CrawlStore::persistentForm(got), CrawlStore::persistentForm(want));
    EXPECT_EQ(got.referrer, want.referrer);
    EXPECT_EQ(got.baseURL.get(), want.baseURL.get());
    EXPECT_EQ(got.httpStatus, want.httpStatus);
    EXPECT_EQ(got.parsed, want.parsed);
    EXPECT_EQ(got.encoding, want.encoding);
    EXPECT_EQ(got.anchors.get(), want.anchors.get());
    ASSERT_EQ(got.links.size(), want.links.size());
    for (std::size_t l = 0; l < got.links.size(); ++l) {
        EXPECT_EQ(got.links[l].line, want.links[l].line);
        EXPECT_STREQ(got.links[l].tag, want.links[l].tag);
        EXPECT_STREQ(got.links[l].attribute, want.links[l].attribute);
        EXPECT_EQ(got.links[l].text, want.links[l].text);
    }
}

}  // namespace

// The stored value begins with the record exactly as a collection file holds
// it; the rest, the queue, validators and hosts all come back after a close.
TEST_F(CrawlStoreTest, ReopenedStoreHoldsWhatWasWritten) {
    const WebDocument a = fullRecord(1), b = fullRecord(2);
    {
        auto store = open();
        ASSERT_TRUE(store);
        store->addDocument(a);
        store->addDocument(b);
        store->setValidators(a.url, {"\"abc\"", "Tue, 14 Nov 2023 22:13:20 GMT"});
        store->putHost("http://site.example:80", "robots rules");
        store->enqueue(b.getKey(), 2);
        EXPECT_FALSE(store->failed());
    }
    auto store = open();
    ASSERT_TRUE(store);
    EXPECT_EQ(store->documentCount(), 2);
    expectSame(store->getDocument(a.url), a);
    expectSame(store->getDocument(b.url), b);

    RAMCacheWebDocumentCollection memory;
    memory.addDocument(a);
    std::ostringstream file;
    ASSERT_TRUE(memory.saveDocuments(file));
    const std::string stored = store->storedRecord(a.url);
    const std::string form = CrawlStore::persistentForm(a);
    EXPECT_EQ(file.str(), "KXPStream 1 1 " + form);
    EXPECT_EQ(stored.substr(4, form.size()), form);

    EXPECT_EQ(store->validators(a.url),
              (StoredValidators{"\"abc\"", "Tue, 14 Nov 2023 22:13:20 GMT"}));
    EXPECT_EQ(store->validators(b.url), StoredValidators{});
    std::string host;
    ASSERT_TRUE(store->getHost("http://site.example:80", host));
    EXPECT_EQ(host, "robots rules");
    EXPECT_FALSE(store->getHost("http://other.example:80", host));
    std::string key;
    int32_t depth = -1;
    ASSERT_TRUE(store->dequeue(key, depth));
    EXPECT_EQ(key, b.getKey());
    EXPECT_EQ(depth, 2);
    EXPECT_TRUE(store->queueEmpty());

    // A replaced record keeps its count and its validators; a removed one
    // takes them along.
    store->addDocument(a);
    EXPECT_EQ(store->documentCount(), 2);
    store->removeDocument(a.url);
    EXPECT_EQ(store->documentCount(), 1);
    EXPECT_EQ(store->validators(a.url), StoredValidators{});
}

// Depth first, then arrival; taken entries stay taken across a reopen.
TEST_F(CrawlStoreTest, QueueIsDepthOrdered) {
    {
        auto store = open();
        ASSERT_TRUE(store);
        store->enqueue("d2-first", 2);
        store->enqueue("d1-first", 1);
        store->enqueue("d2-second", 2);
        store->enqueue("d0", 0);
        std::string key;
        int32_t depth = 0;
        ASSERT_TRUE(store->dequeue(key, depth));
        EXPECT_EQ(key, "d0");
        store->enqueue("d1-second", 1);  // behind the one taken, before depth 2
    }
    auto store = open();
    ASSERT_TRUE(store);
    std::vector<std::string> order;
    std::string key;
    int32_t depth = 0;
    while (store->dequeue(key, depth)) order.push_back(key + "@" + std::to_string(depth));
    EXPECT_EQ(order,
              (std::vector<std::string>{"d1-first@1", "d1-second@1", "d2-first@2", "d2-second@2"}));
}

TEST_F(CrawlStoreTest, AnotherCrawlsStoreIsRefused) {
    ASSERT_TRUE(open());
    std::filesystem::create_directories(root_ + "/other");
    std::ofstream(root_ + "/other/notes.txt") << "mine";
    std::ofstream(root_ + "/plain") << "a file";
    struct {
        const char* name;
        std::string folder;
        StoreIdentity identity;
        std::string message;
    } cases[] = {
        {"another site",
         dir_,
         {"http://other.example/", kSite.options},
         "The store " + dir_ +
             " holds a crawl of http://site.example/, not of "
             "http://other.example/"},
        {"other options",
         dir_,
         {kSite.site, "depth=3 cgi=no"},
         "The store " + dir_ +
             " holds a crawl of http://site.example/ made with other "
             "options (depth=10 cgi=no, not depth=3 cgi=no)"},
        {"a folder of something else", root_ + "/other", kSite,
         root_ + "/other is not a crawl store"},
        {"a file", root_ + "/plain", kSite, root_ + "/plain is not a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_FALSE(CrawlStore::open(c.folder, c.identity, error));
        EXPECT_EQ(error, c.message);
    }
    // Nothing was written into the folder that is not a store.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root_ + "/other"), {}), 1);
    // The refusals left the store as it was.
    EXPECT_TRUE(open());
}

// One open store per folder: a second opener is told, not let in.
TEST_F(CrawlStoreTest, SecondOpenerIsRefused) {
    auto first = open();
    ASSERT_TRUE(first);
    std::string error;
    EXPECT_FALSE(CrawlStore::open(dir_, kSite, error));
    EXPECT_NE(error.find("cannot open the store " + dir_ + ": "), std::string::npos) << error;
}

// A crawl killed in the middle of a batch: the store opens with the records
// of the batches committed before, every one of them whole.
TEST_F(CrawlStoreTest, KilledMidBatchKeepsWholeRecords) {
    constexpr int kRecords = 2 * CrawlStore::kBatchWrites + 500;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string error;
        auto store = CrawlStore::open(dir_, kSite, error);
        if (!store) ::_exit(2);
        for (int i = 0; i < kRecords; ++i) store->addDocument(fullRecord(i));
        ::kill(::getpid(), SIGKILL);
        ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    auto store = open();
    ASSERT_TRUE(store);
    EXPECT_EQ(store->documentCount(), 2 * CrawlStore::kBatchWrites);
    int walked = 0;
    class Check : public WebDocumentVisitor {
      public:
        explicit Check(int& walked) : walked(walked) {}
        bool visit(WebDocument& record, const char*) override {
            ++walked;
            EXPECT_EQ(record.links.size(), 5u) << record.getKey();
            EXPECT_EQ(record.title.str().rfind("Page {", 0), 0u);
            return true;
        }
        int& walked;
    };
    store->addVisitor(SharedRef<WebDocumentVisitor>(new Check(walked)));
    store->visitAll();
    EXPECT_EQ(walked, store->documentCount());
    EXPECT_FALSE(store->failed()) << store->error();
    for (int i = 0; i < kRecords; ++i) {
        if (!store->contains(URL(page(i)))) continue;
        expectSame(store->getDocument(URL(page(i))), fullRecord(i));
    }
}

// A full disk (a file size limit in a child): the write fails with the
// engine's reason, later writes are refused, and the store opens afterwards
// with what was committed before.
TEST_F(CrawlStoreTest, FullDiskFailsWithAReasonAndTheStoreStillOpens) {
    { ASSERT_TRUE(open()); }  // made with room to spare
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(report[0]);
        std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
        rlimit limit{256 * 1024, 256 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::string error;
        auto store = CrawlStore::open(dir_, kSite, error);
        if (!store) ::_exit(2);
        int committed = 0;
        for (int i = 0; i < 100000 && !store->failed(); ++i) {
            WebDocument d = fullRecord(i);
            d.title = std::string(300, 'x');
            store->addDocument(d);
            if ((i + 1) % 100 == 0 && store->commit()) committed = i + 1;
        }
        store->addDocument(fullRecord(0));  // refused: nothing is written any more
        const std::string text = std::to_string(committed) + "\n" + store->error();
        (void)!::write(report[1], text.data(), text.size());
        ::_exit(store->failed() ? 0 : 4);
    }
    ::close(report[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(report[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, got);
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << " " << text;
    const std::size_t newline = text.find('\n');
    ASSERT_NE(newline, std::string::npos);
    const int committed = std::stoi(text.substr(0, newline));
    const std::string error = text.substr(newline + 1);
    EXPECT_EQ(error.rfind("cannot write to the store " + dir_ + ": ", 0), 0u) << error;
    EXPECT_GT(committed, 0);

    auto store = open();
    ASSERT_TRUE(store);
    // Everything committed is there, and nothing beyond the last batch
    // that could have gone in whole.
    EXPECT_GE(store->documentCount(), committed);
    EXPECT_LT(store->documentCount(), committed + 100);
    for (int i = 0; i < committed; ++i)
        EXPECT_EQ(store->getDocument(URL(page(i))).title.str(), std::string(300, 'x'));
    store->addDocument(fullRecord(1));
    EXPECT_TRUE(store->commit()) << store->error();
}

// The engine is opened by the first store only: the program starts without it.
TEST(CrawlStoreLibrary, TheProgramStartsWithoutRocksDb) {
    // The dynamic loader lists what it maps at start, and runs nothing.
    const std::string command =
        std::string("LD_TRACE_LOADED_OBJECTS=1 '") + ARBORMAP_BINARY + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    const int status = ::pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    ASSERT_NE(output.find("libc.so"), std::string::npos) << output;
    EXPECT_EQ(output.find("librocksdb"), std::string::npos) << output;
    EXPECT_EQ(output.find("libsnappy"), std::string::npos) << output;
}

namespace {

// What the writers take from a collection, through its interface only.
std::vector<std::string> sitemapKeys(WebDocumentCollection& records) {
    std::vector<std::string> keys;
    for (const SitemapEntry& entry : sitemapEntries(records)) keys.push_back(entry.url);
    return keys;
}

}  // namespace

// The sitemap and the tree's titles read the records through the collection
// interface: either store gives them the same, in key order; a walk ends at
// the first false.
TEST_F(CrawlStoreTest, TheWritersReadTheSameRecordsFromEitherStore) {
    auto store = open();
    ASSERT_TRUE(store);
    RAMCacheWebDocumentCollection memory;
    for (int i : {5, 1, 9, 3}) {
        WebDocument d = fullRecord(i);
        if (i == 9) d.state = WebDocument::Failed;  // in neither
        store->addDocument(d);
        memory.addDocument(d);
    }
    EXPECT_EQ(sitemapKeys(*store), sitemapKeys(memory));
    EXPECT_EQ(sitemapKeys(memory), (std::vector<std::string>{page(1), page(3), page(5)}));
    EXPECT_EQ(pageTitlesByPath(*store), pageTitlesByPath(memory));
    EXPECT_EQ(pageTitlesByPath(memory).size(), 3u);
    for (WebDocumentCollection* records : {static_cast<WebDocumentCollection*>(store.get()),
                                           static_cast<WebDocumentCollection*>(&memory)}) {
        int shown = 0;
        records->forEachDocument([&](const WebDocument&) { return ++shown < 2; });
        EXPECT_EQ(shown, 2);
    }
}

namespace {

// A site whose report needs every kind of look-up: a page of more links than
// are walked one by one, links through a chain of redirects, a broken link
// linked from two pages, a link to a redirect, a missing anchor.
void fillReportedSite(WebDocumentCollection& records) {
    const std::string s = "http://site.example/";
    auto scanned = [&](const std::string& name) {
        WebDocument d(URL(s + name), 1, "/");
        d.state = WebDocument::Scanned;
        d.contentType = "text/html";
        d.httpStatus = 200;
        d.parsed = true;
        return d;
    };
    auto link = [](WebDocument& page, const std::string& url, int line) {
        WebLink& l = page.links.emplace_back(URL(url), 1);
        l.line = line;
        l.tag = "a";
        l.attribute = "href";
        l.text = "to " + url;
    };
    WebDocument big = scanned("big.html");
    for (int i = 0; i < 100; ++i) link(big, s + "ok" + std::to_string(i) + ".html", i + 1);
    link(big, s + "r1.html", 200);
    link(big, s + "gone.html", 201);
    link(big, s + "small.html#nowhere", 202);
    records.addDocument(big);
    WebDocument small = scanned("small.html");
    small.anchors.emplace_back("here");
    link(small, s + "gone.html", 7);
    link(small, s + "r2.html", 8);
    records.addDocument(small);
    for (int i = 0; i < 100; ++i) records.addDocument(scanned("ok" + std::to_string(i) + ".html"));
    // r1 -> r2 -> lost, which failed.
    for (auto [from, to, status] :
         {std::tuple{"r1.html", "r2.html", 301}, std::tuple{"r2.html", "lost.html", 302}}) {
        WebDocument r(URL(s + from), 2, "/");
        r.state = WebDocument::Redirected;
        r.redirectURL = URL(s + to);
        r.httpStatus = status;
        records.addDocument(r);
    }
    for (const char* name : {"gone.html", "lost.html"}) {
        WebDocument f(URL(s + name), 2, "/");
        f.state = WebDocument::Failed;
        f.errorText = "Not Found";
        f.httpStatus = 404;
        records.addDocument(f);
    }
}

}  // namespace

// The report reads the records through the collection interface only: from
// the disk store, which hands out one decoded record at a time, it is the
// very report the memory gives.
TEST_F(CrawlStoreTest, TheReportIsTheSameFromEitherStore) {
    auto store = open();
    ASSERT_TRUE(store);
    RAMCacheWebDocumentCollection memory;
    fillReportedSite(*store);
    fillReportedSite(memory);
    const CrawlReport fromMemory = buildCrawlReport(memory, "done");
    ASSERT_EQ(fromMemory.brokenLinks.size(), 2u);
    EXPECT_EQ(fromMemory.brokenLinks[0].referrers.size(), 2u);
    EXPECT_EQ(fromMemory.linksToRedirects.size(), 2u);
    EXPECT_EQ(fromMemory.missingAnchors.size(), 1u);
    const CrawlReport fromDisk = buildCrawlReport(*store, "done");
    for (ReportFormat format : {ReportFormat::Text, ReportFormat::Json, ReportFormat::Csv})
        EXPECT_EQ(formatReport(fromDisk, format), formatReport(fromMemory, format));
    // The look-up by key text finds what getDocument finds, in either.
    for (WebDocumentCollection* records : {static_cast<WebDocumentCollection*>(store.get()),
                                           static_cast<WebDocumentCollection*>(&memory)}) {
        WebDocument* found = records->findDocument("http://site.example/r1.html");
        ASSERT_TRUE(found);
        EXPECT_EQ(found->redirectURL.getText(), "http://site.example/r2.html");
        EXPECT_FALSE(records->findDocument("http://site.example/none.html"));
        EXPECT_FALSE(records->viewDocument(URL("http://site.example/none.html")));
    }
}

// What a link looks at, read without decoding the record: present, state
// and checkOnly as last stored.
TEST_F(CrawlStoreTest, PeekGivesStateAndCheckOnlyOfTheLastStore) {
    auto store = open();
    ASSERT_TRUE(store);
    WebDocument checked(URL(page(1)), 1, "/");
    checked.checkOnly = true;
    store->addDocument(checked);
    store->addDocument(fullRecord(2));
    int32_t state = 0;
    bool checkOnly = false;
    ASSERT_TRUE(store->peek(URL(page(1)), state, checkOnly));
    EXPECT_EQ(state, WebDocument::Unscanned);
    EXPECT_TRUE(checkOnly);
    checked.checkOnly = false;
    checked.state = WebDocument::Failed;
    store->addDocument(checked);
    store->commit();
    ASSERT_TRUE(store->peek(URL(page(1)), state, checkOnly));
    EXPECT_EQ(state, WebDocument::Failed);
    EXPECT_FALSE(checkOnly);
    ASSERT_TRUE(store->peek(URL(page(2)), state, checkOnly));
    EXPECT_EQ(state, WebDocument::Scanned);
    EXPECT_FALSE(store->peek(URL(page(3)), state, checkOnly));
    expectSame(store->getDocument(URL(page(2))), fullRecord(2));
}

// Look-ups that miss are answered without the engine: every record stored,
// in the open batch or committed, taken back or reopened, must still be
// found, and every other key must not be, however many records there are.
TEST_F(CrawlStoreTest, EveryStoredRecordIsFoundAndNoOther) {
    const int kRecords = 3000;
    auto expectHeld = [](CrawlStore& store, int from, int to, bool held) {
        for (int i = from; i < to; ++i) {
            int32_t state = 0;
            bool checkOnly = false;
            const URL url(page(i));
            ASSERT_EQ(store.contains(url), held) << page(i);
            ASSERT_EQ(store.peek(url, state, checkOnly), held) << page(i);
            ASSERT_EQ(store.getDocument(url).present, held) << page(i);
        }
    };
    {
        auto store = open();
        ASSERT_TRUE(store);
        store->holdCommits(true);
        for (int i = 0; i < kRecords; ++i) {
            if (i == kRecords / 2) store->commit();
            store->addDocument(WebDocument(URL(page(i)), 1, "/"));
        }
        expectHeld(*store, 0, kRecords, true);
        expectHeld(*store, kRecords, kRecords + 200, false);
        // Stored then taken back: gone, and stored again: counted once.
        store->beginDocument();
        store->addDocument(WebDocument(URL(page(kRecords)), 1, "/"));
        store->rollbackDocument();
        expectHeld(*store, kRecords, kRecords + 1, false);
        store->addDocument(WebDocument(URL(page(kRecords)), 1, "/"));
        store->addDocument(WebDocument(URL(page(kRecords)), 1, "/"));
        EXPECT_EQ(store->documentCount(), kRecords + 1);
        store->removeDocument(URL(page(0)));
        expectHeld(*store, 0, 1, false);
        store->setValidators(URL(page(5)), {"\"e5\"", ""});
        store->putHost("http://site.example:80", "rules");
        store->putExternalResult("http://else.example/", {true, 200, "HEAD", 1, ""});
        EXPECT_FALSE(store->failed());
    }
    auto store = open();
    ASSERT_TRUE(store);
    EXPECT_EQ(store->documentCount(), kRecords);
    expectHeld(*store, 0, 1, false);
    expectHeld(*store, 1, kRecords + 1, true);
    expectHeld(*store, kRecords + 1, kRecords + 200, false);
    std::string host;
    StoredExternalResult external;
    EXPECT_TRUE(store->getHost("http://site.example:80", host));
    EXPECT_FALSE(store->getHost("http://site.example:81", host));
    EXPECT_EQ(store->validators(URL(page(6))), StoredValidators{});
    ASSERT_TRUE(store->startOver());
    expectHeld(*store, 0, kRecords + 1, false);
    // What makes the next crawl incremental stays found.
    EXPECT_EQ(store->validators(URL(page(5))), (StoredValidators{"\"e5\"", ""}));
    EXPECT_TRUE(store->getExternalResult("http://else.example/", external));
    EXPECT_FALSE(store->getExternalResult("http://other.example/", external));
    EXPECT_FALSE(store->getHost("http://site.example:80", host));
    store->addDocument(WebDocument(URL(page(7)), 1, "/"));
    expectHeld(*store, 7, 8, true);
    EXPECT_EQ(store->documentCount(), 1);
}

// peek and the count answer from the records met last: a store taken back,
// by a rollback or a discard, must not be answered from them.
TEST_F(CrawlStoreTest, PeekAndCountForgetWhatIsTakenBack) {
    auto store = open();
    ASSERT_TRUE(store);
    const URL a(page(1)), b(page(2));
    store->addDocument(WebDocument(a, 1, "/"));
    ASSERT_TRUE(store->commit());
    int32_t state = -1;
    bool checkOnly = true;
    for (bool byDiscard : {false, true}) {
        SCOPED_TRACE(byDiscard ? "discard" : "rollback");
        store->beginDocument();
        WebDocument scanned(a, 1, "/");
        scanned.state = WebDocument::Scanned;
        store->addDocument(scanned);
        store->addDocument(WebDocument(b, 2, "/"));
        ASSERT_TRUE(store->peek(a, state, checkOnly));
        EXPECT_EQ(state, WebDocument::Scanned);
        EXPECT_EQ(store->documentCount(), 2);
        if (byDiscard)
            store->discard();
        else
            store->rollbackDocument();
        ASSERT_TRUE(store->peek(a, state, checkOnly));
        EXPECT_EQ(state, WebDocument::Unscanned);
        EXPECT_FALSE(checkOnly);
        EXPECT_FALSE(store->peek(b, state, checkOnly));
        EXPECT_FALSE(store->contains(b));
        EXPECT_EQ(store->documentCount(), 1);
        store->addDocument(WebDocument(b, 2, "/"));
        EXPECT_EQ(store->documentCount(), 2);
        store->removeDocument(b);
        EXPECT_FALSE(store->peek(b, state, checkOnly));
        EXPECT_EQ(store->documentCount(), 1);
    }
}
