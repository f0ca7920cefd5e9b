#include "http/httplines.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/regexp.h"

namespace {

// What the response head's patterns make of a line, for comparison.
struct PatternRead {
    bool status = false;
    std::string code, reason;
    bool header = false;
    std::string name, value;
};

PatternRead byPatterns(const std::string& line) {
    static RegexpPattern status("HTTP[^ ]* ([^ ]*) (.*)");
    static RegexpPattern bare("HTTP[^ ]* ([^ ]*)");
    static RegexpPattern header("([^:]+): *(.*) *");
    PatternRead read;
    if (status.matches(line)) {
        read.status = true;
        read.code = status.variable(1);
        read.reason = status.variable(2);
    } else if (bare.matches(line)) {
        read.status = true;
        read.code = bare.variable(1);
    }
    if (header.matches(line)) {
        read.header = true;
        read.name = header.variable(1);
        read.value = header.variable(2);
    }
    return read;
}

void expectSameRead(const std::string& line) {
    SCOPED_TRACE("line '" + line + "'");
    const PatternRead expected = byPatterns(line);
    std::string code, reason;
    switch (httplines::readStatus(line, code, reason)) {
        case httplines::Status::None:
            EXPECT_FALSE(expected.status);
            break;
        case httplines::Status::Unusual:
            // Left to the patterns: an empty code, which they do match.
            EXPECT_TRUE(expected.status);
            break;
        case httplines::Status::Read:
            EXPECT_TRUE(expected.status);
            EXPECT_EQ(code, expected.code);
            EXPECT_EQ(reason, expected.reason);
            break;
    }
    const auto header = httplines::readHeader(line);
    ASSERT_EQ(header.has_value(), expected.header);
    if (header) {
        EXPECT_EQ(header->first, expected.name);
        EXPECT_EQ(header->second, expected.value);
    }
}

TEST(HttpLinesTest, ReadsLinesAsTheHeadPatternsDo) {
    const std::vector<std::string> lines = {
        "HTTP/1.0 200 OK",
        "HTTP/1.1 404 Not Found",
        "HTTP/1.0 200",
        "HTTP/1.0 200 ",
        "HTTP/1.0  200 OK",
        "HTTP/1.0 ",
        "HTTP/1.0",
        "HTTP 301 Moved  Permanently ",
        "http/1.0 200 OK",
        " HTTP/1.0 200 OK",
        "HTTPS/2 200 x y z",
        "HTTP/1.0\t200 OK",
        "Content-Type: text/html",
        "Content-Length:42",
        "X-Empty:",
        "X-Spaces:    ",
        "X-Trail: value  ",
        ": no name",
        "NoColon",
        "a:b:c",
        "Location:  http://h/p?q=a:b",
        "Name : spaced",
        "",
        ":",
        "::",
        "HTTP/1.0 200 OK: yes",
        std::string("N\0x: v\0w", 8),
    };
    for (const std::string& line : lines) expectSameRead(line);

    // And lines made of the characters that matter, in every order.
    std::mt19937 random(19);
    const std::string alphabet = "HTP/1 :\tx";
    for (int i = 0; i < 20000; ++i) {
        std::string line = i % 2 ? "HTTP" : "";
        const int length = static_cast<int>(random() % 12);
        for (int c = 0; c < length; ++c) line += alphabet[random() % alphabet.size()];
        expectSameRead(line);
    }
}

}  // namespace

namespace {

// A status is three digits from 100 to 599; a status line with anything else
// in the code's place cannot be framed.
TEST(HttpLinesTest, StatusLinesAndTheirCodes) {
    using Shape = httplines::StatusLine::Shape;
    const struct {
        const char* line;
        Shape shape;
        int status;
        const char* reason;
    } cases[] = {
        {"HTTP/1.0 200 OK", Shape::Good, 200, "OK"},
        {"HTTP/1.1 404", Shape::Good, 404, ""},
        {"HTTP/1.1 404 ", Shape::Good, 404, ""},
        {"HTTP/1.1 103 Early Hints", Shape::Good, 103, "Early Hints"},
        {"HTTP/1.1 599 x y", Shape::Good, 599, "x y"},
        {"HTTP/1.1 100 Continue", Shape::Good, 100, "Continue"},
        {"HTTP/1.1 4294967500 OK", Shape::Malformed, 0, ""},
        {"HTTP/1.1 4294967496 OK", Shape::Malformed, 0, ""},
        {"HTTP/1.1 2000 OK", Shape::Malformed, 0, ""},
        {"HTTP/1.1 0200 OK", Shape::Malformed, 0, ""},
        {"HTTP/1.1 20 OK", Shape::Malformed, 0, ""},
        {"HTTP/1.1 -1 OK", Shape::Malformed, 0, ""},
        {"HTTP/1.1 +20 OK", Shape::Malformed, 0, ""},
        {"HTTP/1.1 -20", Shape::Malformed, 0, ""},
        {"HTTP/1.1  200 OK", Shape::Malformed, 0, ""},
        {"HTTP/1.1 ", Shape::Malformed, 0, ""},
        {"HTTP/1.1 OK", Shape::Malformed, 0, ""},
        {"HTTP/1.1 abc", Shape::Malformed, 0, ""},
        {"HTTP/1.1 2O0 OK", Shape::Malformed, 0, ""},
        {"HTTP/1.1 099 Low", Shape::Malformed, 0, ""},
        {"HTTP/1.1 600 High", Shape::Malformed, 0, ""},
        {"HTTP/1.1 200\tOK", Shape::Malformed, 0, ""},
        {"HTTP/1.1", Shape::None, 0, ""},
        {" HTTP/1.1 200 OK", Shape::None, 0, ""},
        {"Hello there", Shape::None, 0, ""},
        {"", Shape::None, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const httplines::StatusLine read = httplines::parseStatusLine(c.line);
        EXPECT_EQ(read.shape, c.shape);
        EXPECT_EQ(read.status, c.status);
        if (c.shape == Shape::Good) {
            EXPECT_EQ(read.reason, c.reason);
        }
    }
}

TEST(HttpLinesTest, InterimAnswersAreTheOneHundredsButSwitchingProtocols) {
    for (int status : {100, 102, 103, 150, 199})
        EXPECT_TRUE(httplines::isInterim(status)) << status;
    for (int status : {0, 99, 101, 200, 204, 304})
        EXPECT_FALSE(httplines::isInterim(status)) << status;
}

}  // namespace
