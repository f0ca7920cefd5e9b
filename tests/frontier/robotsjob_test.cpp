/*
 * Runs RobotsJob against a scripted local server and checks the rules it leaves in HostRecords.
 * due() tells whether a page's origin still needs its robots.txt, and run() fetches the file and
 * stores the outcome under the origin's key. The stored rules are what make due() false
 * afterwards, so each origin is asked once.
 */
#include "frontier/robotsjob.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "http/httpexchange.h"
#include "http/origin.h"
#include "tests/common/testserver.h"

namespace {

using testserver::Peer;
using testserver::ScriptedServer;

// Content-Length is computed from the body, so the two always agree.
std::string answer(const std::string& status, const std::string& body) {
    return "HTTP/1.0 " + status +
           "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

// Null means either no record for the origin or a record without rules. The pointer leads into
// hosts, so it must not outlive that record.
const RobotsRules* rulesOf(const HostRecords& hosts, const URL& url) {
    const HostRecord* host = hosts.find(Origin::of(url).key());
    return host && host->robots ? &*host->robots : nullptr;
}

// What a host's answer to robots.txt means for the rest of the crawl, read
// once, straight or through the crawl's gate.
TEST(RobotsJob, AnswersThatAllowOrRefuseTheHost) {
    struct Case {
        const char* name;
        std::string response;  // empty: the connection closes without an answer
        bool allowsPage;
        std::optional<double> delay;
    };
    // A 4xx answer allows the whole host, while a 5xx answer or a closed connection refuses it. A
    // redirect without a Location counts like a missing file.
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
    for (const bool gated : {false, true}) {
        for (const Case& c : cases) {
            const std::string what = std::string(c.name) + (gated ? " (gate)" : "");
            const std::string response = c.response;
            ScriptedServer server(
                [response](Peer& peer) {
                    if (!response.empty()) peer.send(response);
                },
                20);
            // New records for each case, so no rules carry over from the one before.
            HostRecords hosts;
            RobotsJob::Plan plan;
            plan.userAgent = "Bot/1";
            // Made in both rounds but handed to the plan only when gated, so its peak must stay 0
            // in the round without it.
            auto gate = std::make_shared<RequestGate>(2, 1);
            if (gated) plan.gate = gate;
            RobotsJob job(plan, {}, hosts);
            const URL page(server.url("/page.html"));
            EXPECT_TRUE(job.due(page)) << what;
            job.run(page);
            // Holds for the failures too: a 500 or no answer is stored as rules that refuse, not
            // left open for another try.
            EXPECT_FALSE(job.due(page)) << what;
            const RobotsRules* rules = rulesOf(hosts, page);
            ASSERT_NE(rules, nullptr) << what;
            EXPECT_EQ(rules->allows("/page.html"), c.allowsPage) << what;
            EXPECT_EQ(rules->crawlDelay(), c.delay) << what;
            // Only the file itself refuses /no in particular.
            const bool allowsNo = std::string(c.name) == "file" ? false : c.allowsPage;
            EXPECT_EQ(rules->allows("/no"), allowsNo) << what << ": /no";
            // Asked once for the whole crawl, with the product token.
            job.run(URL(server.url("/other.html")));
            EXPECT_EQ(job.fetchCount(), 1) << what;
            ASSERT_EQ(server.requestLines().size(), 1u) << what;
            // rfind with position 0 tests the start of the line only. The space after the path
            // makes sure nothing follows robots.txt.
            EXPECT_EQ(server.requestLines()[0].rfind("GET /robots.txt ", 0), 0u) << what;
            // A request like any other: it held a place at the gate.
            EXPECT_EQ(gate->peak(), gated ? 1 : 0) << what;
        }
    }
}

// run() has to check for itself whether there is anything to fetch, since it is called here
// although due() is false.
TEST(RobotsJob, NothingToReadOffTheWebNorTwice) {
    HostRecords hosts;
    RobotsJob job(RobotsJob::Plan{"Bot/1"}, {}, hosts);
    EXPECT_FALSE(job.due(URL("file:///tmp/x.html")));
    job.run(URL("file:///tmp/x.html"));
    EXPECT_EQ(job.fetchCount(), 0);
    // An origin whose rules the crawl already has (an earlier crawl's).
    const URL known("http://127.0.0.1:9/a.html");
    // at() creates the record here, since hosts holds none for this origin yet. With rules in
    // place run() stops before connecting, so no server is needed at this address.
    hosts.at(Origin::of(known)).robots = RobotsRules::disallowAll();
    EXPECT_FALSE(job.due(known));
    job.run(known);
    EXPECT_EQ(job.fetchCount(), 0);
}

}  // namespace
