#include "control/robotscache.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/common/testserver.h"

namespace {

using testserver::Peer;
using testserver::ScriptedServer;

std::string answer(const std::string& status, const std::string& body) {
    return "HTTP/1.0 " + status +
           "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

// What a host's answer to robots.txt means for the rest of the crawl.
TEST(RobotsCache, AnswersThatAllowOrRefuseTheHost) {
    struct Case {
        const char* name;
        std::string response;  // empty: the connection closes without an answer
        bool allowsPage;
        std::optional<double> delay;
    };
    const Case cases[] = {
        {"file", answer("200 OK", "User-agent: *\nDisallow: /no\nCrawl-delay: 1.5\n"), true, 1.5},
        {"404", answer("404 Not Found", "none"), true, std::nullopt},
        {"403", answer("403 Forbidden", "no"), true, std::nullopt},
        {"410", answer("410 Gone", ""), true, std::nullopt},
        {"500", answer("500 Internal Server Error", ""), false, std::nullopt},
        {"503", answer("503 Service Unavailable", ""), false, std::nullopt},
        {"no answer", "", false, std::nullopt},
        {"redirect nowhere", "HTTP/1.0 302 Found\r\nContent-Length: 0\r\n\r\n", true, std::nullopt},
    };
    for (const Case& c : cases) {
        const std::string response = c.response;
        ScriptedServer server(
            [response](Peer& peer) {
                if (!response.empty()) peer.send(response);
            },
            20);
        RobotsCache cache("Bot/1", {});
        const URL page(server.url("/page.html"));
        EXPECT_EQ(cache.allows(page), c.allowsPage) << c.name;
        EXPECT_EQ(cache.crawlDelay(page), c.delay) << c.name;
        // Only the file itself refuses /no in particular.
        const bool allowsNo = std::string(c.name) == "file" ? false : c.allowsPage;
        EXPECT_EQ(cache.allows(URL(server.url("/no"))), allowsNo) << c.name << ": /no";
        // Asked once for the whole crawl.
        EXPECT_EQ(cache.fetchCount(), 1) << c.name;
        EXPECT_EQ(server.requestLines().size(), 1u) << c.name;
    }
}

TEST(RobotsCache, NoDelayOffTheWeb) {
    RobotsCache cache("Bot/1", {});
    EXPECT_EQ(cache.crawlDelay(URL("file:///tmp/x.html")), std::nullopt);
    EXPECT_EQ(cache.fetchCount(), 0);
}

}  // namespace
