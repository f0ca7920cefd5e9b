// The scanner's queue and the scan loop, driven by scripted connections so
// that redirects, failures and unknown lengths need no network.
#include "crawl/webscan.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/message.h"
#include "support/trace.h"
#include "support/workdirs.h"
#include "html/csslinks.h"
#include "store/mimereg.h"
#include "url/url.h"
#include "store/webdoc.h"

namespace {

// What one retrieval of a URL answers.
struct Reply {
    // 1 stands for success, 0 for failure and 2 for a directory without an index document. With
    // the defaults a Reply is a page that was retrieved and has an empty body.
    int result = 1;
    bool retryable = true;
    std::string error;
    std::string contentType = "text/html";
    std::string body;
    bool unknownLength = false;  // getContentLength answers -1
    std::string redirectTo;      // non-empty: the retrieval ended at this URL
    int32_t lastModified = 0;
    bool caseMismatch = false;
    bool caseVariant = false;
};

// Everything the scripted connections saw, shared by all of them.
struct Script {
    // URL text (no ref) -> replies for successive attempts; the last repeats.
    std::map<std::string, std::vector<Reply>> replies;
    // Counts the calls of retrieve for each URL text and picks the reply to give. It sits here and
    // not in the connection because a retry may come through a new connection object.
    std::map<std::string, int> attempts;
    std::set<std::string> noConnection;  // the factory gives an empty handle
    std::vector<std::string> created;    // URL texts connections were made for
    // Filled by retrieve, whereas created is filled by the factory. A URL in created but not here
    // had a connection asked for that was never used, for instance because the crawl stopped at
    // Connecting.
    std::vector<std::string> retrieved;
    // One proxy URL and no-proxy pattern per call of retrieve, at the same index as in retrieved.
    std::vector<std::pair<std::string, std::string>> proxyArguments;
    // These two counters tell which way a body was taken: in one piece as a string, or parsed
    // straight from the stream.
    int readAllCalls = 0;
    int getStreamCalls = 0;
};

// Answers from the script instead of a network. It keeps a reference to the fixture's Script, so
// the script must outlive the connections; the reply chosen in retrieve is what all later
// questions are answered from.
class ScriptedConnection : public WebConnection {
  public:
    ScriptedConnection(const URL& url, Script& script) : WebConnection(url), script(script) {}

    int retrieve(std::string_view proxyURL, std::string_view noProxyPattern) override {
        // Taken before a redirect can change url, so the log and the attempt count stay under the
        // address that was asked for.
        std::string key = url.getStringNoRef();
        script.retrieved.push_back(key);
        script.proxyArguments.emplace_back(proxyURL, noProxyPattern);
        auto found = script.replies.find(key);
        if (found == script.replies.end() || found->second.empty()) {
            // A URL without replies fails for good. Marking it not retryable keeps a forgotten
            // script entry from being tried again, and the error text makes the cause plain in the
            // stored record.
            reply.result = 0;
            reply.retryable = false;
            reply.error = "not scripted";
            return 0;
        }
        int n = script.attempts[key]++;
        const std::vector<Reply>& list = found->second;
        // The index is capped at the last reply: with two replies, attempts 0, 1, 2 and 3 get
        // replies 0, 1, 1 and 1. The subtraction needs a list that is not empty, which the check
        // above ensures.
        reply = list[std::min<std::size_t>(n, list.size() - 1)];
        // From here on getURL names the target, so progress reports that follow the retrieval are
        // recorded under the new address.
        if (!reply.redirectTo.empty()) url = URL(reply.redirectTo);
        return reply.result;
    }
    bool isCaseMismatch() override { return reply.caseMismatch; }
    bool isCaseVariant() override { return reply.caseVariant; }
    std::string getError() override { return reply.error; }
    int getRedirectCount() override { return reply.redirectTo.empty() ? 0 : 1; }
    bool isRetryable() override { return reply.retryable; }
    std::string readAll() override {
        ++script.readAllCalls;
        return reply.body;
    }
    int getContentLength() override {
        return reply.unknownLength ? -1 : static_cast<int>(reply.body.size());
    }
    std::string getContentType() override { return reply.contentType; }
    int32_t getLastModified() override { return reply.lastModified; }
    std::string getHeader(std::string_view) override { return {}; }
    std::istream& getStream() override {
        ++script.getStreamCalls;
        // str replaces the content and clear drops the end-of-file state left by an earlier read.
        // Without clear a second reader would find the stream already exhausted.
        stream.str(reply.body);
        stream.clear();
        return stream;
    }
    void addRequestHeader(std::string_view, std::string_view) override {}
    int isNetwork() override { return 1; }

  private:
    Script& script;
    Reply reply;
    std::istringstream stream;
};

// A progress event as the strategy saw it.
struct Event {
    int event;
    std::string url;
    bool operator==(const Event&) const = default;
};

class RecordingStrategy : public WebScanStrategy {
  public:
    bool acceptURL(const URL& url, int32_t depth) override {
        // The question is logged before it is answered, so refused URLs are in the list too and
        // tests can tell a refusal from never having been asked.
        acceptCalls.push_back(url.getStringNoRef());
        return !refuse.count(url.getStringNoRef());
    }
    bool acceptDocument(WebConnection& connection) override {
        return !refuseReading.count(connection.getURL().getStringNoRef());
    }
    bool progress(WebConnection& connection, ScanEvent event, Message* status) override {
        // Recorded before deciding whether to stop, so the report that ended a crawl is the last
        // entry. It also makes stopAt count from 1: with stopAt = 1 the size is already 1 at the
        // first report.
        events.push_back({event, connection.getURL().getStringNoRef()});
        lastStatus = status;
        if (stopAt && events.size() == *stopAt) return false;
        return !(stopEvent && *stopEvent == event);
    }
    std::vector<int> eventCodes() const {
        std::vector<int> codes;
        for (const Event& e : events) codes.push_back(e.event);
        return codes;
    }

