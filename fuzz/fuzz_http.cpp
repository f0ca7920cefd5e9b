// HTTP response handling: HttpConnection::retrieve against a listener on
// 127.0.0.1 that answers each connection with the next response of the input.
// The first byte picks options (proxy, no-proxy pattern, version, tracing); the
// responses follow, separated by "\n====\n". Redirects go anywhere in the
// input, so the link is built with the name lookup and connect wrapped: every
// name resolves to 127.0.0.1 (except *.invalid) and every connect reaches the
// listener here. Nothing leaves this machine.
#include <ares.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "http/httpconn.h"
#include "url/url.h"

namespace {

int listenFd = -1;
sockaddr_in listenAddress{};
std::vector<std::string_view> responses;
size_t nextResponse = 0;
std::vector<int> served;  // closed when the input is done

void startListener() {
    listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    listenAddress.sin_family = AF_INET;
    listenAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    listenAddress.sin_port = 0;
    if (::bind(listenFd, reinterpret_cast<sockaddr*>(&listenAddress), sizeof(listenAddress)) != 0 ||
        ::listen(listenFd, 64) != 0)
        __builtin_trap();
    socklen_t size = sizeof(listenAddress);
    ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&listenAddress), &size);
}

// The server side of a connection just made: the whole response is queued at
// once and the sending side closed, so the client reads it and then the end.
void serveNext() {
    pollfd p{listenFd, POLLIN, 0};
    if (::poll(&p, 1, 1000) <= 0) return;
    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    served.push_back(fd);
    int big = 1 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &big, sizeof(big));
    std::string_view response;
    if (nextResponse < responses.size()) response = responses[nextResponse++];
    while (!response.empty()) {
        const ssize_t n = ::send(fd, response.data(), response.size(), MSG_NOSIGNAL);
        if (n <= 0) break;  // more than the buffers hold: the rest is dropped
        response.remove_prefix(static_cast<size_t>(n));
    }
    ::shutdown(fd, SHUT_WR);
}

ares_addrinfo fixedAnswer{};
ares_addrinfo_node fixedNode{};
sockaddr_in fixedAddress{};

}  // namespace

extern "C" {
int __real_connect(int fd, const sockaddr* address, socklen_t size);
int __wrap_connect(int fd, const sockaddr* address, socklen_t size) {
    (void)address;
    (void)size;
    const int rc = __real_connect(fd, reinterpret_cast<const sockaddr*>(&listenAddress),
                                  sizeof(listenAddress));
    // The library connects without blocking: an attempt under way is served too.
    if (rc == 0 || errno == EINPROGRESS) {
        const int saved = errno;
        serveNext();
        errno = saved;
    }
    return rc;
}

void __real_ares_freeaddrinfo(ares_addrinfo* answer);
void __wrap_ares_freeaddrinfo(ares_addrinfo* answer) {
    if (answer != &fixedAnswer) __real_ares_freeaddrinfo(answer);
}

// Answers at once, so the look-up never waits on a socket.
void __wrap_ares_getaddrinfo(ares_channel, const char* node, const char*,
                             const ares_addrinfo_hints*, ares_addrinfo_callback callback,
                             void* arg) {
    const size_t n = node ? std::strlen(node) : 0;
    if (n == 0 || (n >= 8 && std::strcmp(node + n - 8, ".invalid") == 0)) {
        callback(arg, ARES_ENOTFOUND, 0, nullptr);
        return;
    }
    fixedAddress.sin_family = AF_INET;
    fixedAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    fixedNode = ares_addrinfo_node{};
    fixedNode.ai_family = AF_INET;
    fixedNode.ai_socktype = SOCK_STREAM;
    fixedNode.ai_addrlen = sizeof(fixedAddress);
    fixedNode.ai_addr = reinterpret_cast<sockaddr*>(&fixedAddress);
    fixedAnswer = ares_addrinfo{};
    fixedAnswer.nodes = &fixedNode;
    callback(arg, ARES_SUCCESS, 0, &fixedAnswer);
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::setUp();
    if (listenFd < 0) startListener();
    if (size < 1) return 0;
    const uint8_t options = data[0];
    std::string_view rest = fuzz::asText(data + 1, size - 1);
    responses.clear();
    nextResponse = 0;
    while (!rest.empty()) responses.push_back(fuzz::takeUntil(rest, "\n====\n"));

    fuzz::setTracing((options & 32) != 0);
    {
        HttpConnection connection(URL("http://site.example:8080/dir/page.html?q=1#frag"));
        connection.setReceiveTimeout(2);
        if (options & 4) connection.setVersion("1.1");
        if (options & 8) connection.addRequestHeader("Host", "other.example");
        const char* proxy = (options & 1) ? "http://proxy.example:3128/" : "";
        const char* noProxy = (options & 2) ? "site\\.example.*" : "";
        if (options & 16) proxy = "not a proxy";
        (void)connection.retrieve(proxy, noProxy);
        (void)connection.getError();
        (void)connection.isRetryable();
        (void)connection.getContentLength();
        (void)connection.getContentType();
        (void)connection.getLastModified();
        (void)connection.getHeader("Location");
        (void)connection.getNetError();
        (void)connection.hasNetError();
        (void)connection.getURL().getString();
        (void)connection.readAll();
    }
    for (int fd : served) ::close(fd);
    served.clear();
    return 0;
}
