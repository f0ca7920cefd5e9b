// A crawl into a crawl store on disk: the records it leaves are those of the
// crawl in memory, and a crawl stopped after any document goes on from the
// store to the same records.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "crawl/webscan.h"
#include "store/crawlstore.h"
#include "store/webdoc.h"
#include "support/workdirs.h"
#include "url/url.h"

namespace {

const std::string siteDir = std::string(ARBORMAP_SOURCE_DIR) + "/tests/fixtures/site20";
const std::string root = "file://" + siteDir + "/";
const StoreIdentity kCrawl{root + "index.html", "test"};

// Keeps the crawl inside the fixture folder; stops it at the Connecting of
// document stopAt (counted from 1) when set.
class SiteStrategy : public WebScanStrategy {
  public:
    explicit SiteStrategy(int stopAt = 0) : stopAt(stopAt) {}
    bool acceptURL(const URL& url, int32_t depth) override {
        return depth <= 10 && url.getString().rfind(root, 0) == 0;
    }
    bool progress(WebConnection&, ScanEvent event, Message*) override {
        return event != Connecting || ++connecting != stopAt;
    }
    int stopAt;
    int connecting = 0;
};

// Every record, in key order, as one text: the persistent form and the
// fields beyond it that the writers read.
std::string everyRecord(WebDocumentCollection& records) {
    std::string out;
    records.forEachDocument([&](const WebDocument& d) {
        out += CrawlStore::persistentForm(d);
        out += "|" + d.referrer.str() + "|" + std::to_string(d.httpStatus) + "|" +
               std::to_string(d.checkOnly) + "|" + std::to_string(d.failedAttempts);
        for (const WebLink& link : d.links)
            out += "|" + link.url.getString() + "@" + std::to_string(link.line);
        out += "\n";
        return true;
    });
    return out;
}

class StoreCrawl : public ::testing::Test {
  protected:
    void SetUp() override {
        char folder[] = "/tmp/arbormap-storecrawl-XXXXXX";
        ASSERT_TRUE(::mkdtemp(folder));
        root_ = folder;
        setConfigDirectory(root_);  // no smart.ini: default index names
    }
    void TearDown() override {
        setConfigDirectory("");
        std::filesystem::remove_all(root_);
    }
    std::unique_ptr<CrawlStore> open(const std::string& name) {
        std::string error;
        auto store = CrawlStore::open(root_ + "/" + name, kCrawl, error);
        EXPECT_TRUE(store) << error;
        return store;
    }
    // The records of the crawl in memory.
    std::string inMemory() {
        WebScanner scanner(nullptr, false, 3);
        scanner.addDocument(WebDocument(URL(root + "index.html"), 0, ""));
        SiteStrategy strategy;
        EXPECT_TRUE(scanner.scanWeb(strategy));
        return everyRecord(scanner);
    }
    std::string root_;
};

TEST_F(StoreCrawl, TheStoreHoldsTheRecordsOfTheCrawlInMemory) {
    const std::string expected = inMemory();
    ASSERT_FALSE(expected.empty());
    auto store = open("one");
    ASSERT_TRUE(store);
    std::map<std::string, int> readBoth;
    {
        WebScanner scanner(nullptr, false, 3);
        scanner.setRecords(*store);
        scanner.addDocument(WebDocument(URL(root + "index.html"), 0, ""));
        SiteStrategy strategy;
        EXPECT_TRUE(scanner.scanWeb(strategy));
        EXPECT_EQ(everyRecord(scanner), expected);
        EXPECT_EQ(scanner.getQueuedCount(), 0u);
        EXPECT_TRUE(store->queueEmpty());
    }
    EXPECT_TRUE(store->holdsCrawl());
    // A crawl that goes on from a finished one reads nothing more and ends
    // as it did.
    WebScanner again(nullptr, false, 3);
    again.setRecords(*store);
    SiteStrategy strategy;
    EXPECT_TRUE(again.scanWeb(strategy));
    EXPECT_EQ(strategy.connecting, 0);
    EXPECT_EQ(everyRecord(*store), expected);
}

// Stopped at the Connecting of the n-th document, every document committed
// or all in one batch: the store keeps every document before that one, and
// a new scanner on the reopened store goes on with that one to the records
// of the whole crawl, with the read count of the whole crawl.
TEST_F(StoreCrawl, StoppedAnywhereAndResumedGivesTheSameRecords) {
    const std::string expected = inMemory();
    long wholeReadCount = 0;
    int wholeConnecting = 0;
    {
        WebScanner scanner(nullptr, false, 3);
        scanner.addDocument(WebDocument(URL(root + "index.html"), 0, ""));
        SiteStrategy strategy;
        scanner.scanWeb(strategy);
        wholeReadCount = scanner.getReadCount();
        wholeConnecting = strategy.connecting;
    }
    for (int batch : {1, CrawlStore::kBatchWrites})
        for (int stopAt : {1, 2, 5, 9, 14}) {
            SCOPED_TRACE(std::to_string(batch) + " writes a batch, stopped at " +
                         std::to_string(stopAt));
            const std::string name = "stop" + std::to_string(batch) + "-" + std::to_string(stopAt);
            int before = 0;
            {
                auto store = open(name);
                ASSERT_TRUE(store);
                store->setBatchWrites(batch);
                WebScanner scanner(nullptr, false, 3);
                scanner.setRecords(*store);
                scanner.addDocument(WebDocument(URL(root + "index.html"), 0, ""));
                SiteStrategy strategy(stopAt);
                EXPECT_FALSE(scanner.scanWeb(strategy));
                before = strategy.connecting;
            }
            auto store = open(name);
            ASSERT_TRUE(store);
            WebScanner scanner(nullptr, false, 3);
            scanner.setRecords(*store);
            SiteStrategy strategy;
            EXPECT_TRUE(scanner.scanWeb(strategy));
            // The stopped document is asked again; nothing before it is.
            EXPECT_EQ(before, stopAt);
            EXPECT_EQ(strategy.connecting, wholeConnecting - (stopAt - 1));
            EXPECT_EQ(everyRecord(*store), expected);
            EXPECT_EQ(scanner.getReadCount(), wholeReadCount);
        }
}

// A link to follow makes a record found first only to be checked (a
// blockquote's cite) one to read: the store keeps that edit, so the page is
// read and what it links to found, as in memory.
TEST_F(StoreCrawl, AFollowedLinkToACheckedRecordIsStored) {
    const std::string site = root_ + "/site";
    std::filesystem::create_directories(site);
    const std::pair<const char*, const char*> pages[] = {
        {"index.html", "<blockquote cite=\"pic.html\">q</blockquote><a href=\"pic.html\">p</a>"},
        {"pic.html", "<a href=\"deep.html\">d</a>"},
        {"deep.html", "<title>Deep</title>"},
    };
    for (const auto& [name, body] : pages) std::ofstream(site + "/" + name) << body;
    const std::string start = "file://" + site + "/index.html";
    struct InSite : WebScanStrategy {
        std::string prefix;
        bool acceptURL(const URL& url, int32_t) override {
            return url.getString().rfind(prefix, 0) == 0;
        }
        bool progress(WebConnection&, ScanEvent, Message*) override { return true; }
    } strategy;
    strategy.prefix = "file://" + site + "/";
    auto crawl = [&](WebDocumentCollection* records) {
        WebScanner scanner(nullptr, false, 3);
        if (records) scanner.setRecords(*records);
        scanner.addDocument(WebDocument(URL(start), 0, ""));
        EXPECT_TRUE(scanner.scanWeb(strategy));
        EXPECT_TRUE(scanner.getDocument(URL(strategy.prefix + "deep.html")).present);
        return everyRecord(scanner);
    };
    const std::string expected = crawl(nullptr);
    std::string error;
    auto store = CrawlStore::open(root_ + "/checked", StoreIdentity{start, "test"}, error);
    ASSERT_TRUE(store) << error;
    EXPECT_EQ(crawl(store.get()), expected);
}

}  // namespace
