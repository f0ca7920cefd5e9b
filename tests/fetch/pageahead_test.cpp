// A page read ahead on another thread stands for the crawl's own parse only
// when it is exactly that parse: the same record and collection afterwards,
// the stream left where the parse leaves it; anything else is refused and
// the crawl parses as always.
#include "fetch/pageahead.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net/inetsockstream.h"
#include "tests/common/testserver.h"
#include "http/httpconn.h"
#include "http/httpexchange.h"
#include "html/mtoken.h"
#include "http/webconn.h"
#include "store/webdoccoll.h"
#include "html/webscanp.h"
#include "support/workdirs.h"
#include "url/hostcache.h"

namespace {

const char* const pageURL = "http://site.example/d/page.html";

std::string answer(const std::string& body, bool stated, const std::string& status = "200 OK",
                   const std::string& type = "text/html; charset=utf-8") {
    std::string head = "HTTP/1.1 " + status + "\r\nServer: test\r\nContent-Type: " + type + "\r\n";
    if (stated) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return head + "\r\n" + body;
}

// An exchange over, as runExchange leaves it: the bytes and their head.
HttpExchange exchangeWith(const std::string& bytes) {
    HttpExchange x;
    x.bytes = bytes;
    x.head = readAnswerHead(x.bytes);
    return x;
}

// The answer as the crawl reads it: a replayed stream, at the body.
std::unique_ptr<InetSockStream> replayAtBody(const std::string& bytes) {
    auto stream = std::make_unique<InetSockStream>(std::make_unique<ReplaySockbuf>(bytes, 0, "", false));
    stream->ignore(static_cast<std::streamsize>(bytes.find("\r\n\r\n") + 4));
    return stream;
}

std::size_t taken(std::istream& stream) {
    return PageAhead::bodyOffset(stream);
}

std::string describe(const WebDocument& d) {
    std::ostringstream out;
    for (const WebLink& l : d.links)
        out << (l.url.isValid() ? l.url.getString() : "invalid:" + l.url.getText()) << " k"
            << l.kind << " l" << l.line << " [" << l.text.str() << "] " << l.tag << "/"
            << l.attribute << "\n";
    out << "title [" << d.title << "] base [" << (d.baseURL.isValid() ? d.baseURL.getString() : "")
        << "] truncated " << d.anchorsTruncated << "\n";
    if (!d.anchors.empty())
        for (const std::string& a : d.anchors.get()) out << "#" << a << " ";
    if (!d.meta.empty())
        for (const auto& [n, c] : d.meta.get()) out << "meta " << n << "=" << c << " ";
    return out.str();
}

std::vector<std::string> records(RAMCacheWebDocumentCollection& c) {
    std::vector<std::string> out;
    for (const auto& [key, d] : c.getDocuments())
        out.push_back(std::string(key.str()) + " " + std::to_string(d.depth) + " " +
                      d.referrer.str() + " " + std::to_string(d.state));
    return out;
}

// A collection that already holds one of the page's links, as a crawl's does.
void seed(RAMCacheWebDocumentCollection& c) {
    c.addDocument(WebDocument(URL("http://site.example/d/known.html"), 1, "/x.html"));
}

struct Crawl {
    RAMCacheWebDocumentCollection collection;
    WebDocument document{URL(pageURL), 2, "/up.html"};
    std::unique_ptr<InetSockStream> stream;
    // What the crawl reads from the answer's Content-Type before it parses.
    TextEncoding encoding = encodingOfContentType("text/html; charset=utf-8");
    Crawl() { seed(collection); }
};

// The crawl's own parse of the answer, stated length or read whole.
void parseAsAlways(Crawl& c, const std::string& bytes, bool stated) {
    WebScanParser parser;
    c.document.encoding = c.encoding;
    c.stream = replayAtBody(bytes);
    if (stated) {
        const std::size_t body = bytes.size() - taken(*c.stream);
        parser.parse(c.document, c.collection, *c.stream, static_cast<long>(body));
    } else {
        const std::string text = readAll(*c.stream, HttpConnection::maxBodyBytes);
        MemoryInputStream in{std::string_view(text.c_str())};
        parser.parse(c.document, c.collection, in, static_cast<long>(text.size()));
    }
}

// The same through a page read ahead on another thread; false when refused.
bool parseAhead(Crawl& c, const std::string& bytes, bool stated, PageAhead& page) {
    const HttpExchange x = exchangeWith(bytes);
    std::thread([&] { page.run(x); }).join();
    c.document.encoding = c.encoding;
    c.stream = replayAtBody(bytes);
    if (stated) {
        const std::size_t body = bytes.size() - taken(*c.stream);
        return page.applyStreamed(c.document, c.collection, *c.stream, static_cast<long>(body));
    }
    const std::size_t at = PageAhead::bodyOffset(*c.stream);
    return page.applyWhole(c.document, c.collection, at,
                           readAll(*c.stream, HttpConnection::maxBodyBytes));
}

TEST(PageAhead, GivesWhatTheCrawlsOwnParseGives) {
    const std::vector<std::string> pages = {
        "<title>T &amp; u</title><a href=a.html#top>one <b>A</b></a>\n<img src=/i/l.gif>"
        "<a href=\"known.html\">known</a><a href=a.html>again</a><a href=http://>bad</a>"
        "<div id=x1><a name=n2 href=#n2>",
        "<base href=http://other.example/z/><a href=b.html>b</a>\n\n<frame src=f.html>"
        "<meta name=author content=me><meta name=k content=v><a href=mailto:m@site.example>",
        "<!-- <a href=hidden.html> --><script>x='<a href=no.html>'</script>"
        "<a href=\"c.html?q=1&amp;r=2\" >c</a><area href=d.html><a href=c.html?q=1&r=2>",
        "<a href=open.html>text that never ends",
        "",
    };
    for (const bool stated : {true, false}) {
        for (const std::string& body : pages) {
            const std::string bytes = answer(body, stated);
            Crawl own;
            parseAsAlways(own, bytes, stated);
            Crawl ahead;
            PageAhead page{URL(pageURL)};
            ASSERT_TRUE(parseAhead(ahead, bytes, stated, page)) << body;
            EXPECT_EQ(describe(ahead.document), describe(own.document)) << body;
            EXPECT_EQ(records(ahead.collection), records(own.collection)) << body;
            EXPECT_EQ(taken(*ahead.stream), taken(*own.stream)) << body;
            EXPECT_FALSE(page.usable());  // once
            // Links hold their record's URL where it is the same one.
            for (const WebLink& link : ahead.document.links) {
                if (!link.url.isValid()) continue;
                const WebDocument& record = ahead.collection.getDocument(link.url);
                if (record.present && record.url.get().isSameValue(link.url)) {
                    EXPECT_TRUE(record.url.sharesWith(link.url)) << link.url.getString();
                }
            }
        }
    }
}

// A late base, a page's encoding and the newer kinds of links: the same read
// ahead as in the crawl; an encoding the crawl reads otherwise is refused.
TEST(PageAhead, LateBaseAndEncodingAsTheCrawlReadsThem) {
    const std::vector<std::string> pages = {
        "<a href=caf\xE9.html>one</a><img srcset=\"x.png 1x, y.png 2x\"><base href=/b/>"
        "<a href=known.html>k</a><q cite=q.html>q</q><video poster=p.jpg>",
        "<meta http-equiv=refresh content=\"0;url=r\xE9.html\"><a href=../up.html>u</a>"
        "<base href=//other.example/o/><link rel=preconnect href=//cdn.example/>",
    };
    for (const char* type : {"text/html; charset=iso-8859-1", "text/html"}) {
        for (const std::string& body : pages) {
            for (const bool stated : {true, false}) {
                const std::string bytes = answer(body, stated, "200 OK", type);
                Crawl own;
                own.encoding = encodingOfContentType(type);
                parseAsAlways(own, bytes, stated);
                Crawl ahead;
                ahead.encoding = own.encoding;
                PageAhead page{URL(pageURL)};
                ASSERT_TRUE(parseAhead(ahead, bytes, stated, page)) << body;
                EXPECT_EQ(describe(ahead.document), describe(own.document)) << body;
                EXPECT_EQ(records(ahead.collection), records(own.collection)) << body;
                EXPECT_EQ(ahead.document.encoding, own.document.encoding);
                for (const auto& [key, d] : own.collection.getDocuments())
                    EXPECT_EQ(ahead.collection.getDocument(d.url).checkOnly, d.checkOnly)
                        << key.str();
            }
        }
    }
    Crawl other;
    other.encoding = TextEncoding::Unknown;
    PageAhead page{URL(pageURL)};
    EXPECT_FALSE(parseAhead(other, answer(pages[0], true, "200 OK", "text/html; charset=latin1"),
                            true, page));
}

TEST(PageAhead, TakesTheStreamAsFarAsTheParseWould) {
    // The parse stops at the stated length, whatever follows it.
    const std::string body = "<a href=a.html>" + std::string(10000, 'x') + "<a href=b.html>";
    std::string bytes = answer(body, true) + "HTTP/1.1 200 OK\r\n";
    Crawl own;
    parseAsAlways(own, bytes.substr(0, bytes.size() - 17), true);
    Crawl ahead;
    PageAhead page{URL(pageURL)};
    const HttpExchange x = exchangeWith(bytes);
    page.run(x);
    ahead.document.encoding = TextEncoding::Utf8;
    ahead.stream = replayAtBody(bytes);
    ASSERT_TRUE(page.applyStreamed(ahead.document, ahead.collection, *ahead.stream,
                                   static_cast<long>(body.size())));
    EXPECT_EQ(describe(ahead.document), describe(own.document));
    EXPECT_EQ(taken(*ahead.stream), bytes.size() - 17);
}

TEST(PageAhead, LeavesUnusualAnswersToTheCrawl) {
    const std::string links = "<a href=a.html>";
    const std::vector<std::pair<const char*, std::string>> answers = {
        {"not found", answer(links, true, "404 Not Found")},
        {"an image", answer(links, true, "200 OK", "image/gif")},
        {"a stated length beyond what came", answer(links, true).substr(0, answer(links, true).size() - 3)},
        {"a zero byte in a body read whole", answer(links + std::string(1, '\0') + "x", false)},
        {"a compressed body",
         "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Encoding: gzip\r\n\r\n" + links},
        {"no end of the head", "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"},
        {"an oversized tag",
         answer("<a href=\"" + std::string(MarkupTokenizer::tagBufferMax + 10, 'y') + "\">", true)},
    };
    for (const auto& [what, bytes] : answers) {
        PageAhead page{URL(pageURL)};
        const HttpExchange x = exchangeWith(bytes);
        std::thread([&] { page.run(x); }).join();
        EXPECT_FALSE(page.usable()) << what;
    }
}

// Names the host-name cache learns, without asking this machine.
class FakeNames : public HostResolver {
  public:
    std::map<std::string, std::string> names;
    std::optional<std::string> resolveName(std::string_view host) override {
        const auto it = names.find(std::string(host));
        if (it == names.end()) return std::nullopt;
        return it->second;
    }
    std::optional<std::string> resolveAddress(std::uint32_t) override { return std::nullopt; }
};

// A dotless host takes its name from the host-name cache, read ahead as in
// the crawl; a name the cache learns after the page was read ahead (the
// crawl connected to that host meanwhile) makes the crawl parse it itself.
TEST(PageAhead, ReadsTheHostNameCacheAsTheCrawlWould) {
    // Nothing is saved anywhere real at process end.
    setCacheDirectory("/proc/arbormap-no-such-dir");
    FakeNames resolver;
    resolver.names["intranet"] = "intranet.corp.example";
    resolver.names["wiki"] = "wiki.corp.example";
    setHostResolver(&resolver);
    clearHostCache();
    learnHostName("intranet");

    const std::string bytes =
        answer("<a href=http://intranet/x.html>x</a><a href=http://wiki/>w</a>", true);
    for (const bool stated : {true, false}) {
        const std::string answered = answer("<a href=http://intranet/x.html>x</a>"
                                            "<a href=http://wiki/>w</a>", stated);
        Crawl own;
        parseAsAlways(own, answered, stated);
        Crawl ahead;
        PageAhead page{URL(pageURL)};
        ASSERT_TRUE(parseAhead(ahead, answered, stated, page));
        EXPECT_EQ(describe(ahead.document), describe(own.document));
        EXPECT_EQ(records(ahead.collection), records(own.collection));
        ASSERT_EQ(ahead.document.links.size(), 2u);
        EXPECT_EQ(ahead.document.links[0].url.getString(), "http://intranet.corp.example/x.html");
        EXPECT_EQ(ahead.document.links[1].url.getString(), "http://wiki/");
    }

    PageAhead page{URL(pageURL)};
    const HttpExchange x = exchangeWith(bytes);
    std::thread([&] { page.run(x); }).join();
    EXPECT_TRUE(page.usable());
    learnHostName("wiki");
    Crawl c;
    c.document.encoding = c.encoding;
    c.stream = replayAtBody(bytes);
    const long length = static_cast<long>(bytes.size() - taken(*c.stream));
    EXPECT_FALSE(page.applyStreamed(c.document, c.collection, *c.stream, length));
    EXPECT_TRUE(c.document.links.empty());
    // The crawl's own parse then reads the name it learned.
    WebScanParser parser;
    parser.parse(c.document, c.collection, *c.stream, length);
    ASSERT_EQ(c.document.links.size(), 2u);
    EXPECT_EQ(c.document.links[1].url.getString(), "http://wiki.corp.example/");

    clearHostCache();
    setHostResolver(nullptr);
}

TEST(PageAhead, RefusesWhenTheCrawlWouldParseOtherwise) {
    const std::string body = "<a href=a.html>";
    const std::string bytes = answer(body, true);
    const long length = static_cast<long>(body.size());
    auto ready = [&] {
        auto page = std::make_unique<PageAhead>(URL(pageURL));
        const HttpExchange x = exchangeWith(bytes);
        page->run(x);
        EXPECT_TRUE(page->usable());
        return page;
    };
    {
        // Another length, or the stream not at the body.
        Crawl c;
        c.stream = replayAtBody(bytes);
        EXPECT_FALSE(ready()->applyStreamed(c.document, c.collection, *c.stream, length - 1));
        c.stream->get();
        EXPECT_FALSE(ready()->applyStreamed(c.document, c.collection, *c.stream, length));
    }
    {
        // Read whole where the answer stated its length, or the other way.
        Crawl c;
        c.stream = replayAtBody(bytes);
        const std::size_t at = PageAhead::bodyOffset(*c.stream);
        EXPECT_FALSE(ready()->applyWhole(c.document, c.collection, at, body));
        PageAhead whole{URL(pageURL)};
        whole.run(exchangeWith(answer(body, false)));
        EXPECT_FALSE(whole.applyStreamed(c.document, c.collection, *c.stream, length));
    }
    {
        // A record that is not empty, or of another URL (a redirect's target).
        Crawl c;
        c.stream = replayAtBody(bytes);
        c.document.title = "old";
        EXPECT_FALSE(ready()->applyStreamed(c.document, c.collection, *c.stream, length));
        c.document = WebDocument(URL("http://site.example/d/other.html"), 2);
        EXPECT_FALSE(ready()->applyStreamed(c.document, c.collection, *c.stream, length));
    }
    {
        // A stream that does not replay an answer.
        Crawl c;
        std::istringstream plain(body);
        EXPECT_FALSE(ready()->applyStreamed(c.document, c.collection, plain, length));
        EXPECT_EQ(c.document.links.size(), 0u);
        EXPECT_EQ(records(c.collection).size(), 1u);
    }
}

// The stream the crawl reads is the connection's own, made from the exchange
// the page was read from: it stands at the body with all of it at hand, so
// the page read ahead is taken, whether the body's length is stated or not.
TEST(PageAhead, IsTakenFromTheConnectionsOwnStream) {
    const std::string body = "<a href=a.html>a</a><a href=known.html>k</a>";
    for (const bool stated : {true, false}) {
        SCOPED_TRACE(stated ? "length stated" : "read whole");
        testserver::ScriptedServer server(testserver::respond(answer(body, stated)));
        ConnectionPool pool(false, 1);
        auto connection = makeSharedRef<HttpConnection>(URL(server.url("/d/page.html")));
        RetrievalLimits limits;
        limits.pool = &pool;
        limits.documentTimeout = 10;
        connection->setLimits(limits);
        HttpExchange* x = connection->exchangeSplit()->startExchange("", "");
        ASSERT_NE(x, nullptr);
        PageAhead page{connection->getURL()};
        std::thread([&] {
            runExchange(*x);
            page.run(*x);
        }).join();
        ASSERT_TRUE(page.usable());
        ASSERT_EQ(connection->retrieve("", ""), 1) << connection->getError();
        Crawl c;
        c.document = WebDocument(connection->getURL(), 2, "/up.html");
        c.document.encoding = encodingOfContentType(connection->getHeader("Content-type"));
        bool taken = false;
        if (stated) {
            taken = page.applyStreamed(c.document, c.collection, connection->getStream(),
                                       connection->getContentLength());
        } else {
            const std::size_t at = PageAhead::bodyOffset(connection->getStream());
            taken = page.applyWhole(c.document, c.collection, at, connection->readAll());
        }
        EXPECT_TRUE(taken);
        EXPECT_EQ(c.document.links.size(), 2u);
    }
}

}  // namespace
