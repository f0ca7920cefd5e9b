/*
 * Checks how trace settings written as text, given directly or through ARBORMAP_TRACE, decide
 * which library, module and level combinations are traced. Some tests pass the text to
 * trace::configure and choose an output themselves; the environment tests let
 * configureFromEnvironment do both. Settings and outputs last beyond a single call, so the fixture
 * clears them and the variable before and after each test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/trace.h"

namespace {

class TraceConfigTest : public ::testing::Test {
  protected:
    void SetUp() override {
        trace::reset();
        // The shell that starts the tests may have the variable set, and DefaultIsAllOff needs it
        // absent.
        unsetenv("ARBORMAP_TRACE");
    }
    void TearDown() override {
        trace::reset();
        unsetenv("ARBORMAP_TRACE");
    }
};

}  // namespace

TEST_F(TraceConfigTest, DefaultIsAllOff) {
    trace::configureFromEnvironment();
    EXPECT_EQ(trace::outputs(), 0u);
    EXPECT_FALSE(isTraceEnabled("weblib", "url", "e"));
    EXPECT_FALSE(isTraceEnabled("lib", "log", "*"));
}

TEST_F(TraceConfigTest, EntriesSetLevelsPerPairAndName) {
    // Both ';' and ',' part entries. "lib=ls" names no module, so it holds for dt and fu alike: l
    // and s are on, e stays off. "mtoken=x" names no library and still applies to weblib/mtoken.
    ASSERT_TRUE(trace::configure("weblib/url=e;lib=ls,netlib=*: mtoken=x"));
    trace::setOutputs(trace::Stderr);
    struct Case {
        const char* library;
        const char* module;
        const char* level;
        bool enabled;
    };
    const Case cases[] = {
        {"weblib", "url", "e", true},       // pair entry
        {"weblib", "url", "l", false},      //
        {"weblib", "webscan", "e", false},  // the pair names only that module
        {"lib", "dt", "l", true},           // library entry
        {"lib", "fu", "s", true},           //
        {"lib", "fu", "e", false},          //
        {"netlib", "", "i", true},          // "*" enables every level
        {"weblib", "mtoken", "e", true},    // "x" too; blanks around an entry are dropped
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isTraceEnabled(c.library, c.module, c.level), c.enabled)
            << c.library << "/" << c.module << " " << c.level;
    }
}

TEST_F(TraceConfigTest, BadTextHasNoValidEntry) {
    // Nothing valid remains in any of these: no entry at all, a name without levels, or a level
    // letter that is not known.
    for (const char* text : {"", ";;", "url", "url=q", "a/b/c"}) {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(trace::configure(text)) << text;
        testing::internal::GetCapturedStderr();
    }
    testing::internal::CaptureStderr();
    // One valid entry is enough for true. The message quotes the rejected text, so a user can find
    // it in a longer setting.
    EXPECT_TRUE(trace::configure("url=z;mtoken=e;"));  // the bad entry is skipped
    EXPECT_NE(testing::internal::GetCapturedStderr().find("url=z"), std::string::npos);
    trace::setOutputs(trace::Stderr);
    EXPECT_TRUE(isTraceEnabled("weblib", "mtoken", "e"));
    EXPECT_FALSE(isTraceEnabled("weblib", "url", "e"));
}

TEST_F(TraceConfigTest, EnvironmentTurnsOnStderrTracing) {
    setenv("ARBORMAP_TRACE", "weblib/url=e", 1);
    trace::configureFromEnvironment();
    EXPECT_TRUE(trace::outputs() & trace::Stderr);
    EXPECT_TRUE(isTraceEnabled("weblib", "url", "e"));
    EXPECT_FALSE(isTraceEnabled("weblib", "webscan", "e"));

    testing::internal::CaptureStderr();
    traceEnter("weblib", "url", "URL::parseurl", "$s", "http://a/");
    traceExit("weblib", "url", "");
    // No entry covers webscan, so this call must print nothing even though stderr output is on.
    traceEnter("weblib", "webscan", "WebScanner::scanWeb", "-");
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("URL::parseurl(http://a/) >>"), std::string::npos) << out;
    EXPECT_EQ(out.find("scanWeb"), std::string::npos) << out;
}

TEST_F(TraceConfigTest, EnvironmentWithoutValidEntryStaysOff) {
    setenv("ARBORMAP_TRACE", "nonsense", 1);
    testing::internal::CaptureStderr();
    trace::configureFromEnvironment();
    // The message names the variable, and no output is switched on for a setting that selects
    // nothing.
    EXPECT_NE(testing::internal::GetCapturedStderr().find("ARBORMAP_TRACE"), std::string::npos);
    EXPECT_EQ(trace::outputs(), 0u);
}
