// A TCP proxy on 127.0.0.1 that adds latency: every new connection waits for
// the delay before it is passed on, and every chunk read from either side is
// held for the delay before it is written to the other (chunks overlap, so the
// delay is latency, not a bandwidth limit). Used to crawl as over a network.
//   delayproxy LISTEN_PORT TARGET_HOST TARGET_PORT [DELAY_MS=20]
// Prints "listening PORT" once ready (LISTEN_PORT 0 picks a free port) and
// runs until killed.
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds delay{20};
std::string targetHost;
std::string targetPort;

struct Chunk {
    Clock::time_point due;
    std::string bytes;  // empty: the reading side ended
};

// One direction: a reader queues chunks stamped with their due time, a writer
// sends each once it is due.
void pump(int from, int to) {
    std::mutex lock;
    std::condition_variable ready;
    std::deque<Chunk> queue;
    std::thread writer([&] {
        for (;;) {
            std::unique_lock<std::mutex> hold(lock);
            ready.wait(hold, [&] { return !queue.empty(); });
            Chunk chunk = std::move(queue.front());
            queue.pop_front();
            hold.unlock();
            std::this_thread::sleep_until(chunk.due);
            if (chunk.bytes.empty()) {
                ::shutdown(to, SHUT_WR);
                return;
            }
            size_t sent = 0;
            while (sent < chunk.bytes.size()) {
                const ssize_t n =
                    ::send(to, chunk.bytes.data() + sent, chunk.bytes.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += static_cast<size_t>(n);
            }
        }
    });
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
        std::lock_guard<std::mutex> hold(lock);
        queue.push_back({Clock::now() + delay, n > 0 ? std::string(buffer, n) : std::string()});
        ready.notify_one();
        if (n <= 0) break;
    }
    writer.join();
}

int connectTarget() {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* address = nullptr;
    if (::getaddrinfo(targetHost.c_str(), targetPort.c_str(), &hints, &address) != 0) return -1;
    const int fd = ::socket(address->ai_family, SOCK_STREAM, 0);
    if (fd >= 0 && ::connect(fd, address->ai_addr, address->ai_addrlen) != 0) {
        ::close(fd);
        ::freeaddrinfo(address);
        return -1;
    }
    ::freeaddrinfo(address);
    return fd;
}

void serve(int client) {
    std::this_thread::sleep_for(delay);  // the connection's own round trip
    const int server = connectTarget();
    if (server >= 0) {
        const int one = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::thread up(pump, client, server);
        pump(server, client);
        up.join();
        ::close(server);
    }
    ::close(client);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: delayproxy LISTEN_PORT TARGET_HOST TARGET_PORT [DELAY_MS]\n");
        return 2;
    }
    targetHost = argv[2];
    targetPort = argv[3];
    if (argc > 4) delay = std::chrono::milliseconds(std::atoi(argv[4]));
    ::signal(SIGPIPE, SIG_IGN);

    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[1])));
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 128) != 0) {
        std::perror("delayproxy");
        return 1;
    }
    socklen_t size = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    std::printf("listening %d\n", ntohs(address.sin_port));
    std::fflush(stdout);
    for (;;) {
        const int client = ::accept(listener, nullptr, nullptr);
        if (client < 0) continue;
        std::thread(serve, client).detach();
    }
}
