#include "control/externalcheck.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "http/origin.h"
#include "net/netwait.h"
#include "tests/common/testserver.h"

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

// HEAD first; GET after any failure of HEAD (silence past the receive
// time-out reads as a connection closed before an answer).
TEST(ExternalCheck, HeadThenGetWhenHeadFails) {
    ScriptedServer server(answer, 30);
    ExternalCheckOptions options;
    options.receiveTimeout = 1;
    options.retry.retries = 0;  // the waits before asking again are tested end to end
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
    struct Expect {
        bool checked, ok;
        int status;
        const char* method;
    } expected[] = {{true, true, 200, "HEAD"}, {true, false, 404, "GET"}, {true, true, 200, "GET"},
                    {true, false, 501, "GET"}, {true, false, 0, "GET"},   {false, false, 0, ""},
                    {false, false, 0, ""}};
    for (size_t i = 0; i < results.size(); ++i) {
        const ExternalCheck& r = results[i];
        EXPECT_EQ(r.checked, expected[i].checked) << r.url;
        EXPECT_EQ(r.ok, expected[i].ok) << r.url;
        EXPECT_EQ(r.status, expected[i].status) << r.url;
        EXPECT_EQ(r.method, expected[i].method) << r.url;
    }
    EXPECT_FALSE(results[4].error.empty());
    EXPECT_EQ(results[5].error, "not checked");
    const std::vector<std::string> lines = server.requestLines();
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "HEAD /good HTTP/1.0", "HEAD /gone HTTP/1.0", "GET /gone HTTP/1.0",
                         "HEAD /nohead HTTP/1.0", "GET /nohead HTTP/1.0", "HEAD /broken HTTP/1.0",
                         "GET /broken HTTP/1.0", "HEAD /silent HTTP/1.0", "GET /silent HTTP/1.0"}));
    for (const std::string& request : server.requests())
        EXPECT_NE(request.find("User-Agent: Checker/1\r\n"), std::string::npos);
}

struct QueueCase {
    const char* name;
    std::vector<std::string> hosts;
    int inFlight, perHost;
    // The first checks started, before any is over.
    std::vector<int> first;
};

TEST(ExternalCheckQueue, StartsInOrderWithinBothLimits) {
    const QueueCase cases[] = {
        {"one host, one at a time", {"a", "a", "a"}, 8, 1, {0}},
        {"one host, two at a time", {"a", "a", "a"}, 8, 2, {0, 1}},
        {"a busy host does not hold up the next", {"a", "a", "a", "b", "c"}, 8, 1, {0, 3, 4}},
        {"the overall limit", {"a", "b", "c", "d", "e"}, 3, 1, {0, 1, 2}},
        {"both", {"a", "a", "b", "b", "c", "c"}, 4, 1, {0, 2, 4}},
        {"nothing to check", {}, 8, 1, {}},
    };
    for (const QueueCase& c : cases) {
        ExternalCheckQueue queue(c.hosts, c.inFlight, c.perHost);
        std::vector<int> started;
        for (int q; (q = queue.startNext()) >= 0;) started.push_back(q);
        EXPECT_EQ(started, c.first) << c.name;
        EXPECT_EQ(queue.running(), static_cast<int>(c.first.size())) << c.name;
        EXPECT_EQ(queue.allDone(), c.hosts.empty()) << c.name;
    }
}

TEST(ExternalCheckQueue, AFinishedCheckGivesItsPlaceToItsHostsNext) {
    ExternalCheckQueue queue({"a", "a", "b", "a"}, 2, 1);
    EXPECT_EQ(queue.startNext(), 0);
    EXPECT_EQ(queue.startNext(), 2);
    EXPECT_EQ(queue.startNext(), -1);
    queue.finished(2);  // b has no more: a's next must still wait for a
    EXPECT_EQ(queue.startNext(), -1);
    queue.finished(0);
    EXPECT_EQ(queue.startNext(), 1);
    EXPECT_EQ(queue.startNext(), -1);
    queue.finished(1);
    EXPECT_EQ(queue.startNext(), 3);
    EXPECT_FALSE(queue.allDone());
    queue.finished(3);
    EXPECT_TRUE(queue.allDone());
}

