// Crawls in one process at once, each on a thread of its own, with its own
// site, its own retrieval choices and its own records: none sees a page, a
// folder listing, a setting or a limit of another, nor another's TLS policy.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "support/workdirs.h"
#include "tests/common/testserver.h"
#include "tests/common/tlstestserver.h"
#include "url/url.h"
#include "store/webdoc.h"
#include "crawl/webscan.h"

namespace {

using testserver::Peer;
using testserver::ScriptedServer;

constexpr int kPages = 40;

// Page n links to the next two and to the first; every page has its site's
// name in its title.
std::string pageBody(const std::string& name, int n) {
    return "<title>" + name + " " + std::to_string(n) + "</title>" + "<a href=p" +
           std::to_string(n + 1) + ".html>a</a>" + "<a href=/p" + std::to_string(n + 2) +
           ".html>b</a>" + "<a href=p0.html>home</a>";
}

// The answer to the target of a request of site name.
std::string answerOf(const std::string& name, const std::string& target) {
    int n = -1;
    if (std::sscanf(target.c_str(), "/p%d.html", &n) != 1 || n < 0 || n >= kPages)
        return "HTTP/1.0 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: 0\r\n\r\n";
    const std::string body = pageBody(name, n);
    return "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

ScriptedServer::Handler siteOf(const std::string& name) {
    return [name](Peer& peer) { peer.send(answerOf(name, peer.target())); };
}

tlstest::TlsHandler tlsSiteOf(const std::string& name) {
    return [name](tlstest::TlsPeer& peer) {
        const std::string& request = peer.request();
        const auto from = request.find(' ') + 1;
        peer.send(answerOf(name, request.substr(from, request.find(' ', from) - from)));
    };
}

// The same site as a folder: page n in folder s<n % 3>, its links relative to
// the page, so that every crawl lists and checks the spelling of several folders.
std::string folderSiteOf(const std::filesystem::path& root, const std::string& name) {
    auto folder = [](int n) { return "s" + std::to_string(n % 3); };
    auto link = [&](int n) { return "../" + folder(n) + "/p" + std::to_string(n) + ".html"; };
    for (int n = 0; n < kPages; ++n) {
        std::filesystem::create_directories(root / folder(n));
        std::ofstream(root / folder(n) / ("p" + std::to_string(n) + ".html"))
            << "<title>" << name << " " << n << "</title><a href=" << link(n + 1)
            << ">a</a><a href=" << link(n + 2) << ">b</a><a href=" << link(0) << ">home</a>";
    }
    return "file://" + root.string() + "/";
}

class HostOnly : public WebScanStrategy {
  public:
    explicit HostOnly(std::string root) : root_(std::move(root)) {}
    bool acceptURL(const URL& url, int32_t depth) override {
        return depth <= 100 && url.getString().rfind(root_, 0) == 0;
    }
    bool progress(WebConnection&, ScanEvent, Message*) override { return true; }

  private:
    std::string root_;
};

// What one crawl's visitor saw: the titles of the pages read.
class Titles : public WebDocumentVisitor {
  public:
    bool visit(WebDocument& document, const char*) override {
        if (document.state == WebDocument::Scanned) titles.insert(document.title.str());
        return true;
    }
    std::set<std::string> titles;
};

// One crawl of a site over http, https or a folder.
struct Crawl {
    enum Kind { Http, Https, Folder };
    Crawl(const std::string& name, int connections, Kind kind = Http,
          const std::filesystem::path& folder = {})
        : name(name) {
        if (kind == Http) {
            server = std::make_unique<ScriptedServer>(siteOf(name), 60);
            root = server->url("/");
        } else if (kind == Https) {
            tlsServer = std::make_unique<tlstest::TlsServer>("expired", tlsSiteOf(name), 60);
            root = tlsServer->url("/");
        } else {
            root = folderSiteOf(folder, name);
        }
        overrides.connections = connections;
        overrides.keepAlive = connections > 1 ? 1 : 0;
        scanner.addDocument(
            WebDocument(URL(root + (kind == Folder ? "s0/" : "") + "p0.html"), 0, ""));
        scanner.addVisitor(SharedRef<WebDocumentVisitor>(titles, false));
    }
    void run() {
        scanner.setRetrievalOverrides(overrides);
        HostOnly strategy(root);
        ok = scanner.scanWeb(strategy);
    }
    std::set<std::string> allTitles() const {
        std::set<std::string> expected;
        for (int n = 0; n < kPages; ++n) expected.insert(name + " " + std::to_string(n));
        return expected;
    }
    std::string name;
    std::unique_ptr<ScriptedServer> server;
    std::unique_ptr<tlstest::TlsServer> tlsServer;
    std::string root;
    RetrievalOverrides overrides;
    WebScanner scanner{nullptr, false, 1};
    Titles* titles = new Titles;
    bool ok = false;
    ~Crawl() { delete titles; }
};

// Runs the crawls at once, one thread each.
void runAtOnce(std::initializer_list<Crawl*> crawls) {
    std::vector<std::thread> threads;
    for (Crawl* crawl : crawls) threads.emplace_back([crawl] { crawl->run(); });
    for (std::thread& thread : threads) thread.join();
}

// A settings folder of the test's own.
class TwoCrawls : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(home);
        setConfigDirectory(home.string());
    }
    void TearDown() override {
        setConfigDirectory("");
        std::filesystem::remove_all(home);
    }
    const std::filesystem::path home =
        std::filesystem::temp_directory_path() / ("two_crawls_" + std::to_string(::getpid()));
};

