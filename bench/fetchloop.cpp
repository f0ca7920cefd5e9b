// The ceiling for a one-connection crawl: fetches the given URLs one after the
// other over HTTP/1.0, a new connection each, and reads every answer to its
// end. Nothing is parsed. URLs ("http://host:port/path", one a line) come from
// the file named on the command line or from standard input.
// With -k N: the ceiling of a concurrent crawl instead, N threads each keeping
// one HTTP/1.1 connection and taking the next URL in turn (answers framed by
// Content-Length, as a static server sends them).
//   fetchloop [-n RUNS] [-k N] [FILE]   prints pages, bytes and seconds per run
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Target {
    std::string host;
    std::string port;
    std::string path;
};

bool parse(const std::string& line, Target& t) {
    const std::string scheme = "http://";
    if (line.compare(0, scheme.size(), scheme) != 0) return false;
    const size_t slash = line.find('/', scheme.size());
    const std::string authority = line.substr(scheme.size(), slash - scheme.size());
    t.path = slash == std::string::npos ? "/" : line.substr(slash);
    const size_t colon = authority.rfind(':');
    t.host = authority.substr(0, colon);
    t.port = colon == std::string::npos ? "80" : authority.substr(colon + 1);
    return !t.host.empty();
}

// One request, read to the end; the bytes received, or -1.
long fetch(const addrinfo* address, const Target& t) {
    const int fd = ::socket(address->ai_family, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    if (::connect(fd, address->ai_addr, address->ai_addrlen) != 0) {
        ::close(fd);
        return -1;
    }
    const std::string request =
        "GET " + t.path + " HTTP/1.0\r\nHost: " + t.host + ":" + t.port + "\r\nAccept: */*\r\n\r\n";
    if (::send(fd, request.data(), request.size(), 0) != static_cast<ssize_t>(request.size())) {
        ::close(fd);
        return -1;
    }
    static char buffer[65536];
    long total = 0;
    for (;;) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        total += got;
    }
    ::close(fd);
    return total;
}

// One kept connection: requests targets[next++] until none is left; the bytes
// received, or -1 after a failure.
long fetchKept(const addrinfo* address, const std::vector<Target>& targets,
               std::atomic<size_t>& next) {
    int fd = -1;
    long total = 0;
    std::string got;
    char buffer[65536];
    for (size_t i = next++; i < targets.size(); i = next++) {
        const Target& t = targets[i];
        if (fd < 0) {
            fd = ::socket(address->ai_family, SOCK_STREAM, 0);
            if (fd < 0 || ::connect(fd, address->ai_addr, address->ai_addrlen) != 0) return -1;
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        }
        const std::string request = "GET " + t.path + " HTTP/1.1\r\nHost: " + t.host + ":" +
                                    t.port + "\r\nAccept: */*\r\n\r\n";
        if (::send(fd, request.data(), request.size(), 0) != static_cast<ssize_t>(request.size()))
            return -1;
        got.clear();
        size_t want = std::string::npos;
        while (got.size() < want) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) return -1;
            got.append(buffer, static_cast<size_t>(n));
            if (want == std::string::npos) {
                const size_t end = got.find("\r\n\r\n");
                if (end == std::string::npos) continue;
                const size_t length = got.find("Content-Length: ");
                if (length == std::string::npos || length > end) return -1;
                want = end + 4 + std::strtoul(got.c_str() + length + 16, nullptr, 10);
            }
        }
        total += static_cast<long>(got.size());
    }
    if (fd >= 0) ::close(fd);
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 1;
    int arg = 1;
    if (arg + 1 < argc && std::strcmp(argv[arg], "-n") == 0) {
        runs = std::atoi(argv[arg + 1]);
        arg += 2;
    }
    int kept = 0;
    if (arg + 1 < argc && std::strcmp(argv[arg], "-k") == 0) {
        kept = std::atoi(argv[arg + 1]);
        arg += 2;
    }
    std::ifstream file;
    if (arg < argc) {
        file.open(argv[arg]);
        if (!file) {
            std::fprintf(stderr, "fetchloop: cannot read %s\n", argv[arg]);
            return 2;
        }
    }
    std::istream& in = arg < argc ? static_cast<std::istream&>(file) : std::cin;
    std::vector<Target> targets;
    for (std::string line; std::getline(in, line);) {
        Target t;
        if (parse(line, t)) targets.push_back(t);
    }
    if (targets.empty()) {
        std::fprintf(stderr, "fetchloop: no http:// URLs given\n");
        return 2;
    }
    // Resolved once, as the crawler's host cache does.
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* address = nullptr;
    if (::getaddrinfo(targets[0].host.c_str(), targets[0].port.c_str(), &hints, &address) != 0) {
        std::fprintf(stderr, "fetchloop: cannot resolve %s\n", targets[0].host.c_str());
        return 2;
    }
    int status = 0;
    for (int run = 0; run < runs; ++run) {
        long bytes = 0;
        long failed = 0;
        auto count = [&](long got) {
            if (got < 0)
                ++failed;
            else
                bytes += got;
        };
        const auto start = std::chrono::steady_clock::now();
        if (kept > 0) {
            std::atomic<size_t> next{0};
            std::vector<long> got(static_cast<size_t>(kept));
            std::vector<std::thread> threads;
            for (int i = 0; i < kept; ++i)
                threads.emplace_back([&, i] { got[i] = fetchKept(address, targets, next); });
            for (std::thread& thread : threads) thread.join();
            for (long g : got) count(g);
        } else {
            for (const Target& t : targets) count(fetch(address, t));
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        std::printf("pages %zu bytes %ld failed %ld seconds %.4f\n", targets.size(), bytes, failed,
                    took.count());
        if (failed) status = 1;
    }
    ::freeaddrinfo(address);
    return status;
}
