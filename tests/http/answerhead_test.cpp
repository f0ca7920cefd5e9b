/*
 * Feeds the bytes of HTTP answers to a HeadReader and checks where the head ends, what it holds
 * and why a reading is given up. The reader sees growing prefixes of one string, and its state is
 * then copied into a plain record, so that two readings compare with a single ==. The table test
 * checks the reading of the whole bytes against expected values, then demands the same record from
 * smaller pieces. The last test looks at headers and framing behind an interim answer, also
 * through readAnswerHead.
 */
#include "http/answerhead.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/httplines.h"

namespace {

// What a reading found, in a form that compares whole.
struct Read {
    HeadEnd end;
    // For a complete head this equals size; for any other end size is 0, whatever was consumed.
    std::size_t consumed;
    std::size_t size;
    int status;
    std::string code, reason;
    std::vector<std::string> lines;    // every line read
    std::vector<std::string> headers;  // the last answer's, "name=value"
    std::int64_t length;
    bool chunked, http11;

    bool operator==(const Read&) const = default;
};

// The head's lines are looked up in bytes, so this must be the same text the reader was given. The
// record holds copies.
Read describe(const HeadReader& reader, std::string_view bytes) {
    const AnswerHead& h = reader.head();
    Read read{h.end, reader.consumed(), h.size, h.status, h.code, h.reason, {}, {},
              h.length, h.chunked, h.http11};
    for (const AnswerHead::Line& line : h.lines) read.lines.emplace_back(AnswerHead::line(bytes, line));
    // Starting at lastAnswer keeps the headers of interim answers out. Lines without a name are
    // skipped, so ":no name" and "no colon" in the framing test add nothing.
    for (std::size_t i = h.lastAnswer; i < h.lines.size(); ++i)
        if (h.lines[i].nameSize > 0)
            read.headers.push_back(std::string(AnswerHead::name(bytes, h.lines[i])) + "=" +
                                   std::string(AnswerHead::value(bytes, h.lines[i])));
    return read;
}

// Reads bytes given piece bytes at a time (0: all at once), as a socket
// would deliver them, then the end.
Read readInPieces(const std::string& bytes, std::size_t piece) {
    HeadReader reader;
    // With a piece size the first call passes an empty view, so the reader also has to cope with
    // no bytes. With 0 the first call has all the bytes and the end.
    std::size_t given = piece == 0 ? bytes.size() : 0;
    for (;;) {
        const bool ended = given >= bytes.size();
        // Each call passes the whole prefix again, not just the new bytes. Ten bytes in pieces of
        // 7 are seen as 0, 7 and 10 bytes: given reaches 14, and min brings it back to the size.
        if (reader.read(std::string_view(bytes).substr(0, std::min(given, bytes.size())), ended))
            break;
        EXPECT_FALSE(ended) << "an ended reading is over";
        // The expectation above only records a failure, so without this break a reader that never
        // finishes would loop forever.
        if (ended) break;
        given += piece;
    }
    return describe(reader, bytes);
}

std::string repeated(const std::string& text, int times) {
    std::string all;
    for (int i = 0; i < times; ++i) all += text;
    return all;
}

// However the bytes come, one at a time or all at once, the head is read
// the same, and it ends where it ends.
TEST(AnswerHead, TheReadingIsTheSameHoweverTheBytesCome) {
    // "X: " takes the other three characters, so the line is exactly at the limit and one more v
    // puts it past.
    const std::string longValue(httplines::kMaxHeaderLine - 3, 'v');
    const std::string interim = "HTTP/1.1 103 Early Hints\r\nLink: </s.css>\r\n\r\n";
    const struct {
        const char* name;
        std::string bytes;
        HeadEnd end;
        // 0 when there is no status line or the head did not complete. The status 4294967500 would
        // become 204 if cut to 32 bits, so that case shows it is refused, not wrapped.
        int status;
        // Status lines count and blank lines do not: two interim answers of two lines each and a
        // final status line make 5.
        std::size_t lines;
    } cases[] = {
        {"a page and its body", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello",
         HeadEnd::Complete, 200, 2},
        {"bare newlines", "HTTP/1.0 404 Not Found\nX: y\n\nbody", HeadEnd::Complete, 404, 2},
        {"interim answers first", interim + interim + "HTTP/1.1 204 No Content\r\n\r\n",
         HeadEnd::Complete, 204, 5},
        {"no status line", "X-First: 1\r\n\r\n", HeadEnd::Complete, 0, 1},
        {"nothing at all", "", HeadEnd::Incomplete, 0, 0},
        {"cut in the headers", "HTTP/1.1 200 OK\r\nContent-Le", HeadEnd::Incomplete, 0, 1},
        {"cut after an interim answer", interim, HeadEnd::Incomplete, 0, 2},
        {"a line at the limit", "HTTP/1.1 200 OK\r\nX: " + longValue + "\r\n\r\n",
         HeadEnd::Complete, 200, 2},
        {"a line past the limit", "HTTP/1.1 200 OK\r\nX: " + longValue + "v\r\n\r\n",
         HeadEnd::LineTooLong, 0, 1},
        {"an endless line", "HTTP/1.1 200 OK\r\nX: " + std::string(300000, 'a'),
         HeadEnd::LineTooLong, 0, 1},
        {"a thousand headers",
         "HTTP/1.1 200 OK\r\n" + repeated("X: v\r\n", httplines::kMaxHeaderLines) + "\r\n",
         HeadEnd::Complete, 200, 1001},
        {"one header too many",
         "HTTP/1.1 200 OK\r\n" + repeated("X: v\r\n", httplines::kMaxHeaderLines + 1) + "\r\n",
         HeadEnd::TooManyLines, 0, 1001},
        {"a status beyond three digits", "HTTP/1.1 4294967500 OK\r\nContent-Length: 5\r\n\r\n",
         HeadEnd::MalformedStatus, 0, 1},
        {"endless interim answers", repeated(interim, httplines::kMaxInterimAnswers + 2),
         HeadEnd::TooManyInterim, 0, 2 * (httplines::kMaxInterimAnswers + 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Read whole = readInPieces(c.bytes, 0);
        EXPECT_EQ(whole.end, c.end);
        EXPECT_EQ(whole.status, c.status);
        EXPECT_EQ(whole.lines.size(), c.lines);
        if (c.end == HeadEnd::Complete) {
            EXPECT_EQ(whole.size, whole.consumed);
            // No further status line may follow the head, which shows that the reader did not stop
            // at an interim answer.
            EXPECT_EQ(c.bytes.substr(whole.size).find("HTTP/"), std::string::npos);
        } else {
            EXPECT_EQ(whole.size, 0u);
        }
        // Big heads in bigger pieces only: a byte at a time reads them as well,
        // but slowly.
        for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
            if (piece < 4096 && c.bytes.size() > 20000) continue;
            EXPECT_EQ(readInPieces(c.bytes, piece), whole) << "in pieces of " << piece;
        }
    }
}

// The headers are the final answer's, read as the header table keeps them;
// the framing is the last line's of each name.
TEST(AnswerHead, HeadersAndFramingAreTheFinalAnswers) {
    const std::string bytes =
        "HTTP/1.1 100 Continue\r\nContent-Type: text/css\r\n\r\n"
        "HTTP/1.1 200 OK\r\nContent-Type:   text/html; charset=utf-8\r\n"
        "Content-Length: 7\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: gzip, chunked\r\n"
        ":no name\r\nno colon\r\nX-Trailing: kept  \r\n\r\n";
    const Read read = readInPieces(bytes, 0);
    EXPECT_EQ(read.end, HeadEnd::Complete);
    EXPECT_EQ(read.code, "200");
    EXPECT_EQ(read.reason, "OK");
    // Blanks before a value are dropped, as for Content-Type, while those after it stay, as for
    // X-Trailing.
    EXPECT_EQ(read.headers,
              (std::vector<std::string>{"Content-Type=text/html; charset=utf-8",
                                        "Content-Length=7", "Transfer-Encoding=gzip",
                                        "Transfer-Encoding=gzip, chunked",
                                        "X-Trailing=kept  "}));
    EXPECT_TRUE(read.http11);
    EXPECT_TRUE(read.chunked);
    EXPECT_EQ(read.length, 7);
    const AnswerHead head = readAnswerHead(bytes);
    EXPECT_EQ(head.contentLength, -1);  // beside a transfer coding
    EXPECT_EQ(head.contentType, "text/html");
    EXPECT_TRUE(head.encoded);
    // The name is found whatever its case, and the value keeps the charset that contentType leaves
    // out.
    EXPECT_EQ(head.header(bytes, "content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(head.header(bytes, "Absent"), "");
}

}  // namespace
