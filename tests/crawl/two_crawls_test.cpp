// Two crawls in one process at once, each on a thread of its own, with its
// own site, its own retrieval choices and its own records: neither sees a
// page, a setting or a limit of the other.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "support/workdirs.h"
#include "tests/common/testserver.h"
#include "url/url.h"
#include "store/webdoc.h"
#include "crawl/webscan.h"

namespace {

using testserver::Peer;
using testserver::ScriptedServer;

constexpr int kPages = 40;

// Page n links to the next two and to the first; every page has its site's
// name in its title.
ScriptedServer::Handler siteOf(const std::string& name) {
    return [name](Peer& peer) {
        const std::string target = peer.target();
        int n = -1;
        if (std::sscanf(target.c_str(), "/p%d.html", &n) != 1 || n < 0 || n >= kPages) {
            peer.send(
                "HTTP/1.0 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        const std::string body = "<title>" + name + " " + std::to_string(n) + "</title>" +
                                 "<a href=p" + std::to_string(n + 1) + ".html>a</a>" +
                                 "<a href=/p" + std::to_string(n + 2) + ".html>b</a>" +
                                 "<a href=p0.html>home</a>";
        peer.send("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\n\r\n" + body);
    };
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

struct Crawl {
    explicit Crawl(const std::string& name, int connections)
        : name(name), server(siteOf(name), 60), root(server.url("/")) {
        scanner.setRetrievalOverrides({connections, connections > 1 ? 1 : 0});
        scanner.addDocument(WebDocument(URL(root + "p0.html"), 0, ""));
        scanner.addVisitor(SharedRef<WebDocumentVisitor>(titles, false));
    }
    void run() {
        HostOnly strategy(root);
        ok = scanner.scanWeb(strategy);
    }
    std::string name;
    ScriptedServer server;
    std::string root;
    WebScanner scanner{nullptr, false, 1};
    Titles* titles = new Titles;
    bool ok = false;
    ~Crawl() { delete titles; }
};

TEST(TwoCrawls, AtOnceOnTwoThreadsEachKeepsItsOwnOutline) {
    const auto home =
        std::filesystem::temp_directory_path() / ("two_crawls_" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    setConfigDirectory(home.string());
    {
        Crawl first("first", 1);
        Crawl second("second", 4);
        std::thread a([&] { first.run(); });
        std::thread b([&] { second.run(); });
        a.join();
        b.join();

        for (Crawl* crawl : {&first, &second}) {
            SCOPED_TRACE(crawl->name);
            EXPECT_TRUE(crawl->ok);
            EXPECT_EQ(crawl->scanner.getReadCount(), kPages);
            std::set<std::string> expected;
            for (int n = 0; n < kPages; ++n) expected.insert(crawl->name + " " + std::to_string(n));
            EXPECT_EQ(crawl->titles->titles, expected);
            // Its records are of its own site only, each page once.
            for (const auto& [key, record] : crawl->scanner.getDocuments())
                EXPECT_EQ(std::string(key.str()).rfind(crawl->root, 0), 0u) << key.str();
        }
        EXPECT_EQ(first.scanner.getConnections(), 1);
        EXPECT_EQ(second.scanner.getConnections(), 4);
    }
    setConfigDirectory("");
    std::filesystem::remove_all(home);
}

}  // namespace
