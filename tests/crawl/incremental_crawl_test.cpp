// An incremental crawl: a second crawl with what the first kept of its
// answers asks each kept page conditionally, and a 304 reuses the kept page's
// links, so that it finds what a full crawl of the site as it is now finds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "crawl/webscan.h"
#include "store/crawlstore.h"
#include "store/validatorsource.h"
#include "support/workdirs.h"
#include "tests/common/testserver.h"

namespace {

using testserver::Peer;
using testserver::ScriptedServer;

// The kept answers in memory.
class MemoryValidators : public ValidatorSource {
  public:
    // The key leaves out the fragment, so a.html#top and a.html share one entry. An unknown URL
    // gives empty validators, and the page is then asked for without a condition.
    StoredValidators validators(const URL& url) override {
        auto it = kept.find(url.getStringNoRef());
        return it == kept.end() ? StoredValidators{} : it->second.first;
    }
    // On false the caller's page is left untouched.
    bool keptPage(const URL& url, WebDocument& page) override {
        auto it = kept.find(url.getStringNoRef());
        if (it == kept.end()) return false;
        page = it->second.second;
        return true;
    }
    // An answer without validators removes the older entry; otherwise the next crawl would go on
    // asking with validators the page no longer has.
    void keepAnswer(const WebDocument& page, const StoredValidators& validators) override {
        if (validators.empty())
            kept.erase(page.url.getStringNoRef());
        else
            kept[page.url.getStringNoRef()] = {validators, page};
    }
    // Validators and page sit in one entry, so here neither can be kept without the other.
    std::map<std::string, std::pair<StoredValidators, WebDocument>> kept;
};

struct Page {
    // An empty etag or lastModified means that the header is not sent at all.
    std::string type, body, etag, lastModified;
};

// A small site that answers a conditional request whose validator matches
// with 304, and counts them.
class Site {
  public:
    // The handler captures this, so a Site must stay where it is built. Callers learn the address
    // from root(), which they can ask only once the pages below are filled in.
    Site()
        : server([this](Peer& peer) { answer(peer); }, 60) {
        // The start page covers the cases: a link with a fragment, a redirect, an image, a style
        // sheet and a page that does not exist.
        pages["/"] = {"text/html",
                      "<title>Home</title><a href=\"a.html#top\">a</a> <a href=\"b.html\">b</a>"
                      " <a href=\"c.html\">c</a> <a href=\"old\">old</a>"
                      " <img src=\"pic.png\"> <link rel=\"stylesheet\" href=\"s.css\">"
                      " <a href=\"gone.html\">gone</a>",
                      "\"home1\"", "Tue, 14 Nov 2023 22:13:20 GMT"};
        pages["/a.html"] = {"text/html", "<a name=\"top\"></a><a href=\"b.html\">b</a>",
                            "\"a1\"", ""};
        // The base turns x.html into /sub/x.html, which no other page links to. When this page is
        // answered with 304, x is found only if the kept links are reused.
        pages["/b.html"] = {"text/html", "<base href=\"/sub/\"><a href=\"x.html\">x</a>",
                            "\"b1\"", "Tue, 14 Nov 2023 22:13:20 GMT"};
        // Only a date to go by.
        pages["/c.html"] = {"text/html", "<a href=\"a.html\">a</a>", "",
                            "Wed, 15 Nov 2023 10:00:00 GMT"};
        pages["/sub/x.html"] = {"text/html", "no links", "\"x1\"", ""};
        pages["/pic.png"] = {"image/png", "PNG", "\"p1\"", ""};
        // The sheet's image is linked from nowhere else, so it shows the same for links found in
        // CSS.
        pages["/s.css"] = {"text/css", "body { background: url(bg.png) }", "\"s1\"", ""};
        // With no validator there is nothing to ask conditionally, so each crawl fetches this one
        // in full.
        pages["/bg.png"] = {"image/png", "PNG", "", ""};
    }

    std::string root() const { return server.url("/"); }
    // Replaces a page or adds a new one. The lock is the one the handler holds while it reads the
    // pages.
    void change(const std::string& path, Page page) {
        std::lock_guard<std::mutex> lock(mutex);
        pages[path] = std::move(page);
    }
    // conditional counts requests that carry either validator, and notModified those of them
    // answered with 304.
    struct Counts {
        int requests = 0, conditional = 0, notModified = 0;
    };
    // A copy taken under the lock, so that the three numbers belong to the same moment.
    Counts counts() {
        std::lock_guard<std::mutex> lock(mutex);
        return seen;
    }
    void resetCounts() {
        std::lock_guard<std::mutex> lock(mutex);
        seen = {};
    }

