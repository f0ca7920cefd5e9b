// The host-name cache: canonical names for the short hosts the crawl uses, a
// parse that never looks a name up, the cache file and the resolver seam.
// Every test uses a fake resolver and its own cache directory.
#include "url/hostcache.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <vector>

#include "support/workdirs.h"
#include "support/trace.h"
#include "url/url.h"

namespace {

class FakeResolver : public HostResolver {
  public:
    std::map<std::string, std::string> names;
    std::map<std::uint32_t, std::string> addresses;
    std::vector<std::string> nameQueries;
    std::vector<std::uint32_t> addressQueries;

    std::optional<std::string> resolveName(std::string_view host) override {
        nameQueries.emplace_back(host);
        auto it = names.find(std::string(host));
        if (it == names.end()) return std::nullopt;
        return it->second;
    }
    std::optional<std::string> resolveAddress(std::uint32_t address) override {
        addressQueries.push_back(address);
        auto it = addresses.find(address);
        if (it == addresses.end()) return std::nullopt;
        return it->second;
    }
};

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

class HostCacheTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/arbormap-hostcache-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        setCacheDirectory(dir);
        setHostResolver(&resolver);
        clearHostCache();
    }
    void TearDown() override {
        trace::reset();
        clearHostCache();
        setHostResolver(nullptr);
        std::filesystem::remove_all(dir);
        // Whatever is saved at process end must not land anywhere real.
        setCacheDirectory("/proc/arbormap-no-such-dir");
    }

    // Trace lines of level "l" for weblib/url, written to standard error.
    static std::string traced(const std::function<void()>& action) {
        trace::setLevels("url", "weblib", "l");
        trace::setOutputs(trace::Stderr);
        ::testing::internal::CaptureStderr();
        action();
        std::string output = ::testing::internal::GetCapturedStderr();
        trace::reset();
        return output;
    }

    std::string dir;
    FakeResolver resolver;
};

TEST_F(HostCacheTest, LearnedShortHostTakesTheOfficialName) {
    resolver.names["intranet"] = "Intranet.Corp.Example";
    EXPECT_EQ(learnHostName("intranet"), "Intranet.Corp.Example");
    URL url("http://INTRANET/x");
    EXPECT_EQ(url.getHost(), "Intranet.Corp.Example");
    EXPECT_EQ(url.getString(), "http://Intranet.Corp.Example/x");
    EXPECT_EQ(resolver.nameQueries, std::vector<std::string>{"intranet"});
    EXPECT_EQ(hostCache().at("intranet"), "Intranet.Corp.Example");
    EXPECT_EQ(hostCache().at("intranet.corp.example"), "Intranet.Corp.Example");

    // Known now: no second look-up, and the two spellings give one URL.
    EXPECT_EQ(URL("http://intranet/x"), url);
    EXPECT_EQ(learnHostName("Intranet"), "Intranet.Corp.Example");
    EXPECT_EQ(resolver.nameQueries.size(), 1u);
}

// A page may link any number of short names; parsing them asks nobody and
// adds nothing to the cache. Names already known are still taken.
TEST_F(HostCacheTest, ParsingShortHostsNeverLooksThemUp) {
    resolver.names["intranet"] = "intranet.corp.example";
    learnHostName("intranet");
    resolver.nameQueries.clear();
    const URL page("http://intranet/index.html");
    for (int i = 0; i < 1000; ++i) {
        const std::string host = "server" + std::to_string(i);
        const URL link(page, "http://" + host + "/x");
        ASSERT_EQ(link.getHost(), host);
        ASSERT_EQ(URL(link, "y").getString(), "http://" + host + "/y");
    }
    EXPECT_EQ(URL(page, "http://INTRANET/a").getString(), "http://intranet.corp.example/a");
    EXPECT_EQ(URL(page, "//intranet:81/b").getString(), "http://intranet.corp.example:81/b");
    EXPECT_TRUE(resolver.nameQueries.empty());
    EXPECT_TRUE(resolver.addressQueries.empty());
    EXPECT_EQ(hostCache().size(), 2u);

    std::string output = traced([] { EXPECT_EQ(URL("http://Zork/").getHost(), "zork"); });
    EXPECT_NE(output.find("Using given hostname zork\n"), std::string::npos) << output;
    EXPECT_EQ(output.find("Looking up"), std::string::npos) << output;
}

