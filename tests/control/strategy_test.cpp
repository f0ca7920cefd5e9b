#include <gtest/gtest.h>

#include "control/outlinestrategy.h"
#include "control/scanflags.h"
#include "platform/fakes.h"
#include "support/message.h"
#include "support/trace.h"
#include "http/webconn.h"

namespace {

// Just enough of a connection for the progress report: its URL.
class StubConnection : public WebConnection {
  public:
    explicit StubConnection(const URL& url) : WebConnection(url) {}
    int retrieve(std::string_view, std::string_view) override { return 0; }
    // Empty unless a test sets it; progress adds it below the CONNECT FAILED line when there is
    // something to say.
    std::string getError() override { return errorText; }
    int getRedirectCount() override { return 0; }
    bool isRetryable() override { return false; }
    std::string readAll() override { return {}; }
    int getContentLength() override { return -1; }
    std::string getContentType() override { return {}; }
    int32_t getLastModified() override { return 0; }
    std::string getHeader(std::string_view) override { return {}; }
    std::istream& getStream() override { return stream; }
    void addRequestHeader(std::string_view, std::string_view) override {}
    int isNetwork() override { return 1; }

    std::string errorText;

  private:
    // Has to be a member because getStream returns a reference that outlives the call.
    std::istringstream stream;
};

class StrategyTest : public ::testing::Test {
  protected:
    // Cleared on both sides, since a flag left set would make progress return false in whichever
    // test runs next.
    void SetUp() override { setCancelRequested(false); }
    void TearDown() override {
        setCancelRequested(false);
        trace::reset();
    }

