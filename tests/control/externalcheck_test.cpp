/*
 * Runs the external link checker against a local scripted server and compares both the results and
 * the requests that arrived. Each target path provokes one outcome: success, a missing page, a
 * refused HEAD, or silence until the time-out. Results are matched to links by position, so the
 * link list and the expected rows must keep the same order.
 */
#include "control/externalcheck.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/web/testserver.h"

namespace {

using testserver::Peer;
using testserver::ScriptedServer;

// good: 200; gone: 404; nohead: 405 to HEAD, 200 to GET; silent: never answers.
void answer(Peer& peer) {
    const std::string line = peer.requestLine();
    const std::string target = peer.target();
    const bool head = line.rfind("HEAD ", 0) == 0;
    if (target == "/silent") {
        // Holds for up to five seconds, well past the client's one-second limit, so it is the
        // client that gives up.
        peer.holdUntilClosed(5000);
        return;
    }
    std::string status = "404 Not Found";
    // 404 is the starting status, and the conditions below replace it for the other paths.
    if (target == "/good" || (target == "/nohead" && !head)) status = "200 OK";
    if (target == "/nohead" && head) status = "405 Method Not Allowed";
    if (target == "/broken") status = "501 Not Implemented";
    // A reply to HEAD announces the length of 2 but carries no body.
    peer.send("HTTP/1.0 " + status + "\r\nContent-Length: 2\r\n\r\n" + (head ? "" : "ok"));
}

TEST(ExternalCheck, HeadThenGetOnlyWhenRefused) {
    ScriptedServer server(answer, 30);
    ExternalCheckOptions options;
    options.receiveTimeout = 1;
    options.userAgent = "Checker/1";
    const std::vector<URL> urls = {URL(server.url("/good")),      URL(server.url("/gone")),
                                   URL(server.url("/nohead")),    URL(server.url("/broken")),
                                   URL(server.url("/silent")),    URL("mailto:a@example.invalid"),
                                   URL("ftp://example.invalid/x")};
    const auto start = std::chrono::steady_clock::now();
    const std::vector<ExternalCheck> results = checkExternalLinks(urls, options);
    // One time-out of a second, not the default minute.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    ASSERT_EQ(results.size(), urls.size());
    // A 404 to HEAD is final, while 405 and 501 lead to a second try with GET, whose status is the
    // one reported. Silence gives status 0 and no GET. The mailto and ftp links are returned
    // unchecked with no method.
    struct Expect {
        bool checked, ok;
        int status;
        const char* method;
    } expected[] = {{true, true, 200, "HEAD"}, {true, false, 404, "HEAD"}, {true, true, 200, "GET"},
                    {true, false, 501, "GET"}, {true, false, 0, "HEAD"},   {false, false, 0, ""},
                    {false, false, 0, ""}};
    for (size_t i = 0; i < results.size(); ++i) {
        const ExternalCheck& r = results[i];
        EXPECT_EQ(r.checked, expected[i].checked) << r.url;
        EXPECT_EQ(r.ok, expected[i].ok) << r.url;
        EXPECT_EQ(r.status, expected[i].status) << r.url;
        EXPECT_EQ(r.method, expected[i].method) << r.url;
    }
    // Index 4 is the silent link and 5 the mailto link.
    EXPECT_FALSE(results[4].error.empty());
    EXPECT_EQ(results[5].error, "not checked");
    // Seven requests for five links: the two refused ones are asked twice, and the unchecked
    // schemes never reach the server.
    const std::vector<std::string> lines = server.requestLines();
    EXPECT_EQ(lines, (std::vector<std::string>{"HEAD /good HTTP/1.0", "HEAD /gone HTTP/1.0",
                                               "HEAD /nohead HTTP/1.0", "GET /nohead HTTP/1.0",
                                               "HEAD /broken HTTP/1.0", "GET /broken HTTP/1.0",
                                               "HEAD /silent HTTP/1.0"}));
    // The agent name must be on the GET retries as well as on the HEAD requests.
    for (const std::string& request : server.requests())
        EXPECT_NE(request.find("User-Agent: Checker/1\r\n"), std::string::npos);
}

}  // namespace