    std::set<std::string> refuse;
    std::set<std::string> refuseReading;
    std::optional<std::size_t> stopAt;  // answer false to the n-th report (1-based)
    std::optional<int> stopEvent;       // answer false to the first report of this event
    std::vector<std::string> acceptCalls;
    std::vector<Event> events;
    Message* lastStatus = nullptr;
};

// A copy of the values at the moment of the visit, since the record itself can be changed or
// removed later in the crawl.
struct Visit {
    std::string url;
    int32_t state;
    int32_t depth;
    // Separates a null body from an empty one, as both leave body empty.
    bool hasBody;
    std::string body;
    std::size_t links;
};

class RecordingVisitor : public WebDocumentVisitor {
  public:
    explicit RecordingVisitor(std::vector<Visit>& visits) : visits(visits) {}
    bool visit(WebDocument& document, const char* bodyText) override {
        visits.push_back({document.url.getStringNoRef(), document.state, document.depth,
                          bodyText != nullptr, bodyText ? bodyText : "", document.links.size()});
        // Runs after the visit is recorded and lets a test alter the scanner's records in the
        // middle of a crawl.
        if (onVisit) onVisit(document);
        return true;
    }
    std::vector<Visit>& visits;
    std::function<void(WebDocument&)> onVisit;
};

// A scanner wired to a script, with one recording visitor and its own
// settings directory.
class ScanTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Names of parameterized tests hold a slash, such as
        // RetryableFailuresAreRetriedThenGivenUp/three. Left in, it would make a nested folder,
        // and TearDown would delete the inner one only.
        std::replace(name.begin(), name.end(), '/', '_');
        home = std::filesystem::temp_directory_path() /
               ("webscan_test_" + std::to_string(::getpid()) + "_" + name);
        // Process ids are reused, so a folder left by an interrupted run could otherwise supply a
        // stale smart.ini.
        std::filesystem::remove_all(home);
        std::filesystem::create_directories(home);
        setConfigDirectory(home.string());
        makeScanner(false, 3);
    }
    void TearDown() override {
        // The scanner goes first, while the settings folder still exists and while the script and
        // the visits it refers to are alive.
        scanner.reset();
        setConfigDirectory("");
        std::filesystem::remove_all(home);
    }

    // Replaces the scanner and with it the old visitor, so the visitor pointer is set anew. The
    // script, the visits and the strategy are left as they are; a test that runs several rounds
    // has to reset those itself.
    void makeScanner(bool readWhole, int32_t maxAttempts) {
        scanner = std::make_unique<WebScanner>(nullptr, readWhole, maxAttempts);
        scanner->setConnectionFactory([this](const URL& url) {
            // Logged before the lookup in noConnection, so created also lists the URLs for which
            // an empty handle was returned.
            script.created.push_back(url.getStringNoRef());
            if (script.noConnection.count(url.getStringNoRef())) return SharedRef<WebConnection>();
            return SharedRef<WebConnection>(new ScriptedConnection(url, script), true);
        });
        visitor = new RecordingVisitor(visits);
        scanner->addVisitor(SharedRef<WebDocumentVisitor>(visitor, true));
    }

    // Only stores the record. The queue is filled by scanWeb, which gathers the Unscanned records
    // when it starts.
    void addStart(const std::string& text, int32_t depth = 0) {
        scanner->addDocument(WebDocument(URL(text), depth, ""));
    }
    // Returns a copy, so the result keeps its values however the scanner's records change
    // afterwards.
    WebDocument stored(const std::string& text) { return scanner->getDocument(URL(text)); }
    static Reply page(std::string body) {
        Reply r;
        r.body = std::move(body);
        return r;
    }
    static Reply failure(std::string error, bool retryable, int result = 0) {
        Reply r;
        r.result = result;
        r.error = std::move(error);
        r.retryable = retryable;
        return r;
    }

    std::filesystem::path home;
    Script script;
    std::vector<Visit> visits;
    RecordingVisitor* visitor = nullptr;  // owned by the scanner's reference
    RecordingStrategy strategy;
    // Declared last and therefore destroyed first among the members, before the script and the
    // visits that its connections and visitor refer to.
    std::unique_ptr<WebScanner> scanner;
};

const std::string A = "http://site.example/a.html";
const std::string B = "http://site.example/b.html";
const std::string C = "http://site.example/c.html";

std::vector<std::string> linkTexts(const WebDocument& document) {
    std::vector<std::string> texts;
    for (const WebLink& link : document.links) texts.push_back(link.url.getString());
    return texts;
}

// --- construction and queue ---

class CountingParser : public MarkupParser {
  public:
    explicit CountingParser(bool& destroyed) : destroyed(destroyed) {}
    // The flag is the test's evidence of who owns the parser. It lives outside the object and must
    // outlive it.
    ~CountingParser() override { destroyed = true; }
    void parse(WebDocument&, WebDocumentCollection&, std::istream&, long) override {}
    bool& destroyed;
};

TEST(WebScannerConstruction, OwnParserSettingsAndStatus) {
    WebScanner scanner(nullptr, false, 3);
    // Pages, and style sheets under both names they are given.
    ASSERT_EQ(scanner.getParsers().size(), 3u);
    auto entry = scanner.getParsers().find("text/html");
    ASSERT_NE(entry, scanner.getParsers().end());
    // The map holds base class references, so the cast is what shows which concrete parser was
    // installed.
    EXPECT_NE(dynamic_cast<WebScanParser*>(entry->second.get()), nullptr);
    EXPECT_TRUE(entry->second.owns());
    for (const char* type : {"text/css", "application/css"}) {
        auto sheets = scanner.getParsers().find(type);
        ASSERT_NE(sheets, scanner.getParsers().end()) << type;
        EXPECT_NE(dynamic_cast<CssLinkParser*>(sheets->second.get()), nullptr) << type;
    }
    EXPECT_FALSE(scanner.getReadWholeDocuments());
    EXPECT_EQ(scanner.getMaxConnectAttempts(), 3);
    EXPECT_TRUE(scanner.getStatusMessage().isEnabled());
    EXPECT_EQ(scanner.getStatusMessage().text(), "");
    EXPECT_EQ(scanner.documentCount(), 0);

    // The attempt limit is stored as given, even when negative; nothing clamps it on the way in.
    WebScanner other(nullptr, true, -2);
    EXPECT_TRUE(other.getReadWholeDocuments());
    EXPECT_EQ(other.getMaxConnectAttempts(), -2);
}