// Checks that end in any order: never more than the limits, each check once,
// a host's checks in their order, and no room left idle while one could start.
TEST(ExternalCheckQueue, RandomEndsKeepTheLimits) {
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        const int count = 1 + static_cast<int>(random() % 60);
        const int hostCount = 1 + static_cast<int>(random() % 6);
        const int inFlight = 1 + static_cast<int>(random() % 8);
        const int perHost = 1 + static_cast<int>(random() % 3);
        std::vector<std::string> hosts;
        for (int i = 0; i < count; ++i) hosts.push_back(std::to_string(random() % hostCount));
        ExternalCheckQueue queue(hosts, inFlight, perHost);
        std::vector<int> running;
        std::map<std::string, int> byHost;
        std::map<std::string, int> lastOfHost;
        std::set<int> seen;
        while (!queue.allDone()) {
            for (int q; (q = queue.startNext()) >= 0;) {
                // No host with room had more checks left, nor as many with
                // an earlier one.
                std::map<std::string, int> left, first;
                for (int i = count - 1; i >= 0; --i)
                    if (!seen.count(i)) ++left[hosts[i]], first[hosts[i]] = i;
                for (const auto& [host, n] : left)
                    if (byHost[host] < perHost && host != hosts[q])
                        ASSERT_TRUE(n < left[hosts[q]] || (n == left[hosts[q]] && first[host] > q))
                            << round;
                ASSERT_TRUE(seen.insert(q).second);
                const std::string& host = hosts[q];
                ASSERT_LT(byHost[host]++, perHost);
                if (lastOfHost.count(host)) ASSERT_LT(lastOfHost[host], q);
                lastOfHost[host] = q;
                running.push_back(q);
            }
            ASSERT_LE(static_cast<int>(running.size()), inFlight);
            // Nothing more could start: all room taken, or every waiting
            // check's host at its limit.
            if (static_cast<int>(running.size()) < inFlight)
                for (int i = 0; i < count; ++i)
                    if (!seen.count(i)) ASSERT_EQ(byHost[hosts[i]], perHost) << round;
            ASSERT_FALSE(running.empty());
            const std::size_t end = random() % running.size();
            --byHost[hosts[running[end]]];
            queue.finished(running[end]);
            running.erase(running.begin() + static_cast<long>(end));
        }
        EXPECT_EQ(static_cast<int>(seen.size()), count);
    }
}

// The limit per host counts origins, as the pool and the waits do: the host
// in any letter case and its default port are one host, another port another.
TEST(ExternalCheck, HostKeyIsTheOrigin) {
    const std::vector<URL> urls = {URL("http://Example.COM/a"), URL("http://example.com:80/b"),
                                   URL("http://example.com:8080/c")};
    std::vector<std::string> keys;
    for (const URL& url : urls) keys.push_back(Origin::of(url).key());
    EXPECT_EQ(keys[0], keys[1]);
    EXPECT_NE(keys[0], keys[2]);
    ExternalCheckQueue queue(keys, 3, 1);
    EXPECT_EQ(queue.startNext(), 0);
    EXPECT_EQ(queue.startNext(), 2);  // the second link of example.com:80 waits
    EXPECT_EQ(queue.startNext(), -1);
    queue.finished(0);
    EXPECT_EQ(queue.startNext(), 1);
}

// Of the hosts that may start a check, the one with the most left goes
// first; ties in the order given.
TEST(ExternalCheckQueue, TheHostWithTheMostLeftStartsFirst) {
    const QueueCase cases[] = {
        {"most left first", {"a", "b", "b", "c", "c", "c"}, 8, 1, {3, 1, 0}},
        {"ties in order", {"a", "a", "b", "b", "c"}, 8, 1, {0, 2, 4}},
        {"a host's own in order", {"a", "a", "a", "b"}, 8, 2, {0, 1, 3}},
        {"the busiest host, then in order", {"a", "a", "a", "b", "b", "b", "b"}, 3, 2, {3, 0, 4}},
    };
    for (const QueueCase& c : cases) {
        ExternalCheckQueue queue(c.hosts, c.inFlight, c.perHost);
        std::vector<int> started;
        for (int q; (q = queue.startNext()) >= 0;) started.push_back(q);
        EXPECT_EQ(started, c.first) << c.name;
    }
}

