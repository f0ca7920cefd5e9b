/*
 * Checks the daily message log and the process-wide trace by comparing the exact text they write.
 * The log tests share a fixture that fixes the time zone and sends the log to a fresh folder; a
 * test then installs a fake clock, logs, and reads back the file named after the clock's date. The
 * trace tests use no fixture: they call reset first, choose outputs, trace, and reset again so
 * that no setting reaches the next test.
 */
#include <gtest/gtest.h>

#include "tests/common/permissions.h"
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "support/dt.h"
#include "support/workdirs.h"
#include "support/trace.h"

namespace fs = std::filesystem;

namespace {

// A file that can't be opened yields an empty string, so a missing log shows up as a failed
// comparison.
std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The expected file names and times are in UTC; without this they would shift with the
        // machine's zone.
        setenv("TZ", "UTC", 1);
        tzset();
        // mkdtemp overwrites the X's in place, so this has to be a writable array.
        char tmpl[] = "/tmp/arbormap-log-XXXXXX";
        dir_ = mkdtemp(tmpl);
        setLogDirectory(dir_.string());
    }
    void TearDown() override {
        // Clocks set by the tests may hold a reference to a local of the test body, so none may
        // stay installed after it.
        DT_setClock({});
        setLogDirectory("");
        std::error_code ec;
        // A test may have taken away write permission, without which the folder's entries can't be
        // removed.
        fs::permissions(dir_, fs::perms::owner_all, ec);
        fs::remove_all(dir_, ec);
    }
    fs::path dir_;
};

}  // namespace

TEST_F(LogTest, LineFormatAndDailyFiles) {
    // 2 July 1997 09:05:03 UTC
    time_t t = 867834303;
    // Captured by reference, so advancing t below moves the clock without installing it again.
    DT_setClock([&] { return t; });
    EXPECT_EQ(LogMsg("first $s", "message"), 0);
    EXPECT_EQ(slurp(dir_ / "log-19970702"), "09:05:03       : first message\n");

    t += 15 * 3600;  // next day, 00:05:03
    LogMsg("second $n", 2);
    EXPECT_EQ(slurp(dir_ / "log-19970703"), "00:05:03       : second 2\n");
    EXPECT_EQ(slurp(dir_ / "log-19970702"), "09:05:03       : first message\n");
}

TEST_F(LogTest, TodayFileNameIsTheRealDate) {
    time_t t = 1797724800 + 3600;  // 2026-12-20 01:00 UTC
    DT_setClock([&] { return t; });
    LogMsg("x");
    EXPECT_TRUE(fs::exists(dir_ / "log-20261220"));
}

TEST_F(LogTest, CutsAt2047AndPrintsNull) {
    DT_setClock([] { return time_t(867834303); });
    std::string big(3000, 'm');
    LogMsg("$s", big.c_str());
    LogMsg("v=$s", static_cast<const char*>(nullptr));
    std::string text = slurp(dir_ / "log-19970702");
    // The limit applies to the message alone: the time prefix and the newline come on top of the
    // 2047 characters.
    EXPECT_EQ(text, "09:05:03       : " + big.substr(0, 2047) + "\n09:05:03       : v=(null)\n");
}

TEST_F(LogTest, UnwritableDirectoryGoesToStderr) {
    if (!permissionsBindUs()) {
        // root writes anywhere; use a path below a regular file instead
        std::ofstream(dir_ / "plain") << "x";
        // The log path now runs through a regular file, so opening it fails even for root.
        setLogDirectory((dir_ / "plain").string());
    } else {
        fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
    }
    DT_setClock([] { return time_t(867834303); });
    testing::internal::CaptureStderr();
    // The result is 0 even though the file can't be opened; the failure shows only on stderr.
    EXPECT_EQ(LogMsg("lost $s", "words"), 0);
    std::string err = testing::internal::GetCapturedStderr();
    std::string path = logPath("log-19970702");
    EXPECT_NE(err.find("LogMsg: Failed open of file \"" + path + "\": "), std::string::npos) << err;
    EXPECT_NE(err.find("\nMessage was: \"lost words\"\n"), std::string::npos) << err;
}

TEST(TraceTest, OffByDefaultAndLevelLookup) {
    trace::reset();
    EXPECT_FALSE(isTraceEnabled("weblib", "url", "l"));
    EXPECT_FALSE(isTraceEnabled("lib", "fu", "e"));
    trace::setOutputs(trace::Stderr);
    // Component comes before library here, the reverse of isTraceEnabled. The two-argument form
    // below matches its name as a library (netlib) or as a component (mtoken).
    trace::setLevels("url", "weblib", "l");
    trace::setLevels("netlib", "*");
    trace::setLevels("mtoken", "e");
    EXPECT_TRUE(isTraceEnabled("weblib", "url", "l"));
    EXPECT_FALSE(isTraceEnabled("weblib", "url", "e"));
    EXPECT_TRUE(isTraceEnabled("netlib", "sock", "i"));
    EXPECT_TRUE(isTraceEnabled("weblib", "mtoken", "e"));
    EXPECT_FALSE(isTraceEnabled("weblib", "webscan", "l"));

    testing::internal::CaptureStderr();
    traceEnter("weblib", "mtoken", "readMarkup", "$s,$n", "a", 3);
    traceOutput("inner $n", 5);
    traceOutputText("ends with newline\n");
    traceExit("weblib", "mtoken", "($b)", 1);
    std::string err = testing::internal::GetCapturedStderr();
    // Output between enter and exit is indented by three spaces, and text already ending in a
    // newline gets no second one.
    EXPECT_EQ(err, "readMarkup(a,3) >>\n   inner 5\n   ends with newline\n <<< (true)\n");
    trace::reset();
    EXPECT_FALSE(isTraceEnabled("netlib", "sock", "i"));
}

// The trace is the process's: crawls on several threads trace into the one
// file at once, and every line arrives whole.
TEST(TraceTest, LinesOfThreadsAtOnceArriveWhole) {
    char tmpl[] = "/tmp/arbormap-trace-XXXXXX";
    const fs::path dir = mkdtemp(tmpl);
    trace::reset();
    trace::setTraceFileName((dir / "trace.txt").string());
    trace::setOutputs(trace::File);
    constexpr int kLines = 300;
    std::vector<std::thread> threads;
    for (const char* text : {"first crawl's line", "second crawl's line", "third crawl's line"})
        threads.emplace_back([text] {
            for (int n = 0; n < kLines; ++n) traceOutputText(text);
        });
    for (std::thread& thread : threads) thread.join();
    trace::reset();

    std::istringstream lines(slurp(dir / "trace.txt"));
    std::map<std::string, int> counts;
    for (std::string line; std::getline(lines, line);) ++counts[line];
    const std::map<std::string, int> expected = {{"first crawl's line", kLines},
                                                 {"second crawl's line", kLines},
                                                 {"third crawl's line", kLines}};
    // A torn or merged line would add a key of its own or lower a count below 300, so equal maps
    // prove whole lines, whatever their order.
    EXPECT_EQ(counts, expected);
    fs::remove_all(dir);
}
