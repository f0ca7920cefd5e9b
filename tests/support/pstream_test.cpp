/*
 * Checks the text format that PStreamWriter produces and PStreamReader parses, with string streams
 * in place of files. Each value is followed by one blank, and strings travel in braces with a
 * backslash before any brace or backslash inside. Some tests send values through the writer and
 * back through the reader; others give the reader handwritten text to pin down how it treats a
 * wrong header, cut input or a bad number. The reader's second argument says whether a header must
 * come first.
 */
#include "support/pstream.h"

#include <gtest/gtest.h>

#include <sstream>

TEST(PStream, HeaderAndValuesRoundTrip) {
    std::ostringstream out;
    PStreamWriter writer(out);
    writer.writeHeader();
    // The literal at the end must be written as a string. A const char* converts to bool more
    // readily than to std::string, so without its own overload it would come out as true.
    writer << true << false << -42 << 4000000000u << -1234567890123L << std::string("host")
           << "chars";
    writer.endRecord();
    EXPECT_EQ(out.str(), "KXPStream 1 true false -42 4000000000 -1234567890123 {host} {chars} \n");

    std::istringstream in(out.str());
    PStreamReader reader(in, true);
    ASSERT_TRUE(reader.ok());
    EXPECT_EQ(reader.version(), 1);
    // The flags start as the opposite of what was written, so a read that stores nothing is
    // noticed.
    bool t = false, f = true;
    int i = 0;
    unsigned int u = 0;
    long l = 0;
    std::string s1, s2;
    reader >> t >> f >> i >> u >> l >> s1 >> s2;
    EXPECT_TRUE(reader.good());
    EXPECT_TRUE(t);
    EXPECT_FALSE(f);
    EXPECT_EQ(i, -42);
    EXPECT_EQ(u, 4000000000u);
    EXPECT_EQ(l, -1234567890123L);
    EXPECT_EQ(s1, "host");
    EXPECT_EQ(s2, "chars");
}

TEST(PStream, TrickyStringsRoundTrip) {
    struct Case {
        // std::string can hold the NUL of the last case, given explicit lengths: 8 for the value,
        // and 11 with two braces and the blank.
        std::string value;
        std::string encoded;
    } cases[] = {
        {"a{b}c\\d", "{a\\{b\\}c\\\\d} "},
        {"", "{} "},
        {"two\nlines\r\n", "{two\nlines\r\n} "},
        {"}}}", "{\\}\\}\\}} "},
        {"\\", "{\\\\} "},
        {"blanks  and\ttabs ", "{blanks  and\ttabs } "},
        {std::string("nul\0byte", 8), std::string("{nul\0byte} ", 11)},
    };
    for (const Case& c : cases) {
        std::ostringstream out;
        PStreamWriter writer(out);
        writer << c.value;
        EXPECT_EQ(out.str(), c.encoded);
        // The second string shows that the first read stops at its own closing brace, not at an
        // escaped one.
        std::istringstream in(out.str() + "{after} ");
        PStreamReader reader(in, false);
        std::string back = "junk", after;
        reader >> back >> after;
        EXPECT_EQ(back, c.value);
        EXPECT_EQ(after, "after");
    }
}

TEST(PStream, NullCharPointerWritesEmptyString) {
    std::ostringstream out;
    PStreamWriter writer(out);
    writer << static_cast<const char*>(nullptr);
    EXPECT_EQ(out.str(), "{} ");
}

TEST(PStream, WrongHeaderRefusesEveryRead) {
    for (const char* text : {"KXPStreams 1 {x} 5 ", "{x} 5 ", "", "kxpstream 1 5"}) {
        std::istringstream in(text);
        PStreamReader reader(in, true);
        EXPECT_FALSE(reader.ok()) << text;
        std::string s = "unchanged";
        int n = 77;
        reader >> s >> n;
        EXPECT_EQ(s, "unchanged");
        EXPECT_EQ(n, 77);
    }
}

TEST(PStream, FailedStreamGivesReaderNotOk) {
    std::istringstream in("KXPStream 1 ");
    // The header text is correct, so only the stream's state can make the reader refuse.
    in.setstate(std::ios::failbit);
    PStreamReader reader(in, true);
    EXPECT_FALSE(reader.ok());
}

TEST(PStream, CutFileYieldsStringSoFar) {
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"{", ""},
        {"{abc", "abc"},
        {"{ab\\", "ab"},
        {"no brace at all", ""},
    };
    // A backslash with nothing after it is dropped, and the old content is replaced even when no
    // brace is found.
    for (const Case& c : cases) {
        std::istringstream in(c.text);
        PStreamReader reader(in, false);
        std::string s = "junk";
        reader >> s;
        EXPECT_EQ(s, c.expected) << c.text;
    }
}

TEST(PStream, ReaderWithoutHeaderReadsFromFirstByte) {
    std::istringstream in("12 true {x} ");
    PStreamReader reader(in, false);
    EXPECT_TRUE(reader.ok());
    EXPECT_EQ(reader.version(), 1);
    int n = 0;
    bool b = false;
    std::string s;
    reader >> n >> b >> s;
    EXPECT_EQ(n, 12);
    EXPECT_TRUE(b);
    EXPECT_EQ(s, "x");
}

TEST(PStream, HeaderVersionIsRead) {
    std::istringstream in("KXPStream 7 3 ");
    PStreamReader reader(in, true);
    EXPECT_TRUE(reader.ok());
    EXPECT_EQ(reader.version(), 7);
    int n = 0;
    reader >> n;
    EXPECT_EQ(n, 3);
}

TEST(PStream, BadNumberFailsTheStream) {
    std::istringstream in("KXPStream 1 abc 5 ");
    PStreamReader reader(in, true);
    int n = 9;
    reader >> n;
    EXPECT_FALSE(reader.good());
    int m = 9;
    // The stream stays failed, so the 5 is not read and m keeps its 9.
    reader >> m;
    EXPECT_EQ(m, 9);
}
