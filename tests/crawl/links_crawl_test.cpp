// A small site over HTTP on 127.0.0.1 whose links are the kinds browsers
// fetch beyond a and img: a late base, srcset, video, meta refresh, a quoted
// source, a Windows-1252 page and style sheets that link images and each
// other. The server's log must hold what a browser would fetch, and nothing
// else, with one connection and with pages read ahead on several.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/workdirs.h"
#include "tests/common/testserver.h"
#include "fetch/fetchahead.h"
#include "url/url.h"
#include "http/webconn.h"
#include "store/webdoc.h"
#include "crawl/webscan.h"

namespace {

using testserver::Peer;
using testserver::ScriptedServer;

struct Served {
    std::string type;
    std::string body;
};

// Built on the first call and only read afterwards, so handlers on several connections can share
// it without a lock.
const std::map<std::string, Served>& site() {
    static const std::map<std::string, Served> pages = {
        {"/index.html",
         {"text/html; charset=ISO-8859-1",
          "<html><head><title>Home</title>\n"
          "<link rel=stylesheet href=\"site.css\">\n"
          "<link rel=preconnect href=\"/origin-only/\">\n"
          "<meta http-equiv=refresh content=\"30; URL='next.html'\">\n"
          "<base href=\"/s/\">\n"
          "</head><body>\n"
          "<img src=a.png srcset=\"a-2x.png 2x, a-3x.png 3x\">\n"
          "<a href=\"caf\xE9.html\">caf\xE9</a>\n"
          "<blockquote cite=\"quoted.html\">words</blockquote>\n"
          "<video src=v.mp4 poster=p.jpg><track src=t.vtt></video>\n"
          "</body></html>"}},
        {"/s/site.css",
         {"text/css",
          "@import \"more.css\";\n/* url(commented.png) */\n"
          "body { background: url(bg.png) }\n"
          ".q::after { content: \"url(string.png)\" }\n"}},
        {"/s/more.css", {"text/css", ".x { background-image: url('../img/m.gif') }"}},
        {"/s/next.html", {"text/html", "<title>Next</title><a href=/s/index2.html>on</a>"}},
        {"/s/index2.html", {"text/html", "<title>Two</title>"}},
        {"/s/quoted.html", {"text/html", "<title>Q</title><a href=never.html>never</a>"}},
    };
    return pages;
}

void serve(Peer& peer) {
    const std::string target = peer.target();
    // The accented page is matched by "caf" alone, so that the server answers however the rest of
    // the name is escaped; the test checks the escaping from the log.
    const auto page =
        site().find(target.find("caf") != std::string::npos ? "/s/next.html" : target);
    if (page == site().end()) {
        // Media files need no entry in the table: a target that names neither a page nor a style
        // sheet gets a three-byte image. So /s/v.mp4 is answered with 200, while /s/never.html
        // would get 404.
        const bool media =
            target.find(".htm") == std::string::npos && target.find(".css") == std::string::npos;
        if (media) {
            peer.send("HTTP/1.0 200 OK\r\nContent-Type: image/png\r\nContent-Length: 3\r\n\r\nPNG");
        } else {
            peer.send(
                "HTTP/1.0 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: 0\r\n\r\n");
        }
        return;
    }
    // The length is counted in bytes, and the accented letter in the start page is a single byte.
    peer.send("HTTP/1.0 200 OK\r\nContent-Type: " + page->second.type + "\r\nContent-Length: " +
              std::to_string(page->second.body.size()) + "\r\n\r\n" + page->second.body);
}

class HostOnly : public WebScanStrategy {
  public:
    explicit HostOnly(std::string root) : root_(std::move(root)) {}
    bool acceptURL(const URL& url, int32_t depth) override {
        // Only URLs that start with the server's root are taken, so no request leaves the test's
        // own server.
        return depth <= 10 && url.getString().rfind(root_, 0) == 0;
    }
    bool progress(WebConnection&, ScanEvent, Message*) override { return true; }

  private:
    std::string root_;
};

class LinksCrawl : public testing::TestWithParam<int> {
  protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time apart. Cases within one
        // process can share the name, as TearDown removes the folder after each.
        home =
            std::filesystem::temp_directory_path() / ("links_crawl_" + std::to_string(::getpid()));
        std::filesystem::create_directories(home);
        setConfigDirectory(home.string());
    }
    void TearDown() override {
        setConfigDirectory("");
        std::filesystem::remove_all(home);
    }
    std::filesystem::path home;
};

