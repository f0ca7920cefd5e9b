// TCP stream buffers over IPv4 and IPv6, and the bidirectional stream the
// HTTP connection uses.
#pragma once

#include <cerrno>
#include <iostream>
#include <memory>
#include <string_view>

#include "net/inetaddr.h"
#include "net/sockbuf.h"
#include "net/tlssockbuf.h"

class InetSockbuf : public sockbuf {
  public:
    // The socket starts as an IPv4 one; a connect to an IPv6 address
    // replaces it.
    InetSockbuf(int type, int protocol);
    InetSockbuf(const InetSockbuf& other) = default;
    ~InetSockbuf() override;

    int open(int type, int protocol) override;
    int bind(const SockAddr& address) override;
    int connect(const SockAddr& address) override;
    // Tries the addresses in order until one connects: 0, or the error of
    // the last attempt. All of them share the connect time-out: while more
    // are left, an attempt that hangs gets only its share of what is left of
    // it, so that the later ones are still tried. A stop or the deadline
    // ends the attempts at once.
    int connect(const InetAddress& address);
};

// Owns its InetSockbuf; the stream's state reports end of stream and failures.
// After startTls the same stream speaks TLS on the same socket.
class InetSockStream : public std::iostream {
  public:
    InetSockStream(int type, int protocol);
    // A stream over another kind of buffer (no socket of its own).
    explicit InetSockStream(std::unique_ptr<sockbuf> source);
    InetSockStream(const InetSockStream&) = delete;
    InetSockStream& operator=(const InetSockStream&) = delete;
    ~InetSockStream() override;

    // The buffer in use: the TLS one once startTls was called.
    sockbuf* rdbuf() const {
        if (tls) return tls.get();
        if (other) return other.get();
        return buf.get();
    }
    // 0 on success, else the socket error number.
    // Every address in turn, as InetSockbuf::connect.
    int connect(const InetAddress& address) { return buf ? buf->connect(address) : EBADF; }
    // Negotiates TLS on the connected socket (TlsSockbuf::handshake); from
    // now on reads and writes go through it, also after a failure, so that
    // its error text is the stream's.
    TlsHandshakeResult startTls(std::string_view host, const TlsPolicy* policy = nullptr);

  private:
    std::unique_ptr<InetSockbuf> buf;
    std::unique_ptr<TlsSockbuf> tls;
    std::unique_ptr<sockbuf> other;
};