  private:
    // The search starts with the line break before the name, so a name inside another header's
    // value does not match. The value runs to the next line break: "If-None-Match: "a1"" gives
    // "a1" with its quotes. A missing header gives an empty string.
    static std::string header(const std::string& request, const std::string& name) {
        const std::string key = "\r\n" + name + ": ";
        const auto at = request.find(key);
        if (at == std::string::npos) return {};
        const auto from = at + key.size();
        return request.substr(from, request.find("\r\n", from) - from);
    }
    void answer(Peer& peer) {
        // The response is composed under the lock but sent after it is released, so a slow reader
        // does not hold up other requests or the test.
        std::string response;
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++seen.requests;
            const std::string target = peer.target();
            const std::string ifNoneMatch = header(peer.request(), "If-None-Match");
            const std::string ifModifiedSince = header(peer.request(), "If-Modified-Since");
            // A request with both headers counts once.
            if (!ifNoneMatch.empty() || !ifModifiedSince.empty()) ++seen.conditional;
            // When an ETag is sent it decides alone; the date is looked at only without one, which
            // is how c.html gets its 304. Both are compared as plain text.
            auto page = pages.find(target);
            if (target == "/old") {
                // The redirect carries no validator, so a later crawl asks for it in full again.
                response = "HTTP/1.0 301 Moved\r\nLocation: /a.html\r\n\r\n";
            } else if (page == pages.end()) {
                response = "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n";
            } else if ((!ifNoneMatch.empty() && ifNoneMatch == page->second.etag) ||
                       (ifNoneMatch.empty() && !ifModifiedSince.empty() &&
                        ifModifiedSince == page->second.lastModified)) {
                ++seen.notModified;
                // A 304 has no body and here no type either: the crawl has to take both from the
                // page it kept.
                response = "HTTP/1.0 304 Not Modified\r\n";
                if (!page->second.etag.empty()) response += "ETag: " + page->second.etag + "\r\n";
                response += "\r\n";
            } else {
                const Page& p = page->second;
                response = "HTTP/1.0 200 OK\r\nContent-Type: " + p.type +
                           "\r\nContent-Length: " + std::to_string(p.body.size()) + "\r\n";
                if (!p.etag.empty()) response += "ETag: " + p.etag + "\r\n";
                if (!p.lastModified.empty())
                    response += "Last-Modified: " + p.lastModified + "\r\n";
                response += "\r\n" + p.body;
            }
        }
        peer.send(response);
    }

    // Guards pages and seen, which the handler and the test both use.
    std::mutex mutex;
    std::map<std::string, Page> pages;
    Counts seen;
    ScriptedServer server;  // last: it stops before the pages go
};

class SiteStrategy : public WebScanStrategy {
  public:
    explicit SiteStrategy(std::string root) : root(std::move(root)) {}
    bool acceptURL(const URL& url, int32_t depth) override {
        return depth <= 10 && url.getString().rfind(root, 0) == 0;
    }
    bool progress(WebConnection&, ScanEvent, Message*) override { return true; }

  private:
    std::string root;
};

// Every record as the outline and the reports see it, one line each.
std::map<std::string, std::string> crawl(const std::string& root, ValidatorSource* source,
                                         int connections) {
    // The scanner is new for each crawl, so whatever a second crawl knows of the first comes
    // through the source. A null source makes a crawl that asks for everything.
    WebScanner scanner;
    scanner.setValidatorSource(source);
    RetrievalOverrides overrides;
    overrides.connections = connections;
    scanner.setRetrievalOverrides(overrides);
    scanner.addDocument(WebDocument(URL(root), 0, ""));
    SiteStrategy strategy(root);
    EXPECT_TRUE(scanner.scanWeb(strategy));
    std::map<std::string, std::string> records;
    for (const auto& [key, d] : scanner.getDocuments()) {
        // The fields go into one text so that a reused page that lost any of them, such as its
        // title or its type, shows up as a difference between two crawls.
        std::string line = "state " + std::to_string(d.state) + " depth " +
                           std::to_string(d.depth) + " from " + d.referrer.str() + " status " +
                           std::to_string(d.httpStatus) + " type " + d.getContentType() +
                           " length " + std::to_string(d.contentLength) + " modified " +
                           std::to_string(d.lastModified) + " title " + d.title.str() +
                           " parsed " + std::to_string(d.parsed) + " checkOnly " +
                           std::to_string(d.checkOnly) + " error " + d.errorText.get();
        if (d.redirectURL.isValid()) line += " to " + d.redirectURL.getString();
        if (d.baseURL.isValid()) line += " base " + d.baseURL.get().getString();
        for (const std::string& anchor : d.anchors) line += " #" + anchor;
        for (const WebLink& link : d.links)
            line += " -> " + link.url.getString() + " kind " + std::to_string(link.kind);
        records[std::string(key.str())] = line;
    }
    return records;
}