TEST(WebScannerConstruction, GivenParserIsOwnedAndReplaceable) {
    // Declared outside the inner block, so it can still be read after the scanner has been
    // destroyed at the end of that block.
    bool destroyed = false;
    {
        WebScanner scanner(new CountingParser(destroyed), false, 3);
        EXPECT_NE(dynamic_cast<CountingParser*>(scanner.getParsers().at("text/html").get()),
                  nullptr);
        EXPECT_FALSE(destroyed);
    }
    EXPECT_TRUE(destroyed);

    // A replaced entry releases the scanner's reference to the old parser.
    bool first = false, second = false;
    WebScanner scanner(new CountingParser(first), false, 3);
    // Setting the same content type again drops the scanner's reference to the old parser. As that
    // reference was the owner, the first parser is destroyed at once and not when the scanner
    // goes.
    scanner.addParser(SharedRef<MarkupParser>(new CountingParser(second), true), "text/html");
    EXPECT_TRUE(first);
    EXPECT_FALSE(second);
    EXPECT_EQ(scanner.getParsers().size(), 3u);  // the style sheets' two beside it
}

// Stores a record and queues it, as the crawl does with what it takes in.
void storeQueued(WebScanner& scanner, const WebDocument& document) {
    // Two calls are needed because addDocument queues nothing outside a crawl. The queue works
    // with the text without its fragment, which is how it finds the record again.
    scanner.addDocument(document);
    scanner.queueDocument(document.url.getStringNoRef(), document.depth);
}

// Queued as A at 0, B at 2, then C and d.html at 1, the documents come out as A, C, d.html, B:
// depth decides first, and within a depth the order of queueing.
TEST(WebScannerQueue, LowestDepthFirstThenQueueingOrder) {
    WebScanner scanner;
    storeQueued(scanner, WebDocument(URL(A), 0, ""));
    storeQueued(scanner, WebDocument(URL(B), 2, ""));
    storeQueued(scanner, WebDocument(URL(C), 1, ""));
    storeQueued(scanner, WebDocument(URL("http://site.example/d.html"), 1, ""));
    std::vector<std::string> order;
    for (;;) {
        WebDocument& next = scanner.getNextDocument();
        if (!next.present) break;
        order.push_back(next.url.getString());
    }
    EXPECT_EQ(order, (std::vector<std::string>{A, C, "http://site.example/d.html", B}));
    // Exhausted, every time; the emptied lists stay in the map.
    EXPECT_FALSE(scanner.getNextDocument().present);
    EXPECT_FALSE(scanner.getNextDocument().present);
    // Depths 0, 1 and 2 each keep their emptied list, so the size of the map says nothing about
    // the work left.
    EXPECT_EQ(scanner.getQueue().size(), 3u);
}

TEST(WebScannerQueue, DuplicatesSuppressedWithinOneDepthOnly) {
    WebScanner scanner;
    // queueDocument takes a bare text, with no record needed yet. The second call finds A at depth
    // 1 and adds nothing, while the third adds it at depth 2.
    scanner.queueDocument(A, 1);
    scanner.queueDocument(A, 1);
    scanner.queueDocument(A, 2);
    EXPECT_EQ(scanner.getQueue().at(1).size(), 1u);
    EXPECT_EQ(scanner.getQueue().at(2).size(), 1u);
    storeQueued(scanner, WebDocument(URL(A), 1, ""));  // found queued at 1
    EXPECT_EQ(scanner.getQueue().at(1).size(), 1u);
    // A has one place at depth 1 and one at depth 2, and both lead to the same record, so it is
    // handed out twice before the queue runs dry.
    EXPECT_TRUE(scanner.getNextDocument().present);
    EXPECT_TRUE(scanner.getNextDocument().present);
    EXPECT_FALSE(scanner.getNextDocument().present);
}

// The fragments #one and #two belong to the same document, so B gets one record and the count is 2
// together with A.
TEST(WebScannerQueue, StoringQueuesNothingOutsideACrawl) {
    WebScanner scanner;
    WebDocument done(URL(A), 0, "");
    done.state = WebDocument::Scanned;
    scanner.addDocument(done);
    scanner.addDocument(WebDocument(URL(B + "#one"), 1, ""));
    scanner.addDocument(WebDocument(URL(B + "#two"), 1, ""));
    EXPECT_TRUE(scanner.getQueue().empty());
    EXPECT_EQ(scanner.getQueuedCount(), 0u);
    EXPECT_EQ(scanner.documentCount(), 2);
    EXPECT_FALSE(scanner.getNextDocument().present);
}

TEST(WebScannerQueue, QueuedTextWithoutDocumentGivesEmptyRecord) {
    WebScanner scanner;
    storeQueued(scanner, WebDocument(URL(A), 0, ""));
    storeQueued(scanner, WebDocument(URL(B), 0, ""));
    scanner.removeDocument(URL(A));
    // The answer for a removed record looks the same as the answer of an exhausted queue. A caller
    // cannot tell them apart from present alone, as the next call shows by returning B.
    EXPECT_FALSE(scanner.getNextDocument().present);
    EXPECT_TRUE(scanner.getNextDocument().present);  // B is still behind it
}

TEST(WebScannerQueue, RemovedRecordKeepsItsPlaceAndAReturningOneIsTakenOnce) {
    WebScanner scanner;
    storeQueued(scanner, WebDocument(URL(A), 1, ""));
    storeQueued(scanner, WebDocument(URL(B), 1, ""));
    scanner.removeDocument(URL(A));
    ASSERT_EQ(scanner.getQueue().at(1).size(), 2u);
    EXPECT_EQ(scanner.getQueue().at(1).front().text(), A);
    // Back at the same depth: still queued there, so not queued twice.
    WebDocument back(URL(A), 1, "");
    // The title exists only in the new record, so finding it below shows that the old place in the
    // queue leads to whatever is stored under that text now.
    back.title = "back";
    storeQueued(scanner, back);
    EXPECT_EQ(scanner.getQueue().at(1).size(), 2u);
    WebDocument& first = scanner.getNextDocument();
    EXPECT_TRUE(first.present);
    EXPECT_EQ(first.title, "back");
    EXPECT_EQ(scanner.getNextDocument().url.getString(), B);
    EXPECT_FALSE(scanner.getNextDocument().present);
}

// --- the scan loop ---

