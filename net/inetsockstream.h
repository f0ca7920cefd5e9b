// IPv4 stream buffers and the bidirectional stream the HTTP connection uses.
#pragma once

#include <iostream>
#include <memory>
#include <string_view>

#include "net/inetaddr.h"
#include "net/sockbuf.h"
#include "net/tlssockbuf.h"

class InetSockbuf : public sockbuf {
  public:
    InetSockbuf(int type, int protocol);
    InetSockbuf(const InetSockbuf& other) = default;
    ~InetSockbuf() override;

    int open(int type, int protocol) override;
    int bind(const SockAddr& address) override;
    int connect(const SockAddr& address) override;
};

// Owns its InetSockbuf; the stream's state reports end of stream and failures.
// After startTls the same stream speaks TLS on the same socket.
class InetSockStream : public std::iostream {
  public:
    InetSockStream(int type, int protocol);
    InetSockStream(const InetSockStream&) = delete;
    InetSockStream& operator=(const InetSockStream&) = delete;
    ~InetSockStream() override;

    // The buffer in use: the TLS one once startTls was called.
    sockbuf* rdbuf() const { return tls ? static_cast<sockbuf*>(tls.get()) : buf.get(); }
    // 0 on success, else the socket error number.
    int connect(const InetAddress& address) { return buf->connect(address); }
    // Negotiates TLS on the connected socket (TlsSockbuf::handshake); from
    // now on reads and writes go through it, also after a failure, so that
    // its error text is the stream's.
    TlsHandshakeResult startTls(std::string_view host);

  private:
    std::unique_ptr<InetSockbuf> buf;
    std::unique_ptr<TlsSockbuf> tls;
};
