// Retrieval ahead over kept-alive connections: answers that are in give their
// connection on at once and wait in memory, up to a bound, so the crawl's
// connections keep fetching while it parses; never more connections than
// asked for.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fetch/fetchahead.h"
#include "http/httpconn.h"
#include "http/httpexchange.h"

namespace {

using Clock = std::chrono::steady_clock;

// Answers every request on every connection, each on its own thread, with a
// body of the given size; counts the connections. Ends within ten seconds.
class BigAnswers {
  public:
    explicit BigAnswers(size_t bodySize)
        : answer("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                 std::to_string(bodySize) + "\r\n\r\n" + std::string(bodySize, 'x')) {
        listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(address);
        ::bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        ::listen(listenFd, 16);
        ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&address), &size);
        port = ntohs(address.sin_port);
        acceptor = std::thread([this] { acceptAll(); });
    }
    ~BigAnswers() {
        stop = true;
        acceptor.join();
        for (std::thread& t : peers) t.join();
        ::close(listenFd);
    }
    std::string url(int page) const {
        return "http://127.0.0.1:" + std::to_string(port) + "/p" + std::to_string(page) + ".html";
    }
    std::atomic<int> connections{0};

  private:
    bool waitFor(int fd, short events) {
        while (!stop && Clock::now() < deadline) {
            pollfd p{fd, events, 0};
            if (::poll(&p, 1, 20) > 0) return true;
        }
        return false;
    }
    void acceptAll() {
        while (waitFor(listenFd, POLLIN)) {
            const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            ++connections;
            peers.emplace_back([this, fd] { serve(fd); });
        }
    }
    void serve(int fd) {
        std::string pending;
        char chunk[4096];
        while (waitFor(fd, POLLIN)) {
            const ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
            if (n <= 0) break;
            pending.append(chunk, static_cast<size_t>(n));
            for (size_t end; (end = pending.find("\r\n\r\n")) != std::string::npos;) {
                pending.erase(0, end + 4);
                for (size_t sent = 0; sent < answer.size();) {
                    if (!waitFor(fd, POLLOUT)) break;
                    const ssize_t m = ::send(fd, answer.data() + sent, answer.size() - sent,
                                             MSG_NOSIGNAL | MSG_DONTWAIT);
                    if (m > 0) sent += static_cast<size_t>(m);
                }
            }
        }
        ::close(fd);
    }

    const std::string answer;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    std::atomic<bool> stop{false};
    int listenFd = -1;
    int port = 0;
    std::thread acceptor;
    std::vector<std::thread> peers;  // acceptor thread only, until joined
};

// Starts the retrieval of a page over a kept-alive connection of pool.
void startPage(FetchAhead& ahead, ConnectionPool& pool, BigAnswers& server, int page,
               std::unique_ptr<AnswerWork> work = nullptr) {
    const std::string url = server.url(page);
    auto connection = makeSharedRef<HttpConnection>(URL(url));
    RetrievalLimits limits;
    limits.pool = &pool;
    limits.documentTimeout = 10;
    connection->setLimits(limits);
    connection->setVersion("1.1");
    ExchangeSplit* split = connection->exchangeSplit();
    HttpExchange* exchange = split->startExchange("", "");
    EXPECT_TRUE(split->started());
    ahead.start(url, SharedRef<WebConnection>(connection), exchange, false, std::move(work));
}

// Starts the next pages while there is room; their count.
int startWhileRoom(FetchAhead& ahead, ConnectionPool& pool, BigAnswers& server, int& next) {
    int started = 0;
    for (; ahead.hasRoom(); ++started) startPage(ahead, pool, server, next++);
    return started;
}