TEST_F(ScanTest, LinksShareTheirTargetsURLOnlyWhenSameInEveryPart) {
    // b.html is known from a's first link; c.html links it with another
    // spelling of the same key and, last on the page, with the same text
    // (the same URL).
    script.replies[A] = {page("<a href=\"b.html\">b</a> <a href=\"c.html\">c</a>")};
    script.replies[B] = {page("no links")};
    script.replies[C] = {
        page("<img src=\"http://site.example:80/b.html\"> <a href=\"b.html\">1</a>")};
    addStart(A);
    EXPECT_TRUE(scanner->scanWeb(strategy));

    const WebDocument& b = scanner->getDocument(URL(B));
    const WebDocument& c = scanner->getDocument(URL(C));
    // Both links of c.html are kept although they lead to one document. Their texts differ, and so
    // do their tags.
    ASSERT_EQ(c.links.size(), 2u);
    EXPECT_TRUE(c.links.back().url.sharesWith(b.url));
    EXPECT_FALSE(c.links.front().url.sharesWith(b.url));
    // The stored link keeps the spelling found on the page, port included, which is why it cannot
    // share the URL object of the record.
    EXPECT_EQ(c.links.front().url.getText(), "http://site.example:80/b.html");
    EXPECT_EQ(c.links.front().url.getPort(), 80);
    EXPECT_TRUE(scanner->getDocument(URL(A)).links.front().url.sharesWith(b.url));
}

TEST_F(ScanTest, ReadsHtmlParsesLinksAndStoresScanned) {
    Reply r = page("<a href=\"b.html\">b</a> <img src=\"pic.gif\">");
    r.lastModified = 12345;
    r.caseMismatch = true;
    script.replies[A] = {r};
    script.replies[B] = {page("<title>B</title>no links")};
    Reply image;
    image.contentType = "image/gif";
    image.body = "GIF89a";
    script.replies["http://site.example/pic.gif"] = {image};
    addStart(A);

    EXPECT_TRUE(scanner->scanWeb(strategy));

    WebDocument a = stored(A);
    EXPECT_EQ(a.state, WebDocument::Scanned);
    EXPECT_EQ(a.contentType, "text/html");
    EXPECT_EQ(a.contentLength, static_cast<int>(r.body.size()));
    EXPECT_EQ(a.lastModified, 12345);
    EXPECT_TRUE(a.caseMismatch);
    EXPECT_FALSE(a.caseVariant);
    EXPECT_EQ(linkTexts(a), (std::vector<std::string>{B, "http://site.example/pic.gif"}));
    WebDocument b = stored(B);
    EXPECT_EQ(b.state, WebDocument::Scanned);
    EXPECT_EQ(b.depth, 1);
    EXPECT_EQ(b.title, "B");
    EXPECT_EQ(stored("http://site.example/pic.gif").contentType, "image/gif");
    // Links are fetched in the order of the page, the image included, since all of them are queued
    // at depth 1.
    EXPECT_EQ(script.retrieved, (std::vector<std::string>{A, B, "http://site.example/pic.gif"}));
    // Connected twice for a read document, Reading only for parsed ones.
    using S = WebScanStrategy;
    EXPECT_EQ(strategy.eventCodes(),
              (std::vector<int>{S::Connecting, S::Connected, S::Connected, S::Reading,
                                S::Connecting, S::Connected, S::Connected, S::Reading,
                                S::Connecting, S::Connected, S::Connected}));
    EXPECT_EQ(strategy.lastStatus, &scanner->getStatusMessage());
    ASSERT_EQ(visits.size(), 3u);
    EXPECT_EQ(visits[0].url, A);
    EXPECT_EQ(visits[0].links, 2u);
    EXPECT_FALSE(visits[0].hasBody);  // known length: parsed from the stream
    EXPECT_EQ(script.readAllCalls, 0);
    // One stream for each of the two HTML pages. The image is retrieved and stored as Scanned, but
    // its content is not read.
    EXPECT_EQ(script.getStreamCalls, 2);
}

TEST_F(ScanTest, LoneInvalidStartDocumentSetsBadUrlStatus) {
    addStart("nourl");
    ASSERT_FALSE(URL("nourl").isValid());
    // A start document that cannot be fetched counts neither as read nor as given up, so the call
    // still returns true. The only sign of the problem is the status text.
    EXPECT_TRUE(scanner->scanWeb(strategy));
    EXPECT_TRUE(script.created.empty());
    EXPECT_TRUE(visits.empty());
    EXPECT_EQ(scanner->getStatusMessage().text(),
              "WebScanner: Document nourl is of state 1 but has a bad URL");
    EXPECT_EQ(stored("nourl").state, WebDocument::Unscanned);
}

TEST_F(ScanTest, RefusedStartDocumentIsNotQueued) {
    script.replies[A] = {page("")};
    addStart(A);
    strategy.refuse.insert(A);
    EXPECT_TRUE(scanner->scanWeb(strategy));
    EXPECT_EQ(strategy.acceptCalls, std::vector<std::string>{A});  // only the rebuild asked
    EXPECT_TRUE(script.created.empty());
    EXPECT_EQ(stored(A).state, WebDocument::Unscanned);
}

TEST_F(ScanTest, LinkRefusedWhenTakenFromQueueStaysUnscanned) {
    script.replies[A] = {page("<a href=\"http://elsewhere.example/\">x</a>")};
    addStart(A);
    // The link is refused only by acceptURL, so it is stored and queued while a.html is parsed and
    // turned down when its turn comes. Its record remains, without a connection or a visit.
    strategy.refuse.insert("http://elsewhere.example/");
    EXPECT_TRUE(scanner->scanWeb(strategy));
    EXPECT_EQ(script.created, std::vector<std::string>{A});
    EXPECT_EQ(stored("http://elsewhere.example/").state, WebDocument::Unscanned);
    EXPECT_EQ(visits.size(), 1u);
}

// A strategy that knows the links of another host are refused whatever else
// holds: they need no place in the queue, unless the refusal is traced.
class SiteOnlyStrategy : public RecordingStrategy {
  public:
    // The second, earlier filter. It judges by host alone and logs each question apart from
    // acceptCalls, so the test can tell which of the two filters the scanner consulted.
    bool refusesOutright(const URL& url) override {
        outrightCalls.push_back(url.getStringNoRef());
        return url.getHost() != "site.example";
    }
    std::vector<std::string> outrightCalls;
};