    // Page and pump are declared before the strategy that uses them. Members are built in this
    // order and destroyed in reverse, so both exist for the strategy's whole life.
    platform::FakePageWindow page;
    platform::FakeMessagePump pump;
    // In order: the scope, the pattern of paths to refuse, the deepest level allowed, the window,
    // the number of the item that shows the status, and the pump.
    OutlineScanStrategy strategy{
        SiteScope(URL("http://www.site.com/docs")), ".*cgi.*", 10, page, 213, pump};
    StubConnection connection{URL("http://www.site.com/docs/a.html")};
    Message status{""};
};

// A URL has to pass three tests: level, scope and filter. Level 10 is still accepted and 11 is
// not. The filter matches anywhere in the path, so mycgiform.html is refused, but it minds letter
// case, so CGI-BIN passes.
TEST_F(StrategyTest, AcceptURL) {
    struct Case {
        const char* url;
        int level;
        bool accepted;
    };
    const Case cases[] = {
        {"http://www.site.com/docs/a.html", 0, true},
        {"http://www.site.com/docs/a.html", 10, true},
        {"http://www.site.com/docs/a.html", 11, false},
        {"http://www.site.com/other/a.html", 1, false},
        {"http://www.site.com/docs/cgi-bin/x", 1, false},
        {"http://www.site.com/docs/mycgiform.html", 1, false},
        {"http://www.site.com/docs/CGI-BIN/x", 1, true},
        // The scope is the start of the URL: another host carrying the scope
        // in its query stays outside.
        {"http://elsewhere.org/find?u=www.site.com/docs/", 1, false},
        // A sibling folder that starts with the scope's last segment is inside.
        {"http://www.site.com/docs_archive/a.html", 1, true},
        // The cgi filter sees the path only.
        {"http://www.site.com/docs/a.html?cgi=1", 1, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(strategy.acceptURL(URL(c.url), c.level), c.accepted) << c.url << " " << c.level;
}

TEST_F(StrategyTest, BeyondDepthCountsDistinctURLsOfTheSiteThatOnlyTheDepthKeptOut) {
    const char* const refused[] = {
        "http://www.site.com/docs/deep.html",  "http://www.site.com/docs/deep.html#part",
        "http://www.site.com/docs/deep2.html",
        "http://www.site.com/other/x.html",    // outside the site anyway
        "http://www.site.com/docs/cgi-bin/x",  // the cgi rule anyway
    };
    for (const char* url : refused) EXPECT_FALSE(strategy.acceptURL(URL(url), 11)) << url;
    EXPECT_EQ(strategy.beyondDepthCount(), 2);
    // What the crawl would have followed, without counting it again.
    EXPECT_TRUE(strategy.wouldFollow(URL("http://www.site.com/docs/a.html"), 3));
    EXPECT_FALSE(strategy.wouldFollow(URL("http://www.site.com/docs/a.html"), 11));
    EXPECT_EQ(strategy.beyondDepthCount(), 2);
}

TEST_F(StrategyTest, URLFiltersAreSearchedForButSpareTheStart) {
    strategy.setURLFilters({"docs/(guide|api)/"},
                           {"\\.pdf$", "^http://www\\.site\\.com/docs/api/old"});
    struct Case {
        const char* url;
        int level;
        bool accepted;
    };
    const Case cases[] = {
        {"http://www.site.com/docs/index.html", 0, true},  // the start, whatever the filters
        {"http://www.site.com/docs/index.html", 1, false},
        {"http://www.site.com/docs/guide/a.html", 1, true},
        {"http://www.site.com/docs/guide/a.pdf", 1, false},
        {"http://www.site.com/docs/guide/a.pdf.html", 1, true},
        {"http://www.site.com/docs/api/old/x.html", 1, false},
        {"http://www.site.com/docs/api/new/old/x.html", 1, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(strategy.acceptURL(URL(c.url), c.level), c.accepted) << c.url;
        EXPECT_EQ(strategy.wouldFollow(URL(c.url), c.level), c.accepted) << c.url;
    }
}

TEST_F(StrategyTest, AcceptURLTracesItsAnswer) {
    // Output and levels have to be set before the calls, as the answers appear on standard error
    // only while tracing is on.
    trace::setOutputs(trace::Stderr);
    trace::setLevels("\"ArborMap\"", "\"ArborMapCtl\"", "l");
    ::testing::internal::CaptureStderr();
    strategy.acceptURL(URL("http://www.site.com/docs/a.html"), 1);
    strategy.acceptURL(URL("http://www.site.com/x.html"), 1);
    std::string out = ::testing::internal::GetCapturedStderr();
    // The two spaces after TRUE pad it to the width of FALSE, so the URLs line up in the trace.
    EXPECT_NE(out.find("STRATEGY returning TRUE  about http://www.site.com/docs/a.html"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("STRATEGY returning FALSE about http://www.site.com/x.html"),
              std::string::npos)
        << out;
}

TEST_F(StrategyTest, StatusTexts) {
    using E = WebScanStrategy::ScanEvent;
    EXPECT_TRUE(strategy.progress(connection, E::Reading, &status));
    EXPECT_TRUE(strategy.progress(connection, E::ConnectFailed, &status));
    for (E event : {E::Connecting, E::Redirecting, E::Connected, E::RetryLater})
        EXPECT_TRUE(strategy.progress(connection, event, &status));
    // Six events were reported but only two texts appear: the other four events return true and
    // leave the last text standing.
    EXPECT_EQ(page.statusTexts(),
              (std::vector<std::string>{"Reading ...\nhttp://www.site.com/docs/a.html",
                                        "CONNECT FAILED to http://www.site.com/docs/a.html"}));
    // Each new text is repainted at once.
    std::vector<std::string> expected = {
        "setItemText 213 Reading ...\nhttp://www.site.com/docs/a.html",
        "invalidateItem 213 1",
        "updateItem 213",
        "setItemText 213 CONNECT FAILED to http://www.site.com/docs/a.html",
        "invalidateItem 213 1",
        "updateItem 213"};
    // The whole call list is compared, which fixes the order of set, invalidate and update, and
    // shows that the silent events do not touch the window at all.
    EXPECT_EQ(page.calls(), expected);
}

TEST_F(StrategyTest, ConnectFailedSaysWhyOnTheNextLine) {
    // With no error text, as in the test above, the message has no second line.
    connection.errorText = "Could not find HTTP host www.site.com";
    strategy.progress(connection, WebScanStrategy::ConnectFailed, &status);
    EXPECT_EQ(page.statusTexts().back(),
              "CONNECT FAILED to http://www.site.com/docs/a.html\nCould not find HTTP host "
              "www.site.com");
}

TEST_F(StrategyTest, RetriesAreToldWithTheAttemptToComeButLeaveTheStatusLine) {
    struct Notice {
        int32_t attempt, attempts;
        std::string url, reason;
        bool operator==(const Notice&) const = default;
    };
    std::vector<Notice> notices;
    strategy.setRetryNotice(
        [&](int32_t attempt, int32_t attempts, const std::string& url, const std::string& reason) {
            notices.push_back({attempt, attempts, url, reason});
        },
        3);
    StubConnection other{URL("http://www.site.com/docs/b.html")};
    connection.errorText = "Could not connect: Connection refused (111)";
    // Two documents failing in turn: each counts its own attempts.
    for (StubConnection* c : {&connection, &other, &connection})
        EXPECT_TRUE(strategy.progress(*c, WebScanStrategy::RetryLater, &status));
    const std::string a = "http://www.site.com/docs/a.html";
    const std::string b = "http://www.site.com/docs/b.html";
    EXPECT_EQ(notices, (std::vector<Notice>{{2, 3, a, connection.errorText},
                                            {2, 3, b, ""},
                                            {3, 3, a, connection.errorText}}));
    EXPECT_TRUE(page.statusTexts().empty());
}

TEST_F(StrategyTest, RemembersTheFailureItShowedLast) {
    const std::string a = "http://www.site.com/docs/a.html";
    connection.errorText = "404: Not Found";
    EXPECT_FALSE(strategy.failureShown(a, "404: Not Found"));
    strategy.progress(connection, WebScanStrategy::ConnectFailed, &status);
    EXPECT_TRUE(strategy.failureShown(a, "404: Not Found"));
    EXPECT_FALSE(strategy.failureShown(a, "another reason"));
    EXPECT_FALSE(strategy.failureShown("http://www.site.com/docs/", "404: Not Found"));
    // A stop takes the line instead: the failure was not shown.
    setCancelRequested(true);
    strategy.progress(connection, WebScanStrategy::ConnectFailed, &status);
    EXPECT_FALSE(strategy.failureShown(a, "404: Not Found"));
    // Nor is a failure without a reason worth remembering.
    setCancelRequested(false);
    connection.errorText.clear();
    strategy.progress(connection, WebScanStrategy::ConnectFailed, &status);
    EXPECT_FALSE(strategy.failureShown(a, ""));
}

// With an empty queue the pump must not wait for its time to run out. At most one look at the
// clock shows that it does not loop.
TEST_F(StrategyTest, IdlePageReturnsAtOnce) {
    EXPECT_TRUE(strategy.progress(connection, WebScanStrategy::Connecting, &status));
    EXPECT_EQ(pump.dispatched(), 0);
    EXPECT_LE(pump.tickCalls(), 1);
}

TEST_F(StrategyTest, PumpStopsTakingMessagesAfterOneSecond) {
    // The second argument is the time in milliseconds by which handling the message moves the fake
    // clock.
    for (int k = 0; k < 5; ++k) pump.post(nullptr, 400);
    EXPECT_TRUE(strategy.progress(connection, WebScanStrategy::Connecting, &status));
    // Taken at 0, 400 and 800 ms; at 1200 ms the rest stays queued.
    EXPECT_EQ(pump.dispatched(), 3);
    EXPECT_EQ(pump.pending(), 2u);
    // Each report starts a new second: the two messages left over are taken at 0 and 400 ms, which
    // empties the queue.
    EXPECT_TRUE(strategy.progress(connection, WebScanStrategy::Connecting, &status));
    EXPECT_EQ(pump.pending(), 0u);
}

// The clock is checked before a message is taken, and the limit itself is already too late. After
// 999 ms the next two messages, which cost nothing, still go through. In the second round the
// first message uses exactly 1000 ms, so the one behind it stays queued.
TEST_F(StrategyTest, MessageJustInsideTheBudgetIsTaken) {
    pump.post(nullptr, 999);
    pump.post(nullptr, 0);
    pump.post(nullptr, 0);
    strategy.progress(connection, WebScanStrategy::Connecting, &status);
    EXPECT_EQ(pump.dispatched(), 3);
    pump.post(nullptr, 1000);
    pump.post(nullptr, 0);
    strategy.progress(connection, WebScanStrategy::Connecting, &status);
    EXPECT_EQ(pump.dispatched(), 4);
    EXPECT_EQ(pump.pending(), 1u);
}

TEST_F(StrategyTest, StopPressedDuringThePumpCancels) {
    // The flag changes while progress is already running, so it has to be looked at after the
    // messages are handled. Checking only on entry would return true here.
    pump.post([] { setCancelRequested(true); });
    EXPECT_FALSE(strategy.progress(connection, WebScanStrategy::Connected, &status));
    EXPECT_EQ(page.statusTexts(), std::vector<std::string>{"SCAN CANCELLED."});
    // Every later report says stop as well, whatever the event.
    EXPECT_FALSE(strategy.progress(connection, WebScanStrategy::Reading, &status));
    EXPECT_EQ(page.statusTexts().back(), "SCAN CANCELLED.");
}

}  // namespace
