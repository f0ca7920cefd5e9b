// A whole crawl of the fixture site over file: URLs, with real file
// connections and the scanner's own parser.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/workdirs.h"
#include "support/message.h"
#include "url/url.h"
#include "http/webconn.h"
#include "store/webdoc.h"
#include "crawl/webscan.h"

namespace {

// Both strings are set up before main runs, in the order they are defined, so siteDir must stay
// above root. The trailing slash on root matters twice: full() appends names directly to it, and
// acceptURL uses it as a prefix.
const std::string siteDir = std::string(ARBORMAP_SOURCE_DIR) + "/tests/fixtures/site20";
const std::string root = "file://" + siteDir + "/";

// A site-relative name as the crawler prints it; absolute texts stay.
std::string full(const std::string& name) {
    // A colon anywhere marks the text as absolute, which covers the mailto and ftp constants, so a
    // site-relative name must not contain one. Both branches pass through URL, which gives the
    // expected text the same form as the URLs the scanner stores.
    if (name.find(':') != std::string::npos) return URL(name).getString();
    return URL(root + name).getString();
}

// Keeps the crawl inside the fixture folder, like the control's strategy,
// and records what it was told.
class SiteStrategy : public WebScanStrategy {
  public:
    bool acceptURL(const URL& url, int32_t depth) override {
        // rfind with start position 0 can only match at the beginning, so this is a prefix test.
        // Because root ends in a slash, a sibling folder such as site20b would not pass. The
        // deepest expected record is at depth 4, so the limit of 10 does not shape this crawl.
        return depth <= 10 && url.getString().rfind(root, 0) == 0;
    }
    bool progress(WebConnection& connection, ScanEvent event, Message*) override {
        // One entry is added per attempt, not per document, so a page that is retried shows up
        // several times. ConnectFailed is the report of giving up, which is why failed holds
        // hours.html once while connecting holds it three times.
        if (event == Connecting) connecting.push_back(connection.getURL().getString());
        if (event == ConnectFailed) failed.push_back(connection.getURL().getString());
        return true;
    }
    std::vector<std::string> connecting;
    std::vector<std::string> failed;
};

class CountingVisitor : public WebDocumentVisitor {
  public:
    // The map belongs to the test and is only referenced here, so the counts can be read directly
    // without going through the visitor, whose lifetime the scanner controls.
    explicit CountingVisitor(std::map<std::string, int>& visits) : visits(visits) {}
    bool visit(WebDocument& document, const char* bodyText) override {
        ++visits[document.url.getString()];
        // bodyText is null when the document was not read into memory as a whole, so this counts
        // the documents whose full text was handed over.
        if (bodyText) ++bodies;
        return true;
    }
    std::map<std::string, int>& visits;
    int bodies = 0;
};

// One row of the expected outcome. Names are relative to the site folder, or absolute for mailto
// and ftp, and full() turns them into URL texts before anything is compared.
struct Expected {
    std::string name;
    int32_t state;
    int32_t depth;
    std::string referrer;  // name of the referring page; "-" for none
    std::string title;
    std::vector<std::string> links;  // names, in document order
    // Left empty, the redirect is not compared at all. A redirect target that was stored by
    // following the redirect carries its own URL here, as the products/ row does.
    std::string redirect = {};
};

constexpr int32_t S = WebDocument::Scanned;
constexpr int32_t R = WebDocument::Redirected;
constexpr int32_t F = WebDocument::Failed;
constexpr int32_t U = WebDocument::Unscanned;

const std::string mailto = "mailto:shop@lakeside-tools.example";
const std::string ftp = "ftp://ftp.lakeside-tools.example/pub/catalog.pdf";

// Every record the crawl leaves, derived by hand from the fixture's pages.
const std::vector<Expected>& expectedRecords() {
    // Built once, on the first call, so the returned reference stays valid. Row order is not
    // checked; records are looked up by name. Note the two folder redirects: products is met
    // before products/ is known, so both rows share depth 1 and the referrer index.html, while
    // news is met at depth 2 when news/ is already a record of depth 1, so only the redirect
    // itself is new.
    static const std::vector<Expected> records = {
        {"index.html",
         S,
         0,
         "-",
         "Lakeside Tools",
         {"style.css", "images/logo.gif", "about.html", "news/", "products", "services/",
          "contact.html"}},
        {"style.css", S, 1, "index.html", "", {}},
        {"images/logo.gif", S, 1, "index.html", "", {}},
        {"about.html",
         S,
         1,
         "index.html",
         "About us",
         {"style.css", "team.html", "history.html", "news", "index.html"}},
        {"news/",
         S,
         1,
         "index.html",
         "News",
         {"style.css", "news/2024.html", "news/2023.html", "index.html"}},
        {"products", R, 1, "index.html", "", {}, "products/"},
        {"products/",
         S,
         1,
         "index.html",
         "Products",
         {"style.css", "products/hand-tools.html", "products/garden.html", "products/power/",
          "index.html"},
         "products/"},
        {"services/",
         S,
         1,
         "index.html",
         "Services",
         {"style.css", "services/repairs.html", "services/rental.html", "index.html"}},
        {"contact.html",
         S,
         1,
         "index.html",
         "Contact",
         {"style.css", mailto, "map.html", "hours.html", "index.html"}},
        {"team.html",
         S,
         2,
         "about.html",
         "Our team",
         {"style.css", "images/team.jpg", "about.html"}},
        {"history.html",
         S,
         2,
         "about.html",
         "Our history",
         {"style.css", "news/2023.html", "index.html"}},
        {"news", R, 2, "about.html", "", {}, "news/"},
        {"news/2024.html",
         S,
         2,
         "news/",
         "News 2024",
         {"style.css", "news/archive/", "index.html"}},
        {"news/2023.html", S, 2, "news/", "News 2023", {"style.css", "index.html"}},
        {"products/hand-tools.html",
         S,
         2,
         "products/",
         "Hand tools",
         {"style.css", "products/care.html", "index.html"}},
        {"products/garden.html",
         S,
         2,
         "products/",
         "Garden",
         {"style.css", "products/care.html", "index.html"}},
        {"products/power/",
         S,
         2,
         "products/",
         "Power tools",
         {"style.css", "products/power/drills.html", "products/power/saws.html", "index.html"}},
        {"services/repairs.html",
         S,
         2,
         "services/",
         "Repairs",
         {"style.css", "downloads.html", "index.html"}},
        {"services/rental.html",
         S,
         2,
         "services/",
         "Rental",
         {"style.css", "services/rental-terms.html", "index.html"}},
        {mailto, U, 2, "contact.html", "", {}},
        {"map.html",
         S,
         2,
         "contact.html",
         "How to find us",
         {"style.css", "images/map.png", "contact.html"}},
        {"hours.html", F, 2, "contact.html", "", {}},
        {"images/team.jpg", S, 3, "team.html", "", {}},
        {"news/archive/",
         S,
         3,
         "news/2024.html",
         "News archive",
         {"style.css", "news/archive/2022.html", "index.html"}},
        {"products/care.html",
         S,
         3,
         "products/hand-tools.html",
         "Tool care",
         {"style.css", "index.html"}},
        {"products/power/drills.html",
         S,
         3,
         "products/power/",
         "Drills",
         {"style.css", "index.html"}},
        {"products/power/saws.html", S, 3, "products/power/", "Saws", {"style.css", "index.html"}},
        {"downloads.html",
         S,
         3,
         "services/repairs.html",
         "Downloads",
         {"style.css", ftp, "index.html"}},
        {"services/rental-terms.html",
         S,
         3,
         "services/rental.html",
         "Rental terms",
         {"style.css", "services/rental.html", "index.html"}},
        {"images/map.png", S, 3, "map.html", "", {}},
        {"news/archive/2022.html", S, 4, "news/archive/", "News 2022", {"style.css", "index.html"}},
        {ftp, U, 4, "downloads.html", "", {}},
    };
    return records;
}

// Derives the link kind from the target's name, which works because the fixture uses each sort of
// file in one sort of tag. Folder names, mailto and ftp texts all fall through to 0. The numbers
// are compared with WebLink::kind and must follow it.
int expectedKind(const std::string& name) {
    if (name.ends_with(".css")) return 2;         // link href
    if (name.rfind("images/", 0) == 0) return 6;  // img src
    return 0;                                     // a href
}

class SiteCrawl : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps two test programs running at the same time from sharing, and
        // deleting, one settings folder.
        home = std::filesystem::temp_directory_path() /
               ("webscan_crawl_" + std::to_string(::getpid()));
        std::filesystem::create_directories(home);
        setConfigDirectory(home.string());  // no smart.ini: default index names
        // A fatal failure in SetUp skips the test body, so an absent fixture is reported as such
        // instead of as dozens of wrong records. TearDown still runs and removes the folder.
        ASSERT_TRUE(std::filesystem::is_regular_file(siteDir + "/index.html"));
    }
    void TearDown() override {
        // The setting is cleared before the folder is deleted, so it never names a directory that
        // is gone.
        setConfigDirectory("");
        std::filesystem::remove_all(home);
    }
    std::filesystem::path home;
};