TEST_F(ScanTest, LinksRefusedOutrightAreStoredButNeverQueuedUnlessTraced) {
    const std::string X = "http://elsewhere.example/x.html";
    for (const bool traced : {false, true}) {
        SCOPED_TRACE(traced ? "traced" : "not traced");
        // The factory refers to the fixture's script member, so assigning a fresh value gives the
        // new round an empty script without rewiring anything.
        script = Script();
        visits.clear();
        makeScanner(false, 3);
        // Off-site, in-site, a broken link and a protocol without a connection.
        script.replies[A] = {
            page("<a href=\"" + X +
                 "\">x</a><a href=\"b.html\">b</a>"
                 "<a href=\"http://[bad\">bad</a><a href=\"mailto:me@site.example\">m</a>")};
        script.replies[B] = {page("<a href=\"" + X + "\">x again</a>")};
        addStart(A);
        SiteOnlyStrategy refusing;
        // X is refused by acceptURL as well, so it stays out of the crawl in the traced round,
        // where the outright filter is not consulted.
        refusing.refuse.insert(X);
        if (traced) {
            // Starts from a known trace state and captures stderr only around the crawl. The
            // second reset keeps the remaining checks and later tests from being traced.
            trace::reset();
            trace::setLevels("webscan", "weblib", "l");
            trace::setOutputs(trace::Stderr);
            ::testing::internal::CaptureStderr();
        }
        EXPECT_TRUE(scanner->scanWeb(refusing));
        if (traced) {
            const std::string out = ::testing::internal::GetCapturedStderr();
            trace::reset();
            EXPECT_NE(out.find("Strategy rejected " + X + ", moving on..."), std::string::npos);
        }
        // The crawl's outcome is the same either way.
        EXPECT_EQ(script.created, (std::vector<std::string>{A, B}));
        EXPECT_EQ(stored(X).state, WebDocument::Unscanned);
        EXPECT_TRUE(stored(X).present);
        EXPECT_EQ(stored(X).depth, 1);
        EXPECT_EQ(visits.size(), 3u);  // A, B and the unsupported mailto: link
        const auto asked = std::count(refusing.acceptCalls.begin(), refusing.acceptCalls.end(), X);
        if (traced) {
            EXPECT_GE(asked, 1);  // the loop, and the walk that retrieves ahead
            EXPECT_TRUE(refusing.outrightCalls.empty());
        } else {
            EXPECT_EQ(asked, 0);
            // Both A and B link to X, yet the question is put once: by the time B is parsed, X
            // already has its record.
            EXPECT_EQ(std::count(refusing.outrightCalls.begin(), refusing.outrightCalls.end(), X),
                      1);
        }
        // The invalid and the unsupported link are queued without asking.
        for (const std::string& text : refusing.outrightCalls)
            EXPECT_TRUE(text == X || text == B) << text;
        EXPECT_EQ(scanner->getQueuedCount(), 0u);
    }
}

// One limit and one kind of failure with the outcome expected of them. The name becomes the suffix
// of the test's name, so it may hold only letters, digits and underscores.
struct RetryCase {
    const char* name;
    int32_t maxAttempts;
    int result;  // 0, or 2 for a directory without an index document
    int32_t storedState;
    int32_t attempts;
    int retryEvents;
};

// GoogleTest finds this by argument lookup and prints the case by its name, not as raw bytes.
void PrintTo(const RetryCase& c, std::ostream* out) {
    *out << c.name;
}

class RetryTest : public ScanTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(RetryTest, RetryableFailuresAreRetriedThenGivenUp) {
    const RetryCase& c = GetParam();
    makeScanner(false, c.maxAttempts);
    // A single reply repeats for each attempt, so the failure lasts until the scanner gives up.
    script.replies[A] = {failure("Connection refused", true, c.result)};
    addStart(A);

    EXPECT_FALSE(scanner->scanWeb(strategy));  // given up, nothing read

    WebDocument a = stored(A);
    EXPECT_EQ(a.state, c.storedState);
    EXPECT_EQ(a.failedAttempts, c.attempts);
    EXPECT_EQ(a.errorText, "Connection refused");
    EXPECT_EQ(static_cast<int>(script.retrieved.size()), c.attempts);
    using S = WebScanStrategy;
    std::vector<int> expected;
    // With 3 attempts this gives Connecting, RetryLater, Connecting, RetryLater, Connecting,
    // ConnectFailed. Only the last attempt ends in ConnectFailed; with 1 attempt there is no
    // RetryLater at all.
    for (int i = 0; i < c.attempts; ++i) {
        expected.push_back(S::Connecting);
        expected.push_back(i + 1 < c.attempts ? S::RetryLater : S::ConnectFailed);
    }
    EXPECT_EQ(strategy.eventCodes(), expected);
    ASSERT_EQ(visits.size(), 1u);  // only when given up
    EXPECT_EQ(visits[0].state, c.storedState);
}