TEST_F(TwoCrawls, AtOnceOnTwoThreadsEachKeepsItsOwnOutline) {
    // Two over http with different connections, two over folders.
    Crawl first("first", 1);
    Crawl second("second", 4);
    Crawl third("third", 1, Crawl::Folder, home / "third");
    Crawl fourth("fourth", 1, Crawl::Folder, home / "fourth");
    runAtOnce({&first, &second, &third, &fourth});

    for (Crawl* crawl : {&first, &second, &third, &fourth}) {
        SCOPED_TRACE(crawl->name);
        EXPECT_TRUE(crawl->ok);
        EXPECT_EQ(crawl->scanner.getReadCount(), kPages);
        EXPECT_EQ(crawl->titles->titles, crawl->allTitles());
        // Its records are of its own site only, each page once.
        for (const auto& [key, record] : crawl->scanner.getDocuments())
            EXPECT_EQ(std::string(key.str()).rfind(crawl->root, 0), 0u) << key.str();
    }
    EXPECT_EQ(first.scanner.getConnections(), 1);
    EXPECT_EQ(second.scanner.getConnections(), 4);
}

// --insecure is one crawl's choice: at the same time, over a server whose
// certificate has run out, the insecure crawl reads every page while the
// other one's first page fails its certificate check.
TEST_F(TwoCrawls, OneInsecureAndOneCheckingAtOnce) {
    ASSERT_TRUE(tlstest::Certificates::get().ok());
    Crawl insecure("insecure", 1, Crawl::Https);
    insecure.overrides.insecure = true;
    Crawl checking("checking", 1, Crawl::Https);
    runAtOnce({&insecure, &checking});

    EXPECT_EQ(insecure.scanner.getReadCount(), kPages);
    EXPECT_EQ(insecure.titles->titles, insecure.allTitles());
    ASSERT_TRUE(insecure.scanner.getLimits().tls);
    EXPECT_FALSE(insecure.scanner.getLimits().tls->verify);

    EXPECT_TRUE(checking.titles->titles.empty());
    const WebDocument& start = checking.scanner.getDocument(URL(checking.root + "p0.html"));
    EXPECT_EQ(start.state, WebDocument::Failed);
    EXPECT_NE(start.errorText.get().find("Certificate verify failed"), std::string::npos)
        << start.errorText.get();
    ASSERT_TRUE(checking.scanner.getLimits().tls);
    EXPECT_TRUE(checking.scanner.getLimits().tls->verify);
}

}  // namespace