// Hosts with their links side by side (as sorted URLs come), every check as
// long as the others: how many start in each round. Most left first fills
// every round but the last.
TEST(ExternalCheckQueue, RoundsOfEvenChecksStayFull) {
    struct RoundCase {
        int hosts, links, inFlight, perHost;
        std::vector<int> rounds;
    } cases[] = {
        {40, 5, 64, 2, {64, 64, 64, 8}},
        {40, 5, 16, 2, {16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 8}},
        {40, 5, 32, 2, {32, 32, 32, 32, 32, 32, 8}},
        {40, 5, 40, 1, {40, 40, 40, 40, 40}},
        {3, 4, 4, 2, {4, 4, 4}},
    };
    for (const RoundCase& c : cases) {
        std::vector<std::string> hostKeys;
        for (int h = 0; h < c.hosts; ++h)
            for (int l = 0; l < c.links; ++l) hostKeys.push_back("h" + std::to_string(h));
        ExternalCheckQueue queue(hostKeys, c.inFlight, c.perHost);
        std::vector<int> rounds;
        while (!queue.allDone()) {
            std::vector<int> started;
            for (int q; (q = queue.startNext()) >= 0;) started.push_back(q);
            ASSERT_FALSE(started.empty());
            rounds.push_back(static_cast<int>(started.size()));
            for (int q : started) queue.finished(q);
        }
        EXPECT_EQ(rounds, c.rounds) << c.hosts << " hosts at " << c.inFlight << "/" << c.perHost;
    }
}

// A held host (its pace says "not yet") starts nothing until its time, the
// others go on; a lower limit for a host holds from its next start.
TEST(ExternalCheckQueue, HoldsAndHostLimits) {
    using Clock = ExternalCheckQueue::Clock;
    const Clock::time_point t0 = Clock::now();
    const auto later = [&](int seconds) { return t0 + std::chrono::seconds(seconds); };
    ExternalCheckQueue queue({"a", "a", "b", "b", "b", "b"}, 8, 2);
    EXPECT_EQ(queue.heldUntil(), Clock::time_point::max());
    EXPECT_EQ(queue.peek(t0), 2);
    queue.hold(2, later(5));
    queue.hold(3, later(3));  // a shorter hold of the same host changes nothing
    EXPECT_EQ(queue.heldUntil(), later(5));
    EXPECT_EQ(queue.peek(t0), 0);
    queue.start(0);
    EXPECT_EQ(queue.peek(t0), 1);
    queue.hold(1, later(2));
    EXPECT_EQ(queue.peek(t0), -1);
    EXPECT_EQ(queue.running(), 1);
    EXPECT_EQ(queue.heldUntil(), later(2));
    EXPECT_EQ(queue.peek(later(2)), 1);  // a's hold is over, b's is not
    queue.start(1);
    EXPECT_EQ(queue.peek(later(4)), -1);
    EXPECT_EQ(queue.heldUntil(), later(5));
    queue.setHostLimit(2, 1);
    EXPECT_EQ(queue.startNext(later(5)), 2);
    EXPECT_EQ(queue.startNext(later(5)), -1);  // b at its new limit
    queue.finished(2);
    EXPECT_EQ(queue.startNext(later(5)), 3);
    queue.setHostLimit(3, 99);  // never above perHost
    EXPECT_EQ(queue.startNext(later(5)), 4);
    EXPECT_EQ(queue.startNext(later(5)), -1);
    for (int q : {0, 1, 3, 4}) queue.finished(q);
    EXPECT_EQ(queue.startNext(later(5)), 5);
    queue.finished(5);
    EXPECT_TRUE(queue.allDone());
}

void silent(Peer& peer) {
    peer.holdUntilClosed(10000);
}

std::atomic<bool> stopAsked{false};

// Ctrl-C after delay while the checks wait for their answers: the stop flag,
// then the signal that interrupts the wait. Undone when it goes out of scope.
class StopLater {
  public:
    explicit StopLater(std::chrono::milliseconds delay) {
        stopAsked = false;
        previous_ = netwait::setStopCheck([] { return stopAsked.load(); });
        struct sigaction quiet {};
        quiet.sa_handler = [](int) {};
        sigemptyset(&quiet.sa_mask);
        sigaction(SIGUSR1, &quiet, nullptr);
        stopper_ = std::thread([delay, waiting = pthread_self()] {
            std::this_thread::sleep_for(delay);
            stopAsked = true;
            pthread_kill(waiting, SIGUSR1);
        });
    }
    ~StopLater() {
        stopper_.join();
        netwait::setStopCheck(previous_);
    }

