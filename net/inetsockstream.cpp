#include "net/inetsockstream.h"

#include <sys/socket.h>

#include <cerrno>

InetSockbuf::InetSockbuf(int type, int protocol) : sockbuf(AF_INET, type, protocol) {}

InetSockbuf::~InetSockbuf() = default;

int InetSockbuf::open(int type, int protocol) {
    // The socket is made by the constructor; a second one is not needed here.
    return getHandle() >= 0 ? 0 : -1;
}

int InetSockbuf::bind(const SockAddr& address) {
    if (address.family() != AF_INET) return EAFNOSUPPORT;
    return sockbuf::bind(address);
}

int InetSockbuf::connect(const SockAddr& address) {
    if (address.family() != AF_INET) return EAFNOSUPPORT;
    return sockbuf::connect(address);
}

InetSockStream::InetSockStream(int type, int protocol)
    : std::iostream(nullptr), buf(std::make_unique<InetSockbuf>(type, protocol)) {
    std::ios::rdbuf(buf.get());
}

InetSockStream::~InetSockStream() {
    // Send whatever is still collected while the buffer still exists.
    rdbuf()->pubsync();
}

TlsHandshakeResult InetSockStream::startTls(std::string_view host) {
    buf->pubsync();
    tls = std::make_unique<TlsSockbuf>(*buf);
    std::ios::rdbuf(tls.get());
    return tls->handshake(host);
}
