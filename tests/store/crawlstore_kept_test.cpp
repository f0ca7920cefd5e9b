// What the store keeps for the next crawl: the answers a 304 reuses and the
// results of the checks of links that leave the site.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "store/crawlstore.h"

namespace {

// Both opens in a test pass this same identity, since a store refuses to open for another site or
// other options.
const StoreIdentity kSite{"http://site.example/", "depth=10 cgi=no"};

class CrawlStoreKept : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char folder[] = "/tmp/arbormap-kept-XXXXXX";
        ASSERT_TRUE(::mkdtemp(folder));
        root_ = folder;
        // The store gets a subfolder that does not exist yet: the first open() creates it, and
        // later ones find what was written there.
        dir_ = root_ + "/crawl";
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    // A failed open is recorded with its reason but still returns null, because EXPECT_TRUE does
    // not stop the test; callers must assert the pointer before using it.
    std::unique_ptr<CrawlStore> open() {
        std::string error;
        auto store = CrawlStore::open(dir_, kSite, error);
        EXPECT_TRUE(store) << error;
        return store;
    }

    std::string root_, dir_;
};

// Gives nearly every field a non-default value, so that one lost on the way through the store
// shows up as a difference.
WebDocument keptPage() {
    WebDocument d(URL("http://site.example/a.html"), 1, "/");
    d.state = WebDocument::Scanned;
    d.title = "A";
    d.contentType = "text/html";
    d.contentLength = 812;
    d.transferLength = 321;
    d.lastModified = 1700000000;
    d.httpStatus = 200;
    d.parsed = true;
    d.encoding = TextEncoding::Utf8;
    d.baseURL = URL("http://site.example/base/");
    d.setMeta("Author", "someone");
    d.anchors.emplace_back("top");
    for (int l = 0; l < 3; ++l) {
        WebLink& link =
            d.links.emplace_back(URL("http://site.example/p" + std::to_string(l) + ".html"), 1);
        link.line = 5 + l;
        link.tag = "a";
        link.attribute = "href";
        link.text = "link " + std::to_string(l);
    }
    return d;
}

TEST_F(CrawlStoreKept, KeptAnswersComeBackAndOnlyTheyAreAskedConditionally) {
    const WebDocument page = keptPage();
    const StoredValidators validators{"\"v1\"", "Tue, 14 Nov 2023 22:13:20 GMT"};
    const URL bare("http://site.example/validators-only.html");
    {
        // The block destroys this store before the next open(), which would be refused while the
        // folder is still held.
        auto store = open();
        ASSERT_TRUE(store);
        store->keepAnswer(page, validators);
        // Validators with no page kept: a 304 would have nothing to reuse.
        store->setValidators(bare, {"\"x\"", ""});
    }
    auto store = open();
    ASSERT_TRUE(store);
    // The adapter works on the same open store, so a change made through it is visible through
    // both.
    CrawlStoreValidators source(*store);
    EXPECT_EQ(source.validators(page.url), validators);
    EXPECT_EQ(store->validators(page.url), validators);
    EXPECT_EQ(source.validators(bare), StoredValidators{});
    EXPECT_EQ(source.validators(URL("http://site.example/never.html")), StoredValidators{});

    WebDocument got;
    ASSERT_TRUE(source.keptPage(page.url, got));
    // The persistent form does not cover the whole record, so fields such as httpStatus, encoding
    // and anchors are compared separately below.
    EXPECT_EQ(CrawlStore::persistentForm(got), CrawlStore::persistentForm(page));
    EXPECT_EQ(got.transferLength, 321);
    EXPECT_EQ(got.httpStatus, 200);
    EXPECT_TRUE(got.parsed);
    EXPECT_EQ(got.encoding, TextEncoding::Utf8);
    EXPECT_EQ(got.baseURL.get(), page.baseURL.get());
    EXPECT_EQ(got.anchors.get(), page.anchors.get());
    ASSERT_EQ(got.links.size(), 3u);
    EXPECT_EQ(got.links[2].text, "link 2");
    EXPECT_FALSE(source.keptPage(bare, got));

    // A later full answer without validators forgets both.
    source.keepAnswer(page, {});
    EXPECT_EQ(source.validators(page.url), StoredValidators{});
    EXPECT_EQ(store->validators(page.url), StoredValidators{});
    EXPECT_FALSE(source.keptPage(page.url, got));
    EXPECT_FALSE(store->failed());
}

TEST_F(CrawlStoreKept, ExternalResultsComeBackAfterAReopen) {
    const StoredExternalResult good{true, 200, "HEAD", 1700000000, ""};
    const StoredExternalResult broken{false, 404, "GET", 1700000100, "404: Not Found"};
    {
        auto store = open();
        ASSERT_TRUE(store);
        store->putExternalResult("http://other.example/ok", good);
        store->putExternalResult("http://other.example/gone", good);
        // Same key as the line before: the lookup must give the 404 from GET, not the earlier 200
        // from HEAD.
        store->putExternalResult("http://other.example/gone", broken);  // replaced
    }
    auto store = open();
    ASSERT_TRUE(store);
    StoredExternalResult got;
    ASSERT_TRUE(store->getExternalResult("http://other.example/ok", got));
    EXPECT_EQ(got, good);
    // got still holds the good result here, so matching broken proves that the lookup overwrote
    // it.
    ASSERT_TRUE(store->getExternalResult("http://other.example/gone", got));
    EXPECT_EQ(got, broken);
    EXPECT_FALSE(store->getExternalResult("http://other.example/never", got));
    // Kept results are no records.
    EXPECT_EQ(store->documentCount(), 0);
    EXPECT_FALSE(store->contains(URL("http://other.example/ok")));
}

}  // namespace