// The zero row shows that a limit of 0 still allows one attempt, just like 1. In the directory row
// the retries run the same way, but the record ends as Scanned and not Failed, although scanWeb
// still returns false.
INSTANTIATE_TEST_SUITE_P(Limits, RetryTest,
                         ::testing::Values(RetryCase{"three", 3, 0, WebDocument::Failed, 3, 2},
                                           RetryCase{"one", 1, 0, WebDocument::Failed, 1, 0},
                                           RetryCase{"zero", 0, 0, WebDocument::Failed, 1, 0},
                                           RetryCase{"directoryWithoutIndex", 3, 2,
                                                     WebDocument::Scanned, 3, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScanTest, RetryGoesBehindEveryTextOfItsDepth) {
    script.replies[A] = {failure("busy", true), page("")};
    script.replies[B] = {page("")};
    addStart(A);
    addStart(B);
    EXPECT_TRUE(scanner->scanWeb(strategy));
    // A fails first and returns to the end of depth 0, behind B, so the second attempt comes after
    // B and not straight away.
    EXPECT_EQ(script.retrieved, (std::vector<std::string>{A, B, A}));
    // Success keeps the count and the text of the failed attempt.
    WebDocument a = stored(A);
    EXPECT_EQ(a.state, WebDocument::Scanned);
    EXPECT_EQ(a.failedAttempts, 1);
    EXPECT_EQ(a.errorText, "busy");
}

TEST_F(ScanTest, PermanentFailureIsGivenUpAtOnce) {
    script.replies[A] = {failure("Not found", false)};
    script.replies[B] = {page("")};
    addStart(A);
    addStart(B);
    // One document read outweighs one given up.
    EXPECT_TRUE(scanner->scanWeb(strategy));
    WebDocument a = stored(A);
    EXPECT_EQ(a.state, WebDocument::Failed);
    // Only failures that may be retried are counted, so a permanent one leaves the count at 0 even
    // though one attempt was made.
    EXPECT_EQ(a.failedAttempts, 0);
    EXPECT_EQ(a.errorText, "Not found");
    EXPECT_EQ(script.retrieved, (std::vector<std::string>{A, B}));
    // Two reports for A, Connecting and ConnectFailed, and four for B: Connecting, Connected,
    // Connected and Reading.
    ASSERT_EQ(strategy.events.size(), 6u);
    EXPECT_EQ(strategy.events[1], (Event{WebScanStrategy::ConnectFailed, A}));
}

TEST_F(ScanTest, RedirectToKnownUrlStoresRedirectOnly) {
    Reply r = page("<a href=\"c.html\">c</a>");
    r.redirectTo = B;
    script.replies[A] = {r};
    WebDocument known(URL(B), 0, "");
    // Marked Scanned so that the crawl does not queue B itself. B has no scripted reply either, so
    // fetching it would show up as a failure.
    known.state = WebDocument::Scanned;
    scanner->addDocument(known);
    addStart(A, 1);

    EXPECT_TRUE(scanner->scanWeb(strategy));

    WebDocument a = stored(A);
    EXPECT_EQ(a.state, WebDocument::Redirected);
    EXPECT_EQ(a.redirectURL.getString(), B);
    EXPECT_TRUE(a.links.empty());
    EXPECT_EQ(stored(B).state, WebDocument::Scanned);
    EXPECT_FALSE(scanner->contains(URL(C)));  // the body was not read
    EXPECT_EQ(script.retrieved, std::vector<std::string>{A});
    ASSERT_EQ(visits.size(), 1u);
    EXPECT_EQ(visits[0].url, A);
    EXPECT_EQ(visits[0].state, WebDocument::Redirected);
    using S = WebScanStrategy;
    // A single Connected and no Reading: the scanner leaves the document as soon as it sees that
    // the target is already recorded.
    EXPECT_EQ(strategy.eventCodes(),
              (std::vector<int>{S::Connecting, S::Connected, S::Redirecting}));
}

TEST_F(ScanTest, RedirectToNewUrlStoresBothRecords) {
    Reply r = page("<a href=\"c.html\">c</a>");
    r.redirectTo = "http://site.example/moved/b.html";
    script.replies[A] = {r};
    script.replies["http://site.example/moved/c.html"] = {page("")};
    // Depth 2 and a referrer are given so the test can see both pass from the redirecting record
    // to the target. A link on the target then lands at depth 3.
    scanner->addDocument(WebDocument(URL(A), 2, "/referrer.html"));

    EXPECT_TRUE(scanner->scanWeb(strategy));

    EXPECT_EQ(stored(A).state, WebDocument::Redirected);
    WebDocument target = stored("http://site.example/moved/b.html");
    EXPECT_EQ(target.state, WebDocument::Scanned);
    EXPECT_EQ(target.depth, 2);
    EXPECT_EQ(target.referrer, "/referrer.html");
    // The target names itself here, which tells a record reached through a redirect from one
    // fetched directly.
    EXPECT_EQ(target.redirectURL.getString(), "http://site.example/moved/b.html");
    // Links resolve against the target.
    EXPECT_EQ(linkTexts(target), std::vector<std::string>{"http://site.example/moved/c.html"});
    EXPECT_EQ(stored("http://site.example/moved/c.html").depth, 3);
    ASSERT_EQ(visits.size(), 3u);
    EXPECT_EQ(visits[0].url, A);
    EXPECT_EQ(visits[0].state, WebDocument::Redirected);
    EXPECT_EQ(visits[1].url, "http://site.example/moved/b.html");
    EXPECT_EQ(visits[1].state, WebDocument::Scanned);
}

TEST_F(ScanTest, SelfLinkOfRedirectTargetFetchesItTwice) {
    Reply r = page("<a href=\"b.html\">me</a>");
    // The page read under A is really b.html, and its link to itself is met while B has no record
    // yet. The link is therefore taken as a new document and B is fetched once more.
    r.redirectTo = B;
    script.replies[A] = {r};
    script.replies[B] = {page("<a href=\"b.html\">me</a>")};
    addStart(A);

    EXPECT_TRUE(scanner->scanWeb(strategy));

    EXPECT_EQ(script.retrieved, (std::vector<std::string>{A, B}));
    WebDocument b = stored(B);
    EXPECT_EQ(b.state, WebDocument::Scanned);
    // The target took depth 0 from A. The link to itself would have meant depth 1, but the smaller
    // depth stays.
    EXPECT_EQ(b.depth, 0);
    // The second reading finds the link again; a document keeps it once.
    EXPECT_EQ(linkTexts(b), (std::vector<std::string>{B}));
}

TEST_F(ScanTest, StopAfterRedirectKeepsRedirectRecord) {
    Reply r = page("");
    r.redirectTo = B;
    script.replies[A] = {r};
    addStart(A);
    addStart(C);
    // Reading is reported after the redirect record has been stored and before the target's own
    // record is. Stopping there leaves A as Redirected and no trace of B.
    strategy.stopEvent = WebScanStrategy::Reading;

    EXPECT_FALSE(scanner->scanWeb(strategy));
    EXPECT_EQ(stored(A).state, WebDocument::Redirected);
    EXPECT_FALSE(scanner->contains(URL(B)));
    // The rest of the queue stays in place.
    EXPECT_EQ(scanner->getNextDocument().url.getString(), C);
}

// One content type with the two conditions that decide how the body is taken, followed by what
// must come of it: whether links are found and whether visitors receive the text.
struct TypeCase {
    const char* name;
    const char* contentType;
    bool readWhole;
    bool unknownLength;
    bool parsed;
    bool bodyToVisitors;
};

void PrintTo(const TypeCase& c, std::ostream* out) {
    *out << c.name;
}

class ContentTypeTest : public ScanTest, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(ContentTypeTest, ParsedOnlyForExactlyTextHtml) {
    const TypeCase& c = GetParam();
    makeScanner(c.readWhole, 3);
    Reply r = page("<a href=\"b.html\">b</a>");
    r.contentType = c.contentType;
    r.unknownLength = c.unknownLength;
    script.replies[A] = {r};
    script.replies[B] = {page("")};
    addStart(A);

    EXPECT_TRUE(scanner->scanWeb(strategy));

    WebDocument a = stored(A);
    EXPECT_EQ(a.state, WebDocument::Scanned);
    EXPECT_EQ(a.contentType, c.contentType);
    EXPECT_EQ(a.contentLength, c.unknownLength ? -1 : static_cast<int>(r.body.size()));
    // The page has one link, so the number of links, and whether B is known at all, both show if
    // the body went through the parser.
    EXPECT_EQ(a.links.size(), c.parsed ? 1u : 0u);
    EXPECT_EQ(scanner->contains(URL(B)), c.parsed);
    ASSERT_FALSE(visits.empty());
    EXPECT_EQ(visits[0].hasBody, c.bodyToVisitors);
    if (c.bodyToVisitors) {
        EXPECT_EQ(visits[0].body, r.body);
    }
    // A parsed document reports Connecting, Connected, Connected, Reading, so Reading is at index
    // 3. An unparsed A that is the whole crawl gives three reports, and the size check keeps the
    // index in range.
    bool reading =
        strategy.events.size() >= 4 && strategy.events[3].event == WebScanStrategy::Reading;
    EXPECT_EQ(reading, c.parsed);
}

// The visitors get the body in two situations: when whole documents are asked for, whatever the
// type, and when an HTML page has no known length and must be read fully before parsing. Plain
// text of unknown length is not read. The type is compared with regard to case, so TEXT/HTML finds
// no parser.
INSTANTIATE_TEST_SUITE_P(
    Types, ContentTypeTest,
    ::testing::Values(TypeCase{"htmlKnownLength", "text/html", false, false, true, false},
                      TypeCase{"htmlUnknownLength", "text/html", false, true, true, true},
                      TypeCase{"htmlReadWhole", "text/html", true, false, true, true},
                      TypeCase{"plainText", "text/plain", false, false, false, false},
                      TypeCase{"plainUnknownLength", "text/plain", false, true, false, false},
                      TypeCase{"upperCaseHtml", "TEXT/HTML", false, false, false, false},
                      TypeCase{"plainReadWhole", "text/plain", true, false, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScanTest, UnknownLengthBodyEndsAtZeroByte) {
    std::string body = "<a href=\"b.html\">b</a>";
    // Appended as a character, because a zero byte inside a string literal would end the text when
    // it is turned into a string. The first link is before it and the second after it, so only B
    // may be found.
    body += '\0';
    body += "<a href=\"c.html\">c</a>";
    Reply r = page(body);
    // The unknown length is what sends the body through readAll and not through the stream, and
    // the cut at the zero byte is checked for that path.
    r.unknownLength = true;
    script.replies[A] = {r};
    script.replies[B] = {page("")};
    addStart(A);
    EXPECT_TRUE(scanner->scanWeb(strategy));
    EXPECT_EQ(linkTexts(stored(A)), std::vector<std::string>{B});
    EXPECT_FALSE(scanner->contains(URL(C)));
}

TEST_F(ScanTest, MailtoAndFtpAreShownNotRetrieved) {
    script.replies[A] = {
        page("<a href=\"mailto:shop@site.example\">m</a>"
             "<a href=\"ftp://ftp.site.example/pub/x.zip\">f</a>")};
    addStart(A);

    EXPECT_TRUE(scanner->scanWeb(strategy));

    // The factory is not even asked for these two protocols, unlike the next test, where it is
    // asked and has no connection to give.
    EXPECT_EQ(script.created, std::vector<std::string>{A});
    ASSERT_EQ(visits.size(), 3u);
    for (std::size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(visits[i].state, WebDocument::Unscanned);
        EXPECT_EQ(visits[i].depth, 1);
        EXPECT_FALSE(visits[i].hasBody);
    }
    EXPECT_EQ(stored("mailto:shop@site.example").state, WebDocument::Unscanned);
    EXPECT_EQ(stored("ftp://ftp.site.example/pub/x.zip").state, WebDocument::Unscanned);
}

TEST_F(ScanTest, ProtocolWithoutConnectionIsHandledLikeUnsupported) {
    script.replies[B] = {page("")};
    addStart(A);
    addStart(B);
    // The factory returns an empty handle for A. The crawl shows A to the visitors, leaves it
    // Unscanned and goes on with B, so the four events are all B's.
    script.noConnection.insert(A);

    EXPECT_TRUE(scanner->scanWeb(strategy));

    EXPECT_EQ(script.retrieved, std::vector<std::string>{B});
    EXPECT_EQ(stored(A).state, WebDocument::Unscanned);
    ASSERT_EQ(visits.size(), 2u);
    EXPECT_EQ(visits[0].url, A);
    EXPECT_EQ(visits[0].state, WebDocument::Unscanned);
    EXPECT_EQ(strategy.events.size(), 4u);  // none for A
}

TEST(WebScannerDefaultConnections, ValidUrlWithoutProtocolIsNotRetrieved) {
    // A path alone parses as a valid URL with no protocol, so no connection
    // exists for it.
    ASSERT_TRUE(URL("/a.html").isValid());
    ASSERT_EQ(URL("/a.html").getProtocol(), "");
    // No factory is set here, so the scanner uses its own way of making connections.
    WebScanner scanner;
    std::vector<Visit> visits;
    scanner.addVisitor(SharedRef<WebDocumentVisitor>(new RecordingVisitor(visits), true));
    scanner.addDocument(WebDocument(URL("/a.html"), 0, ""));
    RecordingStrategy strategy;
    EXPECT_TRUE(scanner.scanWeb(strategy));
    ASSERT_EQ(visits.size(), 1u);
    EXPECT_EQ(visits[0].url, "/a.html");
    EXPECT_EQ(scanner.getDocument(URL("/a.html")).state, WebDocument::Unscanned);
    EXPECT_TRUE(strategy.events.empty());
}

TEST_F(ScanTest, StopAtFirstConnectingLeavesStartUnscanned) {
    script.replies[A] = {page("")};
    addStart(A);
    strategy.stopAt = 1;
    // Connecting is reported before the retrieval, so stopping there means nothing was sent. The
    // record stays Unscanned, which leaves it for a later call of scanWeb.
    EXPECT_FALSE(scanner->scanWeb(strategy));
    EXPECT_TRUE(script.retrieved.empty());
    EXPECT_EQ(stored(A).state, WebDocument::Unscanned);
    EXPECT_TRUE(visits.empty());
}

// A supplies Connected, Redirecting and Reading. C always fails and, with a limit of 2, supplies
// RetryLater and then ConnectFailed. The last recorded event must be the one that was answered
// with false, so nothing is reported after a stop. Connecting is left to the test above.
TEST_F(ScanTest, EveryProgressEventCanStopTheCrawl) {
    using S = WebScanStrategy;
    for (int stopEvent :
         {S::Connected, S::Redirecting, S::Reading, S::RetryLater, S::ConnectFailed}) {
        SCOPED_TRACE(stopEvent);
        script = Script();
        visits.clear();
        // A new strategy drops the events and the stop condition of the previous round; otherwise
        // the back of the list could belong to an earlier crawl.
        strategy = RecordingStrategy();
        makeScanner(false, 2);
        Reply redirect = page("");
        redirect.redirectTo = B;
        script.replies[A] = {redirect};
        script.replies[C] = {failure("busy", true)};
        addStart(A);
        addStart(C);
        strategy.stopEvent = stopEvent;
        EXPECT_FALSE(scanner->scanWeb(strategy));
        EXPECT_EQ(strategy.events.back().event, stopEvent);
    }
}

TEST_F(ScanTest, RefusedReadingStoresScannedWithoutDetails) {
    Reply r = page("<a href=\"b.html\">b</a>");
    r.contentType = "text/html";
    r.lastModified = 99;
    script.replies[A] = {r};
    addStart(A);
    strategy.refuseReading.insert(A);

    EXPECT_TRUE(scanner->scanWeb(strategy));
    WebDocument a = stored(A);
    EXPECT_EQ(a.state, WebDocument::Scanned);
    EXPECT_EQ(a.lastModified, 0);
    EXPECT_EQ(a.contentLength, 0);
    // The type comes from the name of the URL and not from the reply, since a refused document has
    // none of the connection's details copied into its record.
    EXPECT_EQ(a.contentType, lookupTypeByName(A));
    EXPECT_TRUE(a.links.empty());
    EXPECT_TRUE(visits.empty());
}

TEST_F(ScanTest, QueuedDocumentThatIsGoneEndsTheLoop) {
    script.replies[A] = {page("")};
    script.replies[B] = {page("")};
    addStart(A);
    addStart(B);
    addStart(C);
    // B is removed while its text is still queued. The scanner then gets an empty record for B and
    // takes it for the end of the queue, so C, which is behind it, is not fetched. The call still
    // returns true because A was read.
    visitor->onVisit = [this](WebDocument& document) {
        if (document.url.getString() == A) scanner->removeDocument(URL(B));
    };
    EXPECT_TRUE(scanner->scanWeb(strategy));
    EXPECT_EQ(script.retrieved, std::vector<std::string>{A});
    EXPECT_EQ(stored(C).state, WebDocument::Unscanned);
}

TEST_F(ScanTest, SecondCallRebuildsQueueFromUnscannedDocuments) {
    script.replies[A] = {page("<a href=\"b.html\">b</a>")};
    script.replies[B] = {page("")};
    addStart(A);
    strategy.refuse.insert(B);
    EXPECT_TRUE(scanner->scanWeb(strategy));
    EXPECT_EQ(stored(B).state, WebDocument::Unscanned);

    // With the refusal lifted, the second call finds B among the Unscanned records and fetches it.
    // A is Scanned by now, so it is retrieved once over both calls.
    strategy.refuse.clear();
    EXPECT_TRUE(scanner->scanWeb(strategy));
    EXPECT_EQ(script.retrieved, (std::vector<std::string>{A, B}));
    EXPECT_EQ(stored(B).state, WebDocument::Scanned);
}

TEST_F(ScanTest, ProxySettingsAreReadAtEveryCall) {
    {
        // The surrounding block closes the stream, so the text is written out before the crawl
        // reads the file. The scanner was made in SetUp, before this file existed, so the values
        // can only have been read by scanWeb.
        std::ofstream ini(home / "smart.ini");
        ini << "[Web Scanner]\nProxy URL=http://proxy.example:3128/\n"
               "No proxy pattern=.*\\.local\n";
    }
    script.replies[A] = {page("")};
    script.replies[B] = {page("")};
    addStart(A);
    EXPECT_TRUE(scanner->scanWeb(strategy));

    // Without the file both settings must come back empty and not keep their earlier values. B is
    // the only record left to fetch, so it makes the second entry.
    std::filesystem::remove(home / "smart.ini");
    addStart(B);
    EXPECT_TRUE(scanner->scanWeb(strategy));

    // Fatal on purpose, as the checks after it index both entries.
    ASSERT_EQ(script.proxyArguments.size(), 2u);
    EXPECT_EQ(script.proxyArguments[0],
              (std::pair<std::string, std::string>{"http://proxy.example:3128/", ".*\\.local"}));
    EXPECT_EQ(script.proxyArguments[1], (std::pair<std::string, std::string>{"", ""}));
}

TEST_F(ScanTest, TraceTextsWhenTracingIsOn) {
    Reply redirect = page("<a href=\"http://elsewhere.example/x.html\">x</a>");
    redirect.redirectTo = B;
    script.replies[A] = {redirect};
    // The first reply may be retried and the second may not, so C alone produces both the retry
    // text and the giving-up text, whatever the attempt limit of 3 would allow.
    script.replies[C] = {failure("busy", true), failure("busy", false)};
    addStart(A);
    addStart(C);
    const std::string D = "http://site.example/d.html";
    script.replies[D] = {page("")};
    addStart(D);
    strategy.refuse.insert("http://elsewhere.example/x.html");
    // Refusing D's reading yields the reading message, while the link on the redirected page
    // yields the other rejection, the one made by acceptURL.
    strategy.refuseReading.insert(D);

    trace::reset();
    trace::setLevels("webscan", "weblib", "l");
    trace::setOutputs(trace::Stderr);
    ::testing::internal::CaptureStderr();
    // The result is ignored because only the trace texts matter. Capturing ends before the checks,
    // so their own failure messages are not swallowed.
    scanner->scanWeb(strategy);
    std::string out = ::testing::internal::GetCapturedStderr();
    trace::reset();

    for (const std::string& text : std::vector<std::string>{
             "Scanning " + A, std::string("Connected"), "Redirected to " + B,
             std::string("Adding new document"),
             std::string("Document is type text/html and is parsable"),
             std::string("Connect failed, will retry later"),
             std::string("Connect failed (busy), giving up"),
             std::string("Strategy rejected reading of document, moving on..."),
             std::string("Strategy rejected http://elsewhere.example/x.html, moving on...")}) {
        EXPECT_NE(out.find(text), std::string::npos) << text;
    }
}

}  // namespace