// Waits until count answers are in, giving their connections on.
void releaseAnswers(FetchAhead& ahead, int count) {
    const auto until = Clock::now() + std::chrono::seconds(10);
    int released = 0;
    while (released < count && Clock::now() < until) {
        ahead.releaseDone([&](WebConnection& connection) {
            connection.exchangeSplit()->releaseConnection();
            ++released;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(released, count);
}

TEST(FetchAhead, AnswersWaitInMemoryUpToTheirBoundOnTheConnectionsAskedFor) {
    // Three MiB answers: two fit under the bound of answers waiting, a third
    // takes it past.
    BigAnswers server(3 * 1024 * 1024);
    ConnectionPool pool(true, 2);
    FetchAhead ahead(2, 10, 2);
    int next = 0;

    EXPECT_EQ(startWhileRoom(ahead, pool, server, next), 2);  // the connections
    // The oldest keeps its connection for the crawl, which takes it next.
    releaseAnswers(ahead, 1);
    EXPECT_EQ(startWhileRoom(ahead, pool, server, next), 1);  // 3 MiB waiting
    releaseAnswers(ahead, 1);
    EXPECT_EQ(startWhileRoom(ahead, pool, server, next), 1);  // 6 MiB waiting
    releaseAnswers(ahead, 1);
    // 9 MiB waiting and a connection free: no room all the same.
    EXPECT_FALSE(ahead.hasRoom());
    EXPECT_EQ(ahead.size(), 4u);

    // Taking answers frees their memory; each is whole, in order.
    for (int page = 0; page < 2; ++page) {
        SharedRef<WebConnection> taken = ahead.take(server.url(page));
        ASSERT_TRUE(taken);
        EXPECT_EQ(taken->retrieve("", ""), 1);
        EXPECT_EQ(taken->getContentLength(), 3 * 1024 * 1024);
    }
    EXPECT_TRUE(ahead.hasRoom());  // 6 MiB waiting
    EXPECT_EQ(startWhileRoom(ahead, pool, server, next), 2);
    for (int page = 2; page < next; ++page) EXPECT_TRUE(ahead.take(server.url(page)));
    EXPECT_EQ(server.connections, 2);  // the two, kept alive throughout
}

// Work that waits for a go before it ends, so that a test sees what goes on
// meanwhile.
class HeldWork : public AnswerWork {
  public:
    explicit HeldWork(std::atomic<bool>& go) : go(go) {}
    void run(const HttpExchange& exchange) override {
        thread = std::this_thread::get_id();
        bytes = exchange.bytes.size();
        const auto until = Clock::now() + std::chrono::seconds(10);
        while (!go && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::atomic<bool>& go;
    std::thread::id thread;
    size_t bytes = 0;
};

TEST(FetchAhead, WorkOnAnAnswerRunsOnItsThreadWhileTheConnectionServesTheNext) {
    BigAnswers server(1000);
    ConnectionPool pool(true, 2);
    FetchAhead ahead(3, 6, 2);
    std::atomic<bool> go{false};
    startPage(ahead, pool, server, 0, std::make_unique<HeldWork>(go));
    startPage(ahead, pool, server, 1, std::make_unique<HeldWork>(go));
    EXPECT_FALSE(ahead.hasRoom());  // both connections held
    // The second answer's work is held, yet its connection is given on.
    releaseAnswers(ahead, 1);
    ASSERT_TRUE(ahead.hasRoom());
    std::atomic<bool> goThird{false};
    startPage(ahead, pool, server, 2, std::make_unique<HeldWork>(goThird));
    // The crawl waits for the first while the third is fetched over the
    // connection given on; the third's end during the wait calls meanwhile,
    // which lets the first's work end.
    int calls = 0;
    std::unique_ptr<AnswerWork> work;
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        goThird = true;
        const auto until = Clock::now() + std::chrono::seconds(5);
        while (!go && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        go = true;
    });
    SharedRef<WebConnection> first = ahead.take(server.url(0), &work, [&] {
        ++calls;
        go = true;
    });
    ASSERT_TRUE(first);
    EXPECT_GE(calls, 1);
    auto* held = dynamic_cast<HeldWork*>(work.get());
    ASSERT_NE(held, nullptr);
    EXPECT_NE(held->thread, std::this_thread::get_id());
    EXPECT_GT(held->bytes, 1000u);  // the whole answer was in before it ran
    EXPECT_EQ(first->retrieve("", ""), 1);
    for (int page = 1; page < 3; ++page) EXPECT_TRUE(ahead.take(server.url(page)));
    EXPECT_EQ(server.connections, 2);
    go = true;
    later.join();
}

}  // namespace