TEST_F(HostCacheTest, OnlyShortNamesAreLearned) {
    for (const char* host : {"a.b", "127.0.0.1", "[::1]", "[fe80::1]", ""})
        EXPECT_EQ(learnHostName(host), host);
    EXPECT_TRUE(resolver.nameQueries.empty());
    EXPECT_TRUE(resolver.addressQueries.empty());
    EXPECT_TRUE(hostCache().empty());

    resolver.names["site"] = "site.corp.example";
    for (const char* text : {"file:///srv/site/", "ftp://site/", "http://site.corp.example/",
                             "not a url", "http://[::1]:8080/"})
        learnSiteHost(text);
    EXPECT_TRUE(resolver.nameQueries.empty());
    learnSiteHost("HTTPS://Site:8443/start.html");
    EXPECT_EQ(resolver.nameQueries, std::vector<std::string>{"site"});
    EXPECT_EQ(URL("https://site:8443/").getString(), "https://site.corp.example:8443/");
}

// A parse made ahead of the crawl stands for the crawl's own only while the
// cache's contents stay as they were: every change moves the count, a parse
// (which only reads the cache) and a name already known move nothing.
TEST_F(HostCacheTest, ChangesAreCounted) {
    resolver.names["intranet"] = "intranet.corp.example";
    (void)URL("http://a.b/");  // reads the (missing) file
    const std::uint64_t before = hostCacheChanges();
    EXPECT_EQ(URL("http://intranet/").getHost(), "intranet");
    (void)URL("http://[::1]/x");
    EXPECT_EQ(hostCacheChanges(), before);
    learnHostName("intranet");
    const std::uint64_t learned = hostCacheChanges();
    EXPECT_NE(learned, before);
    EXPECT_EQ(URL("http://intranet/").getHost(), "intranet.corp.example");
    learnHostName("intranet");
    learnHostName("a.b");
    EXPECT_EQ(hostCacheChanges(), learned);
    learnHostName("unknown");  // kept as its own name: a change too
    EXPECT_NE(hostCacheChanges(), learned);
    const std::uint64_t kept = hostCacheChanges();
    clearHostCache();
    EXPECT_NE(hostCacheChanges(), kept);
    EXPECT_EQ(resolver.nameQueries, (std::vector<std::string>{"intranet", "unknown"}));
}

TEST_F(HostCacheTest, HostsWithADotAreUsedAsGiven) {
    std::string output = traced([] { EXPECT_EQ(URL("http://a.b/").getHost(), "a.b"); });
    EXPECT_NE(output.find("Using given hostname a.b\n"), std::string::npos) << output;
    EXPECT_TRUE(resolver.nameQueries.empty());
    EXPECT_TRUE(hostCache().empty());
}

TEST_F(HostCacheTest, UnknownShortHostIsCachedAsItselfAndFoundLater) {
    std::string first = traced([] { EXPECT_EQ(learnHostName("zork"), "zork"); });
    EXPECT_NE(first.find("Looking up hostname zork\n"), std::string::npos) << first;
    EXPECT_EQ(hostCache().at("zork"), "zork");

    std::string second = traced([] { EXPECT_EQ(URL("http://zork/y").getHost(), "zork"); });
    EXPECT_NE(second.find("Found hostname zork in the cache as zork\n"), std::string::npos)
        << second;
    EXPECT_EQ(second.find("Looking up"), std::string::npos) << second;
    EXPECT_EQ(learnHostName("zork"), "zork");
    EXPECT_EQ(resolver.nameQueries.size(), 1u);
}

TEST_F(HostCacheTest, NumericHostIsLookedUpInReverse) {
    resolver.addresses[htonl(0x7f000001)] = "loopback.example";
    EXPECT_EQ(learnHostName("2130706433"), "loopback.example");
    EXPECT_EQ(URL("http://2130706433:8080/").getHost(), "loopback.example");
    EXPECT_EQ(resolver.addressQueries, std::vector<std::uint32_t>{htonl(0x7f000001)});
    EXPECT_TRUE(resolver.nameQueries.empty());
}

TEST_F(HostCacheTest, FileFormatRoundTrip) {
    HostCacheMap cache;
    cache["zeta"] = "zeta.example";
    cache["Alpha"] = "alpha{1}\\x";
    cache["beta"] = "beta";
    std::ostringstream out;
    writeHostCache(out, cache);
    EXPECT_EQ(out.str(),
              "KXPStream 1 3 \n"
              "{Alpha} {alpha\\{1\\}\\\\x} \n"
              "{beta} {beta} \n"
              "{zeta} {zeta.example} \n");

    std::istringstream in(out.str());
    HostCacheMap back;
    readHostCache(in, back);
    EXPECT_EQ(back, cache);
}

