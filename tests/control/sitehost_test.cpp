// A crawl looks up the site's own short host once, when it starts, and none
// of the short hosts its pages link to outside the site.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "control/arbormappage.h"
#include "control/scanflags.h"
#include "platform/fakes.h"
#include "support/workdirs.h"
#include "tests/common/testserver.h"
#include "url/hostcache.h"
#include "crawl/webscan.h"

namespace {

namespace fs = std::filesystem;
namespace item = platform::item;

// Stands in for the process's host resolver. Each question is logged in order, repeats included,
// so a test can compare the whole list; a host that is not in names gets no answer, as an unknown
// host would.
class CountingResolver : public HostResolver {
  public:
    std::map<std::string, std::string> names;
    std::vector<std::string> asked;
    std::optional<std::string> resolveName(std::string_view host) override {
        // Logged before the search, so a lookup that fails counts as much as one that succeeds.
        asked.emplace_back(host);
        auto it = names.find(std::string(host));
        if (it == names.end()) return std::nullopt;
        return it->second;
    }
    std::optional<std::string> resolveAddress(std::uint32_t) override {
        // The marker can never equal a host the test expects, so a single reverse lookup breaks
        // the comparison of asked.
        asked.emplace_back("(address)");
        return std::nullopt;
    }
};

TEST(SiteHost, OnlyTheSitesOwnShortHostIsLookedUp) {
    const fs::path root =
        fs::temp_directory_path() / ("arbormap-sitehost-" + std::to_string(::getpid()));
    // A process id can be reused, so a folder left by an earlier run is cleared first.
    fs::remove_all(root);
    fs::create_directories(root / "cache");
    fs::create_directories(root / "out");
    std::ofstream(root / "page.gif") << "GIF89a";
    std::ofstream(root / "folder.gif") << "GIF89a";
    setCacheDirectory((root / "cache").string());
    // A name still cached from another test would be answered without asking the resolver, and the
    // count would be wrong.
    clearHostCache();
    CountingResolver resolver;
    setHostResolver(&resolver);

    // The site is reached by a short name; the resolver's official name for
    // it is the loopback address, so the crawl can connect to it.
    int port = 0;
    // Takes the port by reference because the server picks it later: the bodies are built per
    // request, after port has been set. links(0) names intranet0 to intranet39 and links(40) names
    // intranet40 to intranet79, so no off-site host repeats.
    auto links = [&port](int first) {
        std::string body = "<html><body>";
        for (int i = first; i < first + 40; ++i)
            body += "<a href=\"http://intranet" + std::to_string(i) + "/x.html\">x</a>";
        body += "<a href=\"http://localsite:" + std::to_string(port) + "/b.html\">b</a>";
        return body + "</body></html>";
    };
    testserver::ScriptedServer server(
        [&](testserver::Peer& peer) {
            const std::string target = peer.target();
            std::string body = target == "/"         ? links(0) + "<a href=\"a.html\">a</a>"
                               : target == "/a.html" ? links(40)
                               : target == "/b.html" ? std::string("<html>b</html>")
                                                     : std::string();
            peer.send(body.empty() ? std::string("HTTP/1.0 404 Not Found\r\n\r\n")
                                   : "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n"
                                     "Content-Length: " +
                                         std::to_string(body.size()) + "\r\n\r\n" + body);
        },
        30);
    port = server.port();
    resolver.names["localsite"] = "127.0.0.1";

    platform::FakePageWindow page;
    platform::FakeMessagePump pump;
    platform::FakeDdeClient dde;
    CArbormapCtrl control;
    dde.answer = (root / "doc.html").string();
    page.setText(item::SiteUrl, "http://localsite:" + std::to_string(port) + "/");
    page.setText(item::OutlineFile, (root / "out/outline.html").string());
    page.setText(item::PageImage, (root / "page.gif").string());
    page.setText(item::FolderImage, (root / "folder.gif").string());
    setCancelRequested(false);
    CArbormapPropPage job(page, pump, dde, control);
    job.OnStartScanning();

    EXPECT_EQ(job.lastResult(), ScanJobResult::Done);
    // One question in all, though the name stands in the start address and in a link on both
    // pages.
    EXPECT_EQ(resolver.asked, std::vector<std::string>{"localsite"});
    // The root page lists b.html before a.html, and the requests keep that order. The second link
    // to b.html, on a.html, causes no second request.
    EXPECT_EQ(server.requestLines(),
              (std::vector<std::string>{"GET / HTTP/1.0", "GET /b.html HTTP/1.0",
                                        "GET /a.html HTTP/1.0"}));
    ASSERT_NE(job.lastScanner(), nullptr);
    WebDocumentCollection& documents = *job.lastScanner();
    // Records are filed under the address the resolver gave, so the same page is not found under
    // the name as written.
    const std::string site = "http://127.0.0.1:" + std::to_string(port);
    EXPECT_TRUE(documents.findDocument(site + "/b.html")) << "the site's own name, canonical";
    EXPECT_FALSE(documents.findDocument("http://localsite:" + std::to_string(port) + "/b.html"));
    for (const char* offSite : {"http://intranet0/x.html", "http://intranet79/x.html"})
        EXPECT_TRUE(documents.findDocument(offSite)) << offSite << ": kept as written";
    // Refused outright, the 80 off-site links are never queued: each record is light.
    auto* memory = dynamic_cast<RAMCacheWebDocumentCollection*>(&job.lastScanner()->records());
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(memory->lightCount(), 80u);
    // The 80 off-site links plus the three pages read: /, /a.html and /b.html.
    EXPECT_EQ(documents.documentCount(), 83);

    // The resolver is a local object, so it must be unregistered before it is destroyed.
    setHostResolver(nullptr);
    clearHostCache();
    setCacheDirectory("/proc/arbormap-no-such-dir");
    fs::remove_all(root);
}

}  // namespace