TEST_P(LinksCrawl, FetchesWhatABrowserFetches) {
    ScriptedServer server(serve, 30);
    const std::string root = server.url("/");
    RetrievalOverrides overrides;
    overrides.connections = GetParam();

    WebScanner scanner(nullptr, false, 1);
    scanner.setRetrievalOverrides(overrides);
    scanner.addDocument(WebDocument(URL(root + "index.html"), 0, ""));
    HostOnly strategy(root);
    ASSERT_TRUE(scanner.scanWeb(strategy));

    // The page's e-acute is the UTF-8 of the character, however the URL
    // writes that: never the page's own byte.
    const std::string cafe = URL(URL(root + "s/"), "caf\xC3\xA9.html").getPath();
    // A multiset and not a set, so that a target requested twice fails the comparison.
    std::multiset<std::string> requested;
    for (const std::string& line : server.requestLines()) {
        // The target lies between the first and the last space. In "GET /s/a.png HTTP/1.0" these
        // are at 3 and 12, which gives the 8 characters from position 4.
        const std::size_t a = line.find(' '), b = line.rfind(' ');
        requested.insert(line.substr(a + 1, b - a - 1));
        // The page's own byte must not go out either raw or escaped, and fragments stay with the
        // client.
        EXPECT_EQ(line.find('\xE9'), std::string::npos) << line;
        EXPECT_EQ(line.find("%E9"), std::string::npos) << line;
        EXPECT_EQ(line.find('#'), std::string::npos) << line;
    }
    // Four names are missing on purpose: /origin-only/, as a preconnect names an origin and no
    // file; commented.png and string.png, which stand in a CSS comment and a quoted string; and
    // never.html, linked only from the quoted page.
    const std::multiset<std::string> expected = {
        "/index.html",
        // The base stated after the style sheet and the refresh applies to them too.
        "/s/site.css",
        "/s/next.html",
        "/s/a.png",
        "/s/a-2x.png",
        "/s/a-3x.png",
        cafe,
        "/s/quoted.html",
        "/s/v.mp4",
        "/s/p.jpg",
        "/s/t.vtt",
        // The style sheets' links, resolved against each sheet.
        "/s/more.css",
        "/s/bg.png",
        "/img/m.gif",
        "/s/index2.html",
    };
    EXPECT_EQ(requested, expected);

    // The quoted page was checked, never read for links.
    const WebDocument& quoted = scanner.getDocument(URL(root + "s/quoted.html"));
    EXPECT_EQ(quoted.state, WebDocument::Scanned);
    EXPECT_TRUE(quoted.checkOnly);
    // The served body does hold a link, so an empty list shows that it was not searched.
    EXPECT_TRUE(quoted.links.empty());
    EXPECT_FALSE(quoted.parsed);

    // Links keep their tag and attribute for the report.
    const WebDocument& home = scanner.getDocument(URL(root + "index.html"));
    std::vector<std::string> places;
    // The order is that of the markup, and the srcset gives one link for each candidate.
    for (const WebLink& link : home.links)
        places.push_back(std::string(link.tag) + " " + link.attribute + " " + link.url.getPath());
    EXPECT_EQ(places, (std::vector<std::string>{
                          "link href /s/site.css",
                          "meta content /s/next.html",
                          "img src /s/a.png",
                          "img srcset /s/a-2x.png",
                          "img srcset /s/a-3x.png",
                          "a href " + cafe,
                          "blockquote cite /s/quoted.html",
                          "video src /s/v.mp4",
                          "video poster /s/p.jpg",
                          "track src /s/t.vtt",
                      }));
    // The page declares ISO-8859-1, a label that browsers read as Windows-1252.
    EXPECT_EQ(home.encoding, TextEncoding::Windows1252);

    const WebDocument& sheet = scanner.getDocument(URL(root + "s/site.css"));
    std::vector<std::string> sheetLinks;
    for (const WebLink& link : sheet.links)
        sheetLinks.push_back(std::string(link.tag) + " " + link.url.getPath() + " " +
                             std::to_string(link.line));
    EXPECT_EQ(sheetLinks, (std::vector<std::string>{"@import /s/more.css 1", "url /s/bg.png 3"}));
    // The start page has depth 0 and site.css depth 1, so its image has 2. more.css is also at 2,
    // which puts its image at 3.
    EXPECT_EQ(scanner.getDocument(URL(root + "s/bg.png")).depth, 2);
    EXPECT_EQ(scanner.getDocument(URL(root + "img/m.gif")).depth, 3);
}

// The same expectations hold for one connection and for three, so reading ahead may change the
// order of the requests but not which ones are made.
INSTANTIATE_TEST_SUITE_P(Connections, LinksCrawl, testing::Values(1, 3));

}  // namespace
