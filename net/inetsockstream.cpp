/*
 * Connects sockets over IPv4 or IPv6 and puts them behind a C++ stream. The buffer replaces its
 * socket when an address belongs to the other family, and works through a list of addresses within
 * one shared time-out. The stream owns its buffer and switches to a TLS buffer over the same
 * socket once TLS starts.
 */
#include "net/inetsockstream.h"

#include <sys/socket.h>

#include <cerrno>

InetSockbuf::InetSockbuf(int type, int protocol) : sockbuf(AF_INET, type, protocol) {}

InetSockbuf::~InetSockbuf() = default;

int InetSockbuf::open(int type, int protocol) {
    // The socket is made by the constructor; a second one is not needed here.
    return getHandle() >= 0 ? 0 : -1;
}

namespace {

bool isInetFamily(int family) {
    return family == AF_INET || family == AF_INET6;
}

}  // namespace

int InetSockbuf::bind(const SockAddr& address) {
    if (!isInetFamily(address.family())) return EAFNOSUPPORT;
    if (address.family() != getFamily())
        if (int rc = replaceSocket(address.family())) return rc;
    return sockbuf::bind(address);
}

int InetSockbuf::connect(const SockAddr& address) {
    if (!isInetFamily(address.family())) return EAFNOSUPPORT;
    // A socket serves only the family it was made for, so the swap has to come before the connect.
    if (address.family() != getFamily())
        if (int rc = replaceSocket(address.family())) return rc;
    return sockbuf::connect(address);
}

namespace {

// One address of a list, as SockAddr.
class OneAddress : public SockAddr {
  public:
    // Keeps a reference to the list, which must outlive this object.
    OneAddress(const InetAddress& all, std::size_t i) : all(all), i(i) {}
    const void* addr() const override { return all.at(i); }
    int size() const override { return all.sizeAt(i); }
    int family() const override { return all.at(i)->sa_family; }

  private:
    const InetAddress& all;
    std::size_t i;
};

}  // namespace

int InetSockbuf::connect(const InetAddress& address) {
    const std::size_t count = address.count();
    // An unresolved host has count 0 and also goes this way, with its placeholder address.
    if (count <= 1) return connect(static_cast<const SockAddr&>(address));
    const netwait::Clock::time_point end = netwait::after(getConnectTimeout());
    int result = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const OneAddress one(address, i);
        // A socket whose connect failed cannot be used again.
        if (i > 0 || one.family() != getFamily())
            if ((result = replaceSocket(one.family())) != 0) continue;
        netwait::Clock::time_point until = end;
        const auto now = netwait::Clock::now();
        // With 30 s and three addresses the first gets 10 s; if it fails at once, the second gets
        // about 15 s, and the last has all that remains.
        if (end != netwait::never && i + 1 < count && end > now)
            until = now + (end - now) / static_cast<int>(count - i);
        result = connectUntil(one, until);
        if (result == 0 || result == EINTR || deadlinePassed()) return result;
        if (end != netwait::never && netwait::Clock::now() >= end) return result;
    }
    return result;
}

InetSockStream::InetSockStream(int type, int protocol)
    : std::iostream(nullptr), buf(std::make_unique<InetSockbuf>(type, protocol)) {
    // The base is built before the members, hence the null buffer at first; setting the real one
    // here also clears the error state that null left. The qualified name is needed because the
    // class's own rdbuf hides this one.
    std::ios::rdbuf(buf.get());
}

InetSockStream::InetSockStream(std::unique_ptr<sockbuf> source)
    : std::iostream(nullptr), other(std::move(source)) {
    std::ios::rdbuf(other.get());
}

InetSockStream::~InetSockStream() {
    // Send whatever is still collected while the buffer still exists.
    rdbuf()->pubsync();
}

TlsHandshakeResult InetSockStream::startTls(std::string_view host, const TlsPolicy* policy) {
    // Plain bytes still collected must leave before the handshake's. This needs a stream made with
    // its own socket, as buf is null otherwise.
    buf->pubsync();
    tls = std::make_unique<TlsSockbuf>(*buf);
    std::ios::rdbuf(tls.get());
    return tls->handshake(host, policy);
}