  private:
    netwait::StopCheck previous_ = nullptr;
    std::thread stopper_;
};

// Neither a stop nor the overall deadline calls a link broken: the checks
// they leave without an answer are unchecked, the others keep their outcome.
TEST(ExternalCheck, StopAndDeadlineLeaveTheRestUnchecked) {
    struct Case {
        const char* name;
        bool stop;
        const char* reason;
    } cases[] = {{"deadline", false, "not checked in time"},
                 {"stop", true, "stopped before an answer"}};
    for (const Case& c : cases) {
        ScriptedServer server(silent, 30);
        ExternalCheckOptions options;
        options.receiveTimeout = 30;
        const auto start = netwait::Clock::now();
        // Ctrl-C while the first request waits for its answer.
        std::optional<StopLater> stop;
        if (c.stop)
            stop.emplace(std::chrono::milliseconds(500));
        else
            options.deadline = start + std::chrono::seconds(1);
        const std::vector<URL> urls = {URL(server.url("/a")), URL(server.url("/b")),
                                       URL("mailto:a@example.invalid"), URL(server.url("/c"))};
        const std::vector<ExternalCheck> results = checkExternalLinks(urls, options);
        stop.reset();
        EXPECT_LT(netwait::Clock::now() - start, std::chrono::seconds(10)) << c.name;
        ASSERT_EQ(results.size(), urls.size());
        for (std::size_t i : {0u, 1u, 3u}) {
            EXPECT_TRUE(results[i].unchecked) << c.name << " " << results[i].url;
            EXPECT_FALSE(results[i].checked) << c.name;
            EXPECT_FALSE(results[i].ok) << c.name;
            EXPECT_EQ(results[i].error, c.reason) << c.name;
        }
        EXPECT_FALSE(results[2].unchecked) << c.name;
        EXPECT_EQ(results[2].error, "not checked") << c.name;
    }
}

// A host's pace holds only its own next check, and the deadline or a stop
// ends that wait too: the checks it held are unchecked, never broken, and
// another host's are made meanwhile.
TEST(ExternalCheck, APacedHostsWaitEndsAtTheDeadlineOrAStop) {
    struct Case {
        const char* name;
        bool stop;
        double wait, rate;
        const char* reason;
    } cases[] = {{"wait, deadline", false, 60, 0, "not checked in time"},
                 {"rate, deadline", false, 0, 1.0 / 60, "not checked in time"},
                 {"wait, stop", true, 60, 0, "stopped before an answer"}};
    for (const Case& c : cases) {
        ScriptedServer paced(answer, 30);
        ScriptedServer other(answer, 30);
        ExternalCheckOptions options;
        options.hostWait = c.wait;
        options.rate = c.rate;
        options.connections = 4;
        const auto start = netwait::Clock::now();
        std::optional<StopLater> stop;
        if (c.stop)
            stop.emplace(std::chrono::milliseconds(1000));
        else
            options.deadline = start + std::chrono::seconds(1);
        // The paced host's links first: the other host's are not held up by them.
        const std::vector<URL> urls = {URL(paced.url("/good")), URL(paced.url("/gone")),
                                       URL(paced.url("/nohead")), URL(other.url("/good"))};
        const std::vector<ExternalCheck> results = checkExternalLinks(urls, options);
        stop.reset();
        EXPECT_LT(netwait::Clock::now() - start, std::chrono::seconds(10)) << c.name;
        ASSERT_EQ(results.size(), urls.size());
        for (std::size_t i : {0u, 3u}) {
            EXPECT_TRUE(results[i].ok) << c.name << " " << results[i].url;
            EXPECT_EQ(results[i].method, "HEAD") << c.name;
        }
        for (std::size_t i : {1u, 2u}) {
            EXPECT_TRUE(results[i].unchecked) << c.name << " " << results[i].url;
            EXPECT_FALSE(results[i].ok) << c.name;
            EXPECT_EQ(results[i].error, c.reason) << c.name;
        }
        // Only the first to the paced host was asked.
        EXPECT_EQ(paced.requestLines(), std::vector<std::string>{"HEAD /good HTTP/1.0"}) << c.name;
    }
}

}  // namespace
