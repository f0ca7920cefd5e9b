// Kept results of the checks of links that leave the site: a young good one
// stands for a check, a failure or an old one is asked again, and every new
// answer is kept.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "control/externalcheck.h"
#include "store/crawlstore.h"
#include "tests/common/testserver.h"

namespace {

using testserver::Peer;
using testserver::ScriptedServer;

// The path decides the answer: anything starting with /good gets 200, everything else 404. The
// tests choose their paths by this rule.
void answer(Peer& peer) {
    const std::string target = peer.target();
    const std::string status = target.rfind("/good", 0) == 0 ? "200 OK" : "404 Not Found";
    peer.send("HTTP/1.0 " + status + "\r\nContent-Length: 0\r\n\r\n");
}

// A cache in memory, keyed by the URL text. The map is public so that a test can put results in
// before the check and look at them afterwards.
class MemoryCache : public ExternalResultCache {
  public:
    bool find(const std::string& url, ExternalCheck& result, int64_t& checkedAt) override {
        auto it = kept.find(url);
        // On a miss both outputs stay as they were, so the caller has to go by the return value.
        if (it == kept.end()) return false;
        result = it->second.first;
        checkedAt = it->second.second;
        return true;
    }
    void keep(const ExternalCheck& result, int64_t checkedAt) override {
        // A newer answer for the same URL replaces the old one together with its time.
        kept[result.url] = {result, checkedAt};
    }
    std::map<std::string, std::pair<ExternalCheck, int64_t>> kept;
};

// Counts requests of any method for exactly this path. The spaces on both sides matter: in "HEAD
// /good-young HTTP/1.1" a search for /good alone would also match. A link that fails is asked with
// HEAD and then GET, so it counts twice.
int requestsFor(const ScriptedServer& server, const std::string& path) {
    int count = 0;
    for (const std::string& line : server.requestLines())
        if (line.find(" " + path + " ") != std::string::npos) ++count;
    return count;
}

// A result as a passed check would leave it, used to fill the cache without asking the server.
ExternalCheck good(const std::string& url) {
    ExternalCheck c;
    c.url = url;
    c.ok = true;
    c.status = 200;
    c.method = "HEAD";
    return c;
}

TEST(ExternalCache, YoungGoodResultsStandFailuresAndOldOnesAreAskedAgain) {
    ScriptedServer server(answer, 30);
    const int64_t now = 1700000000;
    const int64_t age = 3600;
    MemoryCache cache;
    struct Case {
        const char* path;
        bool kept;
        bool keptOk;
        int64_t keptAt;
        bool asked;
    };
    // With an age of 3600, a result from now - 3599 stands and one from now - 3600 is asked again,
    // so the limit itself is already too old. A time after now is not trusted as young. The server
    // would answer 404 for /gone-kept-good, so a good result there can only come from the cache.
    const std::vector<Case> cases = {
        {"/good-young", true, true, now - age + 1, false},
        {"/good-now", true, true, now, false},
        {"/good-old", true, true, now - age, true},
        {"/good-future", true, true, now + 10, true},  // a clock set back
        {"/gone-kept-good", true, true, now - 10, false},  // stands: still young
        {"/good-kept-broken", true, false, now - 10, true},
        {"/good-new", false, false, 0, true},
        {"/gone-new", false, false, 0, true},
    };
    std::vector<URL> urls;
    for (const Case& c : cases) {
        const std::string url = server.url(c.path);
        urls.emplace_back(url);
        // Links without a kept result still go into urls, which keeps its order the same as that
        // of cases.
        if (!c.kept) continue;
        ExternalCheck kept = good(url);
        if (!c.keptOk) {
            kept.ok = false;
            kept.status = 404;
            kept.error = "404: Not Found";
        }
        cache.keep(kept, c.keptAt);
    }
    ExternalCheckOptions options;
    options.receiveTimeout = 5;
    // No retries, so that repeated attempts cannot add to the request counts.
    options.retry.retries = 0;
    options.cache = &cache;
    options.cacheAgeSeconds = age;
    // A fixed clock makes the one-second difference between /good-young and /good-old exact,
    // however long the requests take.
    options.clock = [now] { return now; };
    const std::vector<ExternalCheck> results = checkExternalLinks(urls, options);
    // The loop below indexes results by case, so a wrong size has to end the test here.
    ASSERT_EQ(results.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.path);
        EXPECT_EQ(results[i].url, urls[i].getString());
        EXPECT_EQ(requestsFor(server, c.path) > 0, c.asked);
        const bool good = std::string(c.path).rfind("/good", 0) == 0;
        // An asked link shows what the server said; one that was not asked must be good, since a
        // kept failure does not stand.
        EXPECT_EQ(results[i].ok, c.asked ? good : true);
        // Every answer is kept, when it came.
        const auto& kept = cache.kept.at(urls[i].getString());
        EXPECT_EQ(kept.first.ok, results[i].ok);
        // A new answer is stored with the time of this check, so its age starts again from now.
        if (c.asked) EXPECT_EQ(kept.second, now);
    }
}

