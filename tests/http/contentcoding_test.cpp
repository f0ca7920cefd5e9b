/*
 * Checks content codings at two levels: parseCodings and decode called directly, then whole
 * retrievals through HttpConnection from a scripted local server. The helpers at the top compress
 * text with zlib and brotli, answer wraps a body into a response, and get serves it, retrieves it
 * and copies the outcome into a Got. Most retrievals run twice, over a plain connection and as an
 * exchange with a pool, and must give the same result both ways. The failing cases cover corrupt,
 * truncated, oversized and unknown input, each with the start of its error text.
 */
#include "http/contentcoding.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "tests/common/testserver.h"
#include "http/httpconn.h"
#include "http/httpexchange.h"

namespace {

using contentcoding::Coding;
using testserver::Peer;
using testserver::ScriptedServer;

// windowBits as zlib takes them: 31 gzip, 15 zlib, -15 raw deflate.
std::string deflated(std::string_view text, int windowBits) {
    // Zeroed because deflateInit2 reads the allocator fields, where null selects zlib's own
    // allocators.
    z_stream s{};
    EXPECT_EQ(deflateInit2(&s, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // The bound is asked for after the init, since it depends on the stream's settings. The output
    // must fit whole, because the single deflate call below has to finish the stream.
    std::string out(deflateBound(&s, text.size()) + 64, '\0');
    // The cast only satisfies zlib's non-const pointer type; deflate does not write to its input.
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    s.avail_in = static_cast<uInt>(text.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    // The buffer was sized for the worst case, so it is cut to the bytes really written.
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}
std::string gzipped(std::string_view text) {
    return deflated(text, 31);
}

std::string brotlied(std::string_view text) {
    // Goes in as the room available and comes back as the number of bytes written, hence the
    // resize after the call.
    std::size_t size = BrotliEncoderMaxCompressedSize(text.size());
    std::string out(size, '\0');
    EXPECT_TRUE(BrotliEncoderCompress(1, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                                      reinterpret_cast<const uint8_t*>(text.data()), &size,
                                      reinterpret_cast<uint8_t*>(out.data())));
    out.resize(size);
    return out;
}

// The run of 3000 equal letters compresses well, so the sent and the decoded length differ
// clearly.
const std::string kPage =
    "<html><body><a href=\"/next.html\">next</a>" + std::string(3000, 'x') + "</body></html>";

// Case, blanks around a name and empty items do not matter, and identity adds no coding. One
// unknown name fails the whole list, so "gzip, zstd" gives no codings, not just gzip.
TEST(ContentCoding, CodingNames) {
    struct Case {
        const char* value;
        bool known;
        std::vector<Coding> codings;
    };
    const Case cases[] = {
        {"gzip", true, {Coding::Gzip}},
        {"X-GZIP", true, {Coding::Gzip}},
        {" deflate ", true, {Coding::Deflate}},
        {"br", true, {Coding::Brotli}},
        {"identity", true, {}},
        {"", true, {}},
        {"deflate, br", true, {Coding::Deflate, Coding::Brotli}},
        {"gzip,,identity", true, {Coding::Gzip}},
        {"compress", false, {}},
        {"gzip, zstd", false, {}},
    };
    for (const Case& c : cases) {
        std::string unknown;
        const auto codings = contentcoding::parseCodings(c.value, unknown);
        // A known value may still give an empty list, as "identity" does, so success is told by
        // has_value and not by the number of codings.
        EXPECT_EQ(codings.has_value(), c.known) << c.value;
        if (codings)
            EXPECT_EQ(*codings, c.codings) << c.value;
        else
            EXPECT_FALSE(unknown.empty()) << c.value;
    }
}

TEST(ContentCoding, DecodesEachCodingAndFailsWithAReason) {
    const std::string gz = gzipped(kPage);
    std::string corruptGz = gz;
    // Flips bits in two neighbouring bytes in the middle, which leaves the gzip header intact, so
    // the error has to be found in the data itself.
    corruptGz[corruptGz.size() / 2] ^= 0x55;
    corruptGz[corruptGz.size() / 2 + 1] ^= 0x55;
    struct Case {
        const char* name;
        std::string body;
        // In the order they were applied, as the header lists them: "br over gzip" is {Gzip,
        // Brotli}, and decoding has to undo the last one first.
        std::vector<Coding> codings;
        std::size_t limit;
        std::string decoded;  // empty: fails
        // The start of the expected error. An empty one marks a case that must succeed, which is
        // how "empty body" passes with nothing decoded.
        const char* errorStart;
    };
    // 1048576, the number in the bombs' error texts; their 8 MiB go eight times past it.
    const std::size_t big = 1 << 20;
    const Case cases[] = {
        {"gzip", gz, {Coding::Gzip}, big, kPage, ""},
        {"two gzip members", gzipped("ab") + gzipped("cd"), {Coding::Gzip}, big, "abcd", ""},
        {"deflate with the zlib header", deflated(kPage, 15), {Coding::Deflate}, big, kPage, ""},
        {"raw deflate", deflated(kPage, -15), {Coding::Deflate}, big, kPage, ""},
        {"br", brotlied(kPage), {Coding::Brotli}, big, kPage, ""},
        {"br over gzip", brotlied(gzipped(kPage)), {Coding::Gzip, Coding::Brotli}, big, kPage, ""},
        {"exactly the limit", gz, {Coding::Gzip}, kPage.size(), kPage, ""},
        {"one byte past the limit",
         gz,
         {Coding::Gzip},
         kPage.size() - 1,
         "",
         "Decoded body larger than"},
        {"a bomb",
         gzipped(std::string(8 << 20, '\0')),
         {Coding::Gzip},
         big,
         "",
         "Decoded body larger than 1048576 bytes"},
        {"a br bomb",
         brotlied(std::string(8 << 20, 'a')),
         {Coding::Brotli},
         big,
         "",
         "Decoded body larger than 1048576 bytes"},
        {"corrupt gzip", corruptGz, {Coding::Gzip}, big, "", "Corrupt gzip body"},
        {"cut short",
         gz.substr(0, gz.size() / 2),
         {Coding::Gzip},
         big,
         "",
         "Corrupt gzip body: it ends too early"},
        {"not gzip at all", kPage, {Coding::Gzip}, big, "", "Corrupt gzip body"},
        {"not br at all", kPage, {Coding::Brotli}, big, "", "Corrupt br body"},
        {"br cut short",
         brotlied(kPage).substr(0, 20),
         {Coding::Brotli},
         big,
         "",
         "Corrupt br body"},
        {"empty body", "", {Coding::Gzip}, big, "", ""},
    };
    for (const Case& c : cases) {
        const contentcoding::Decoded d = contentcoding::decode(c.body, c.codings, c.limit);
        const bool shouldFail = std::string(c.errorStart) != "";
        EXPECT_EQ(d.ok, !shouldFail) << c.name << ": " << d.error;
        // rfind with position 0 matches only at the very start, so this is a prefix test. Bodies
        // are compared inside EXPECT_TRUE so that a failure prints their size, not thousands of
        // characters.
        if (shouldFail)
            EXPECT_EQ(d.error.rfind(c.errorStart, 0), 0u) << c.name << ": " << d.error;
        else
            EXPECT_TRUE(d.body == c.decoded) << c.name << ": " << d.body.size() << " bytes";
    }
}

// An answer with the given coding and body; the request is kept for checks.
std::string answer(const std::string& status, const std::string& coding, const std::string& body,
                   bool chunked = false) {
    std::string head = "HTTP/1.1 " + status + "\r\nContent-Type: text/html\r\n";
    if (!coding.empty()) head += "Content-Encoding: " + coding + "\r\n";
    if (chunked) {
        // A chunk's size is written in hexadecimal: a body of 300 bytes gets "12c". The whole body
        // goes as one chunk, and the chunk of size 0 ends it.
        char size[32];
        std::snprintf(size, sizeof size, "%zx", body.size());
        return head + "Transfer-Encoding: chunked\r\n\r\n" + size + "\r\n" + body + "\r\n0\r\n\r\n";
    }
    return head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Holds copies, since the server and the connection are gone when get returns.
struct Got {
    int result = 0;
    int status = 0;
    int length = 0;
    // The size of the body as sent, or -1 when there was no coding to undo, as for a plain or
    // identity answer.
    int transferred = 0;
    std::string body;
    std::string error;
    std::string request;
};

// Over a plain connection, or as an exchange (retrieval ahead, keep-alive).
Got get(const std::string& response, bool exchange, const char* method = "GET") {
    ScriptedServer server(testserver::respond(response), 20);
    HttpConnection connection{URL(server.url("/page.html"))};
    ConnectionPool pool(exchange, 2);
    RetrievalLimits limits;
    limits.documentTimeout = 10;
    // The pool is always built, but only an exchange has it in its limits, and only then is the
    // version set to 1.1.
    if (exchange) {
        limits.pool = &pool;
        pool.wantedTypes = {"text/html"};
        connection.setVersion("1.1");
    }
    connection.setLimits(limits);
    connection.setMethod(method);
    Got g;
    g.result = connection.retrieve("", "");
    g.status = connection.getStatus();
    g.length = connection.getContentLength();
    g.transferred = connection.getTransferLength();
    if (g.result == 1) g.body = connection.readAll();
    g.error = connection.getError();
    const auto requests = server.requests();
    // A retrieval that never reached the server leaves no request, and front() on an empty list
    // would be undefined.
    if (!requests.empty()) g.request = requests.front();
    return g;
}

TEST(ContentCoding, ConnectionsHandTheDecodedBody) {
    const std::string gz = gzipped(kPage);
    std::string corruptGz = gz;
    // The same damage as in the decoder test, here to see that the decoder's error comes out
    // through getError.
    corruptGz[corruptGz.size() / 2] ^= 0x55;
    corruptGz[corruptGz.size() / 2 + 1] ^= 0x55;
    // Past the 64 MiB a body may have, from some 65 KiB.
    const std::string bomb = gzipped(std::string(HttpConnection::maxBodyBytes + 1, 'a'));
    struct Case {
        const char* name;
        std::string response;
        int result;
        std::string body;
        // Compared only for cases that succeed; the -1 of the failing ones is a filler.
        int transferred;
        const char* error;
    };
    const Case cases[] = {
        {"gzip", answer("200 OK", "gzip", gz), 1, kPage, static_cast<int>(gz.size()), ""},
        {"deflate", answer("200 OK", "deflate", deflated(kPage, 15)), 1, kPage,
         static_cast<int>(deflated(kPage, 15).size()), ""},
        {"br", answer("200 OK", "br", brotlied(kPage)), 1, kPage,
         static_cast<int>(brotlied(kPage).size()), ""},
        {"plain", answer("200 OK", "", kPage), 1, kPage, -1, ""},
        {"identity", answer("200 OK", "identity", kPage), 1, kPage, -1, ""},
        {"corrupt gzip", answer("200 OK", "gzip", corruptGz), 0, "", -1, "Corrupt gzip body"},
        {"a bomb", answer("200 OK", "gzip", bomb), 0, "", -1,
         "Decoded body larger than 67108864 bytes"},
        {"an unknown coding", answer("200 OK", "zstd", "xx"), 0, "", -1,
         "Unsupported content coding: zstd"},
    };
    // Chunks frame a body only for a request of HTTP/1.1, made as an exchange.
    const Case chunked = {"gzip in chunks",
                          answer("200 OK", "gzip", gz, true),
                          1,
                          kPage,
                          static_cast<int>(gz.size()),
                          ""};
    // Each case runs over both paths, and the table is copied each time so that the chunked case
    // joins only the exchange run.
    for (bool exchange : {false, true}) {
        std::vector<Case> all(std::begin(cases), std::end(cases));
        if (exchange) all.push_back(chunked);
        for (const Case& c : all) {
            const Got g = get(c.response, exchange);
            const std::string name = std::string(c.name) + (exchange ? " (exchange)" : "");
            // The line breaks on both sides make this match the complete header line, with nothing
            // before or after the three codings.
            EXPECT_NE(g.request.find("\r\nAccept-Encoding: gzip, deflate, br\r\n"),
                      std::string::npos)
                << name;
            EXPECT_EQ(g.result, c.result) << name << ": " << g.error;
            if (c.result == 1) {
                EXPECT_TRUE(g.body == c.body) << name << ": " << g.body.size() << " bytes";
                // The length read is the document's; the one sent beside it.
                EXPECT_EQ(g.length, static_cast<int>(c.body.size())) << name;
                EXPECT_EQ(g.transferred, c.transferred) << name;
            } else {
                EXPECT_EQ(g.error.rfind(c.error, 0), 0u) << name << ": " << g.error;
            }
        }
    }
}

// The answer names gzip and 40 bytes but sends no body, as is right for HEAD. The retrieval must
// succeed without trying to decode or waiting for those bytes.
TEST(ContentCoding, HeadChecksOfferNoCoding) {
    const Got g = get("HTTP/1.0 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 40\r\n\r\n",
                      false, "HEAD");
    EXPECT_EQ(g.result, 1) << g.error;
    EXPECT_EQ(g.request.find("Accept-Encoding"), std::string::npos);
}

// A redirect without a Location is the answer, as a browser shows it.
TEST(HttpRedirect, WithoutLocationIsTheAnswer) {
    const std::string body = "<html><a href=\"/elsewhere.html\">go</a></html>";
    for (bool exchange : {false, true}) {
        for (const char* status :
             {"302 Found", "301 Moved Permanently", "307 Temporary Redirect"}) {
            // Compressed as well, so that the body of a redirect is seen to be decoded like that
            // of a 200.
            for (bool compressed : {false, true}) {
                const Got g =
                    get(answer(status, compressed ? "gzip" : "", compressed ? gzipped(body) : body),
                        exchange);
                const std::string name = std::string(status) + (exchange ? " (exchange)" : "") +
                                         (compressed ? " gzip" : "");
                EXPECT_EQ(g.result, 1) << name << ": " << g.error;
                // stoi stops at the first character that is no digit, so "302 Found" gives 302.
                EXPECT_EQ(g.status, std::stoi(status)) << name;
                EXPECT_TRUE(g.body == body) << name << ": " << g.body.size() << " bytes";
            }
        }
    }
}

}  // namespace
