// IPv4 stream buffers and the bidirectional stream the HTTP connection uses.
#pragma once

#include <iostream>
#include <memory>

#include "net/inetaddr.h"
#include "net/sockbuf.h"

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
class InetSockStream : public std::iostream {
  public:
    InetSockStream(int type, int protocol);
    InetSockStream(const InetSockStream&) = delete;
    InetSockStream& operator=(const InetSockStream&) = delete;
    ~InetSockStream() override;

    InetSockbuf* rdbuf() const { return buf.get(); }
    // 0 on success, else the socket error number.
    int connect(const InetAddress& address) { return buf->connect(address); }

  private:
    std::unique_ptr<InetSockbuf> buf;
};