// Without a cache every link is asked, as always.
TEST(ExternalCache, NoCacheAsksEveryLink) {
    ScriptedServer server(answer, 30);
    ExternalCheckOptions options;
    options.receiveTimeout = 5;
    options.retry.retries = 0;
    const std::vector<URL> urls = {URL(server.url("/good")), URL(server.url("/gone"))};
    const auto results = checkExternalLinks(urls, options);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(results[0].ok);
    EXPECT_FALSE(results[1].ok);
    EXPECT_EQ(server.requestLines().size(), 3u);  // HEAD good; HEAD and GET gone
}

// The store's table, across runs: the second run asks only the failure.
TEST(ExternalCache, TheStoreKeepsThemFromOneRunToTheNext) {
    char folder[] = "/tmp/arbormap-external-XXXXXX";
    ASSERT_TRUE(::mkdtemp(folder));
    // The store gets a folder that does not exist yet, so the first open also has to create it.
    const std::string dir = std::string(folder) + "/store";
    ScriptedServer server(answer, 30);
    const std::vector<URL> urls = {URL(server.url("/good")), URL(server.url("/gone")),
                                   URL("mailto:a@example.invalid")};
    int64_t now = 1700000000;
    ExternalCheckOptions options;
    options.receiveTimeout = 5;
    options.retry.retries = 0;
    // Taken by reference, unlike in the test above, so that adding 60 at the end of each run moves
    // the clock for the next one.
    options.clock = [&now] { return now; };
    std::vector<ExternalCheck> first, second;
    // Store and cache live for one pass only. The second run opens the folder anew and can know
    // just what the first one left on disk. options.cache is set again each time because the
    // object it pointed to is gone.
    for (auto* results : {&first, &second}) {
        std::string error;
        auto store = CrawlStore::open(dir, {"site", "options"}, error);
        ASSERT_TRUE(store) << error;
        StoreExternalCache cache(*store);
        options.cache = &cache;
        *results = checkExternalLinks(urls, options);
        now += 60;
    }
    // One request over both runs: in the second, the kept result is 60 seconds old and stands.
    EXPECT_EQ(requestsFor(server, "/good"), 1);
    EXPECT_EQ(requestsFor(server, "/gone"), 4);  // HEAD and GET, each run
    ASSERT_EQ(second.size(), 3u);
    // The second result for /good was read back from the store, so comparing field by field shows
    // that none is lost or changed there. The mailto link, which the test server never sees, must
    // also come out the same both times.
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(second[i].url, first[i].url);
        EXPECT_EQ(second[i].ok, first[i].ok);
        EXPECT_EQ(second[i].checked, first[i].checked);
        EXPECT_EQ(second[i].status, first[i].status);
        EXPECT_EQ(second[i].method, first[i].method);
        EXPECT_EQ(second[i].error, first[i].error);
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