TEST_F(SiteCrawl, EveryRecordAndTheRetrievalOrder) {
    // The 3 is the number of connection attempts per document. It has to agree with failedAttempts
    // and with the three hours.html entries in the retrieval order below.
    WebScanner scanner(nullptr, false, 3);
    std::map<std::string, int> visits;
    auto* visitor = new CountingVisitor(visits);
    // Passing true gives the object to the reference held by the scanner. The raw pointer is kept
    // only to read bodies later and is good while the scanner lives.
    scanner.addVisitor(SharedRef<WebDocumentVisitor>(visitor, true));
    scanner.addDocument(WebDocument(URL(root + "index.html"), 0, ""));
    SiteStrategy strategy;

    // The missing page is given up, but pages were read.
    ASSERT_TRUE(scanner.scanWeb(strategy));

    const std::vector<Expected>& records = expectedRecords();
    // The equal count rules out extra records, and the loop then shows that each expected one is
    // there; together they prove the two sets are the same.
    EXPECT_EQ(scanner.documentCount(), static_cast<int>(records.size()));
    for (const Expected& e : records) {
        SCOPED_TRACE(e.name);
        std::string text = full(e.name);
        WebDocument d = scanner.getDocument(URL(text));
        // Looking up an unknown URL gives a record whose present flag is false, so this has to
        // hold before the other fields mean anything.
        ASSERT_TRUE(d.present);
        EXPECT_EQ(d.url.getString(), text);
        EXPECT_EQ(d.state, e.state);
        EXPECT_EQ(d.depth, e.depth);
        std::string referrer = e.referrer == "-" ? "" : URL(full(e.referrer)).getPath();
        EXPECT_EQ(d.referrer, referrer);
        EXPECT_EQ(d.title, e.title);
        // Kinds are collected in step with the links, so position i in both lists speaks of the
        // same link, and a mismatch prints whole lists instead of a single element.
        std::vector<std::string> links, kinds, expectedLinks, expectedKinds;
        for (const WebLink& link : d.links) {
            links.push_back(link.url.getString());
            kinds.push_back(std::to_string(link.kind));
        }
        for (const std::string& name : e.links) {
            expectedLinks.push_back(full(name));
            expectedKinds.push_back(std::to_string(expectedKind(name)));
        }
        EXPECT_EQ(links, expectedLinks);
        EXPECT_EQ(kinds, expectedKinds);
        if (!e.redirect.empty()) {
            EXPECT_EQ(d.redirectURL.getString(), full(e.redirect));
        }
        // Within this table a title marks exactly the scanned HTML pages. Style sheets and images
        // have an empty one and are left out, since these checks expect text/html.
        if (e.state == S && !e.title.empty()) {
            EXPECT_EQ(d.contentType, "text/html");
            EXPECT_GT(d.contentLength, 0);
            EXPECT_GT(d.lastModified, 0);
            EXPECT_FALSE(d.caseMismatch);
        }
        // Every record was shown to the visitor exactly once.
        EXPECT_EQ(visits[text], 1);
    }
    // Indexing the map in the loop inserts a zero for a name never visited, so an unvisited record
    // fails there. What the size adds is that nothing outside the table was visited.
    EXPECT_EQ(visits.size(), records.size());
    EXPECT_EQ(visitor->bodies, 0);  // file lengths are known: parsed from the stream

    WebDocument hours = scanner.getDocument(URL(full("hours.html")));
    EXPECT_EQ(hours.failedAttempts, 3);
    EXPECT_EQ(hours.errorText, "File does not exist");
    EXPECT_EQ(strategy.failed, std::vector<std::string>{full("hours.html")});
    EXPECT_EQ(scanner.getDocument(URL(full("images/logo.gif"))).contentType, "image/gif");
    EXPECT_EQ(scanner.getDocument(URL(full("images/map.png"))).contentType, "image/png");

    // Level by level, each level in queueing order; a retry goes to the end
    // of its level; mailto and ftp are never retrieved, the known redirect
    // target is not fetched again.
    std::vector<std::string> order;
    // The list holds one entry per attempt. hours.html is the last text of depth 2, so its two
    // retries follow it at once. products/ does not appear, because the retrieval of products
    // already ended there, and style.css appears once although nearly every page links to it.
    for (const char* name : {"index.html",
                             "style.css",
                             "images/logo.gif",
                             "about.html",
                             "news/",
                             "products",
                             "services/",
                             "contact.html",
                             "team.html",
                             "history.html",
                             "news",
                             "news/2024.html",
                             "news/2023.html",
                             "products/hand-tools.html",
                             "products/garden.html",
                             "products/power/",
                             "services/repairs.html",
                             "services/rental.html",
                             "map.html",
                             "hours.html",
                             "hours.html",
                             "hours.html",
                             "images/team.jpg",
                             "news/archive/",
                             "products/care.html",
                             "products/power/drills.html",
                             "products/power/saws.html",
                             "downloads.html",
                             "services/rental-terms.html",
                             "images/map.png",
                             "news/archive/2022.html"})
        order.push_back(full(name));
    EXPECT_EQ(strategy.connecting, order);

    // A second crawl finds nothing left to do but the unsupported records.
    strategy.connecting.clear();
    visits.clear();
    // Failed is a final state, so hours.html is not tried again. Only the mailto and ftp records
    // are still Unscanned, and acceptURL turns them down because they do not begin with root. With
    // nothing given up in this call, the result is true.
    EXPECT_TRUE(scanner.scanWeb(strategy));
    EXPECT_TRUE(strategy.connecting.empty());
    EXPECT_EQ(visits.size(), 0u);  // refused by the site filter when rebuilt
}

}  // namespace