// The first parameter chooses the store on disk or the map in memory, the second the number of
// connections.
class IncrementalCrawl : public ::testing::TestWithParam<std::tuple<bool, int>> {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/arbormap-incremental-XXXXXX";
        home = mkdtemp(tmpl);
        setConfigDirectory(home);  // no smart.ini: no proxy
        setCacheDirectory(home);
        if (std::get<0>(GetParam())) {
            std::string error;
            store = CrawlStore::open(home + "/store", {"site", "options"}, error);
            // A fatal failure in SetUp keeps the test body from running, so the tests never see a
            // null source.
            ASSERT_TRUE(store) << error;
            onDisk = std::make_unique<CrawlStoreValidators>(*store);
            source = onDisk.get();
        } else {
            source = &memory;
        }
    }
    void TearDown() override {
        // The validators were built on the store, so they go before it, and both go before the
        // folder that holds its files.
        onDisk.reset();
        store.reset();
        setConfigDirectory("");
        setCacheDirectory("");
        std::filesystem::remove_all(home);
    }
    int connections() const { return std::get<1>(GetParam()); }

    std::string home;
    MemoryValidators memory;
    std::unique_ptr<CrawlStore> store;
    std::unique_ptr<CrawlStoreValidators> onDisk;
    // Points at one of the members above and owns nothing.
    ValidatorSource* source = nullptr;
};

TEST_P(IncrementalCrawl, UnchangedPagesAreNotModifiedAndTheRecordsAreAFullCrawls) {
    Site site;
    const auto full = crawl(site.root(), source, connections());
    // Ten records: the start page, its seven links, x from b.html and bg.png from the style sheet.
    ASSERT_GE(full.size(), 10u);
    const Site::Counts first = site.counts();
    EXPECT_EQ(first.conditional, 0);
    site.resetCounts();

    const auto incremental = crawl(site.root(), source, connections());
    EXPECT_EQ(incremental, full);
    const Site::Counts second = site.counts();
    // Every page with a validator is asked conditionally and not modified:
    // home, a, b, c, x, pic and s; bg.png, the redirect and the 404 in full.
    EXPECT_EQ(second.conditional, 7);
    EXPECT_EQ(second.notModified, 7);
    // A 304 saves the body and not the request, so an equal count means that the links of reused
    // pages were followed too.
    EXPECT_EQ(second.requests, first.requests);
}

TEST_P(IncrementalCrawl, AChangedPageIsReadAgainAndItsNewLinksFollowed) {
    Site site;
    crawl(site.root(), source, connections());
    // The new body has no base, so new.html resolves to /new.html, and x loses its only link.
    site.change("/b.html", {"text/html", "<a href=\"new.html\">new</a>", "\"b2\"", ""});
    site.change("/new.html", {"text/html", "<title>New</title>", "\"n1\"", ""});
    // There is no ETag here, so only the later date tells the server's new page from the kept one.
    site.change("/c.html", {"text/html", "<a href=\"b.html\">b</a>", "",
                            "Thu, 16 Nov 2023 10:00:00 GMT"});
    site.resetCounts();
    const auto incremental = crawl(site.root(), source, connections());
    const Site::Counts counts = site.counts();
    // x is no longer linked; b and c changed.
    EXPECT_EQ(counts.conditional, 6);
    // Six are asked conditionally: home, a, b, c, pic and s. The ETag of b and the date of c no
    // longer match, so two get a full answer and four remain. new.html has nothing kept and is
    // asked plainly.
    EXPECT_EQ(counts.notModified, 4);  // home, a, pic, s
    ASSERT_TRUE(incremental.count(site.root() + "new.html"));
    EXPECT_FALSE(incremental.count(site.root() + "sub/x.html"));

    // What a crawl that asks for everything finds.
    EXPECT_EQ(incremental, crawl(site.root(), nullptr, connections()));
}

// A source that has validators but lost the page: the 304 cannot stand for
// a page, and the document is given up with the reason rather than read as
// empty.
TEST_P(IncrementalCrawl, A304WithNothingKeptIsGivenUp) {
    Site site;
    crawl(site.root(), source, connections());
    // Passes everything on to the real source except the kept page of a.html. Its validators are
    // still given out, so the server answers 304 for a page that cannot be supplied.
    struct Lost : ValidatorSource {
        ValidatorSource& inner;
        explicit Lost(ValidatorSource& inner) : inner(inner) {}
        StoredValidators validators(const URL& url) override { return inner.validators(url); }
        bool keptPage(const URL& url, WebDocument& page) override {
            return url.getStringNoRef().find("a.html") == std::string::npos &&
                   inner.keptPage(url, page);
        }
        void keepAnswer(const WebDocument& page, const StoredValidators& v) override {
            inner.keepAnswer(page, v);
        }
    } lost(*source);
    const auto records = crawl(site.root(), &lost, connections());
    // at() throws when the record is missing, so a page that was dropped altogether also fails the
    // test.
    const std::string& a = records.at(site.root() + "a.html");
    EXPECT_NE(a.find("state " + std::to_string(WebDocument::Failed)), std::string::npos) << a;
    EXPECT_NE(a.find("Not modified, and nothing kept of it"), std::string::npos) << a;
}

INSTANTIATE_TEST_SUITE_P(SourcesAndConnections, IncrementalCrawl,
                         ::testing::Combine(::testing::Bool(), ::testing::Values(1, 4)),
                         [](const auto& info) {
                             // Names the four cases Store1, Store4, Memory1 and Memory4; gtest
                             // takes only letters, digits and underscores in such names.
                             return std::string(std::get<0>(info.param) ? "Store" : "Memory") +
                                    std::to_string(std::get<1>(info.param));
                         });

}  // namespace