TEST_F(HostCacheTest, BadOrCutFilesGiveWhatIsSound) {
    struct {
        const char* content;
        std::map<std::string, std::string> expected;
    } cases[] = {
        {"", {}},
        {"NotAStream 1 1 \n{a} {b} \n", {}},
        {"KXPStream 1 x \n{a} {b} \n", {}},
        {"KXPStream 1 2 \n{a} {b} \n", {{"a", "b"}}},
        {"KXPStream 1 2 \n{a} {b} \n{c} {d", {{"a", "b"}}},
        {"KXPStream 1 1 \n{a} {b} \n{c} {d} \n", {{"a", "b"}}},
        {"KXPStream 1 2 \n{a} {b} \n{A} {c} \n", {{"a", "c"}}},
    };
    for (const auto& c : cases) {
        std::istringstream in(c.content);
        HostCacheMap cache;
        readHostCache(in, cache);
        std::map<std::string, std::string> plain(cache.begin(), cache.end());
        EXPECT_EQ(plain, c.expected) << c.content;
    }
}

TEST_F(HostCacheTest, LoadedLazilyFromTheFileAndAnsweredFromIt) {
    writeFile(dir + "/urlcache.log", "KXPStream 1 1 \n{Intranet} {intranet.corp.example} \n");
    EXPECT_EQ(hostCacheFilePath(), dir + "/urlcache.log");
    EXPECT_TRUE(hostCache().empty());
    std::string output =
        traced([] { EXPECT_EQ(URL("http://intranet/").getHost(), "intranet.corp.example"); });
    EXPECT_NE(output.find("Found hostname intranet in the cache as intranet.corp.example\n"),
              std::string::npos)
        << output;
    EXPECT_TRUE(resolver.nameQueries.empty());
}

// Read once per process: an empty cache does not send every parse to the disk.
TEST_F(HostCacheTest, MissingFileIsTriedOncePerProcess) {
    URL first("http://site.example/");
    EXPECT_TRUE(hostCache().empty());
    writeFile(dir + "/urlcache.log", "KXPStream 1 1 \n{srv} {srv.example} \n");
    EXPECT_EQ(URL("http://srv/").getHost(), "srv");
    EXPECT_EQ(learnHostName("srv"), "srv");
    EXPECT_EQ(resolver.nameQueries, std::vector<std::string>{"srv"});

    // Starting over (a new process) reads the file that is there now.
    clearHostCache();
    EXPECT_EQ(URL("http://srv/").getHost(), "srv.example");
}

TEST_F(HostCacheTest, SaveWritesEntriesAndSecondRunUsesThem) {
    resolver.names["intranet"] = "intranet.corp.example";
    learnHostName("intranet");
    learnHostName("zork");
    URL("http://other/");
    ASSERT_TRUE(saveHostCache());
    EXPECT_EQ(readFile(dir + "/urlcache.log"),
              "KXPStream 1 3 \n"
              "{intranet} {intranet.corp.example} \n"
              "{intranet.corp.example} {intranet.corp.example} \n"
              "{zork} {zork} \n");
    EXPECT_FALSE(std::filesystem::exists(dir + "/urlcache.log.tmp"));

    // A later run: empty cache, no name service answers, the file does.
    clearHostCache();
    resolver.names.clear();
    EXPECT_EQ(URL("http://intranet/a").getHost(), "intranet.corp.example");
    EXPECT_EQ(learnHostName("zork"), "zork");
    EXPECT_EQ(resolver.nameQueries.size(), 2u);
}

TEST_F(HostCacheTest, SaveCreatesTheCacheDirectory) {
    setCacheDirectory(dir + "/new/cache");
    learnHostName("zork");
    ASSERT_TRUE(saveHostCache());
    EXPECT_TRUE(std::filesystem::exists(dir + "/new/cache/urlcache.log"));
}

TEST_F(HostCacheTest, UnwritableDirectoryIsSkipped) {
    writeFile(dir + "/plainfile", "x");
    setCacheDirectory(dir + "/plainfile/sub");
    learnHostName("zork");
    EXPECT_FALSE(saveHostCache());
}

TEST_F(HostCacheTest, SavedWhenTheProcessEnds) {
    std::string path = dir + "/urlcache.log";
    EXPECT_EXIT(
        {
            clearHostCache();
            learnHostName("endofrun");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_NE(readFile(path).find("{endofrun} {endofrun} \n"), std::string::npos);

    // Nothing learned, nothing written.
    std::filesystem::remove(path);
    EXPECT_EXIT(
        {
            clearHostCache();
            URL("http://site.example/");
            URL("http://unlearned/");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(HostCacheTest, SystemResolverIsTheDefault) {
    setHostResolver(nullptr);
    EXPECT_EQ(&hostResolver(), &systemHostResolver());
    setHostResolver(&resolver);
    EXPECT_EQ(&hostResolver(), &resolver);
}

TEST(HostNameLessTest, IgnoresLetterCase) {
    HostNameLess less;
    EXPECT_FALSE(less("Intranet", "intranet"));
    EXPECT_FALSE(less("intranet", "INTRANET"));
    EXPECT_TRUE(less("alpha", "Beta"));
    EXPECT_TRUE(less("a", "ab"));
}

}  // namespace
