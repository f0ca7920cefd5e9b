// A scripted HTTP server for tests: listens on 127.0.0.1 (or ::1) on a free port, serves
// one connection at a time through a handler, records every request it reads,
// and stops by itself when destroyed or when its lifetime runs out.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testserver {

using Clock = std::chrono::steady_clock;

// The server side of one accepted connection. Every wait is bounded.
class Peer {
  public:
    Peer(int fd, Clock::time_point deadline) : fd_(fd), deadline_(deadline) {}

    int fd() const { return fd_; }
    const std::string& request() const { return request_; }
    // The first line of the request, without CR LF.
    std::string requestLine() const { return request_.substr(0, request_.find("\r\n")); }
    // The path of the request line ("GET /a HTTP/1.0" gives "/a").
    std::string target() const {
        std::string line = requestLine();
        size_t a = line.find(' ');
        size_t b = line.rfind(' ');
        return a == std::string::npos || b <= a ? std::string() : line.substr(a + 1, b - a - 1);
    }

    // Reads the request head (up to the empty line), at most 64 KiB, for at
    // most two seconds.
    void readRequest() {
        char chunk[4096];
        auto until = std::min(deadline_, Clock::now() + std::chrono::seconds(2));
        while (request_.find("\r\n\r\n") == std::string::npos && request_.size() < 65536) {
            if (!waitFor(POLLIN, until)) return;
            ssize_t n = ::recv(fd_, chunk, sizeof(chunk), 0);
            if (n <= 0) return;
            request_.append(chunk, static_cast<size_t>(n));
        }
    }

    // Sends the bytes while the client keeps reading; false when it stopped
    // reading for two seconds or went away.
    bool send(std::string_view data) {
        size_t sent = 0;
        while (sent < data.size()) {
            auto until = std::min(deadline_, Clock::now() + std::chrono::seconds(2));
            if (!waitFor(POLLOUT, until)) return false;
            ssize_t n =
                ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (n <= 0) return false;
            sent += static_cast<size_t>(n);
        }
        return true;
    }

    // Keeps the connection open without sending until the client closes it or
    // maxMillis pass.
    void holdUntilClosed(int maxMillis) {
        auto until = std::min(deadline_, Clock::now() + std::chrono::milliseconds(maxMillis));
        char chunk[512];
        while (waitFor(POLLIN, until)) {
            if (::recv(fd_, chunk, sizeof(chunk), 0) <= 0) return;
        }
    }

  private:
    bool waitFor(short events, Clock::time_point until) {
        for (;;) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0) return false;
            pollfd p{fd_, events, 0};
            int n = ::poll(&p, 1, static_cast<int>(left));
            if (n < 0 && errno == EINTR) continue;
            return n > 0;
        }
    }

    int fd_;
    Clock::time_point deadline_;
    std::string request_;
};

class ScriptedServer {
  public:
    using Handler = std::function<void(Peer&)>;

    // The handler answers each connection; the server ends after lifetimeSeconds
    // whatever happens. With readsRequest false the handler gets the connection
    // without waiting for a request. With family AF_INET6 it listens on ::1
    // (port() is 0 when the machine has no IPv6 loopback); with a port other
    // than 0 it takes that one.
    explicit ScriptedServer(Handler handler, int lifetimeSeconds = 30, bool readsRequest = true,
                            int family = AF_INET, int port = 0)
        : handler_(std::move(handler)),
          readsRequest_(readsRequest),
          deadline_(Clock::now() + std::chrono::seconds(lifetimeSeconds)),
          family_(family) {
        listenFd_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        sockaddr_storage address{};
        socklen_t size = sizeof(sockaddr_in);
        if (family == AF_INET6) {
            auto& six = reinterpret_cast<sockaddr_in6&>(address);
            six.sin6_family = AF_INET6;
            six.sin6_addr = in6addr_loopback;
            six.sin6_port = htons(static_cast<uint16_t>(port));
            size = sizeof(sockaddr_in6);
            ::setsockopt(listenFd_, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof(one));
        } else {
            auto& four = reinterpret_cast<sockaddr_in&>(address);
            four.sin_family = AF_INET;
            four.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            four.sin_port = htons(static_cast<uint16_t>(port));
        }
        if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
            ::listen(listenFd_, 16) == 0) {
            ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &size);
            port_ = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                                             : reinterpret_cast<sockaddr_in&>(address).sin_port);
        }
        thread_ = std::thread([this] { run(); });
    }
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;
    ~ScriptedServer() {
        stop_ = true;
        thread_.join();
        ::close(listenFd_);
    }

    int port() const { return port_; }
    // "http://127.0.0.1:<port>" (or "http://[::1]:<port>") followed by path.
    std::string url(std::string_view path) const {
        return std::string(family_ == AF_INET6 ? "http://[::1]:" : "http://127.0.0.1:") +
               std::to_string(port_) + std::string(path);
    }
    std::vector<std::string> requests() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }
    // Request lines of the requests seen so far.
    std::vector<std::string> requestLines() const {
        std::vector<std::string> lines;
        for (const std::string& r : requests()) lines.push_back(r.substr(0, r.find("\r\n")));
        return lines;
    }

  private:
    void run() {
        if (port_ == 0) return;  // nothing to listen on
        while (!stop_ && Clock::now() < deadline_) {
            pollfd p{listenFd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            Peer peer(fd, deadline_);
            if (readsRequest_) peer.readRequest();
            {
                std::lock_guard<std::mutex> lock(mutex_);
                requests_.push_back(peer.request());
            }
            handler_(peer);
            ::close(fd);
        }
    }

    Handler handler_;
    bool readsRequest_;
    Clock::time_point deadline_;
    int family_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
};

// A handler that answers every request with the same bytes.
inline ScriptedServer::Handler respond(std::string response) {
    return [response](Peer& peer) { peer.send(response); };
}

}  // namespace testserver
