/*
 * Checks two ways to fill in a text: formatMessage with typed placeholders such as $s, and Message
 * with bare dollars filled by << from left to right. In both, an inserted value is not searched
 * for placeholders, so a value that contains a dollar survives. numberPlaceholders is checked for
 * both notations, and the small helpers for replacing text and describing errno come last.
 */
#include "support/message.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>

TEST(FormatMessage, TypedLetters) {
    EXPECT_EQ(formatMessage("$s,$n,$n,$n", "abc", 1, 2, 3), "abc,1,2,3");
    EXPECT_EQ(formatMessage("[$s]", static_cast<const char*>(nullptr)), "[(null)]");
    // Any number other than 0 is true, not just 1.
    EXPECT_EQ(formatMessage("$b/$b", 0, 7), "false/true");
    EXPECT_EQ(formatMessage("$c$d$l", 'x', -4, 1234567890123L), "x-41234567890123");
    char buf[32];
    int x;
    // The text of a pointer depends on the C library, so the expected value is made with the same
    // library.
    std::snprintf(buf, sizeof buf, "%p", static_cast<void*>(&x));
    EXPECT_EQ(formatMessage("$p", static_cast<void*>(&x)), buf);
}

TEST(FormatMessage, NumberingRules) {
    // Each row is given the two values A and B. In "$1s $3s" number 2 is absent, so filling stops
    // after A: "$3s" stays as written and B is dropped.
    struct Case {
        const char* format;
        const char* expected;
    } cases[] = {
        // an unknown letter keeps its dollar and takes no argument
        {"$x and $s", "$x and A"},
        // pre-numbered: used twice prints twice, order by number
        {"$2s-$1s-$2s", "B-A-B"},
        // a gap ends the substitution
        {"$1s $3s", "A $3s"},
        // a dollar at the end is kept
        {"$s costs $", "A costs $"},
        {"back\\slash $s", "back\\slash A"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatMessage(c.format, "A", "B"), c.expected) << c.format;
}

TEST(FormatMessage, InsertedTextIsNotSearched) {
    EXPECT_EQ(formatMessage("$s $s", "$2s", "b"), "$2s b");
    EXPECT_EQ(formatMessage("$s", "$1$"), "$1$");
}

TEST(NumberPlaceholders, BothModes) {
    // The flag selects typed placeholders; $x is no known type and uses up no number. A text that
    // already has a number is left alone as a whole, in both modes, and an escaped dollar becomes
    // a plain one without a number.
    EXPECT_EQ(numberPlaceholders("$s,$n,$x", true), "$1s,$2n,$x");
    EXPECT_EQ(numberPlaceholders("a $1s", true), "a $1s");
    EXPECT_EQ(numberPlaceholders("$ and $", false), "$1$ and $2$");
    EXPECT_EQ(numberPlaceholders("cost \\$ $", false), "cost $ $1$");
    EXPECT_EQ(numberPlaceholders("$1$ $", false), "$1$ $");
}

TEST(MessageTest, FillsInOrder) {
    EXPECT_EQ((Message("Found $ link '$' -> URL '$'") << "a" << "b" << "c").text(),
              "Found a link 'b' -> URL 'c'");
    // Once a value has been given, the places still open appear in their numbered form. A message
    // that gets no value at all keeps its text as written.
    EXPECT_EQ((Message("Found $ link '$' -> URL '$'") << "a").text(),
              "Found a link '$2$' -> URL '$3$'");
    EXPECT_EQ((Message("$ and $") << "$2$" << "x").text(), "$2$ and x");
    EXPECT_EQ((Message("n=$, extra dropped") << 42 << "more").text(), "n=42, extra dropped");
    EXPECT_EQ(Message("no value $ here").text(), "no value $ here");
    EXPECT_EQ((Message("null $") << static_cast<const char*>(nullptr)).text(), "null (null)");
}

TEST(MessageTest, TraceMessageDisabledWhenTracingIsOff) {
    // With the trace category off, << is ignored and the text stays unfilled.
    Message m("x $", "weblib", "url");
    EXPECT_FALSE(m.isEnabled());
    m << "y";
    EXPECT_EQ(m.text(), "x $");
}

TEST(ReplaceAllTest, ResumesAfterReplacement) {
    std::string s = "aaa";
    // The replacement contains the searched text, so a search that went on inside it would never
    // end.
    replaceAll(s, "a", "aa");
    EXPECT_EQ(s, "aaaaaa");
    s = "x--y--";
    replaceAll(s, "--", "-");
    EXPECT_EQ(s, "x-y-");
}

TEST(ErrnoTextTest, DescribesFailedOpen) {
    FILE* f = std::fopen("/nonexistent-dir-for-test/file", "r");
    ASSERT_EQ(f, nullptr);
    // Reads the errno left by fopen, so nothing that changes errno may come in between.
    EXPECT_EQ(errnoText(), "No such file or directory (2)");
    EXPECT_EQ(errnoText(999999), "Unknown (999999)");
}
