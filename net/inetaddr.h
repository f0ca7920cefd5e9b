// An IPv4 socket address from a host name or a dotted address and a port.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "net/lookup.h"
#include "net/netwait.h"
#include "net/sockbuf.h"

class InetAddress : public SockAddr {
  public:
    // Seconds a look-up may take unless the caller says otherwise.
    static constexpr int defaultLookupTimeout = 30;

    // A dotted address is taken as it is; any other name is looked up (at
    // most until deadline) and the first IPv4 address of the answer used. A
    // name that does not resolve gives the address 255.255.255.255 (see
    // isUnresolved, and lookupStatus for why).
    InetAddress(std::string_view hostName, int port, netwait::Clock::time_point deadline);
    InetAddress(std::string_view hostName, int port)
        : InetAddress(hostName, port, netwait::after(defaultLookupTimeout)) {}

    const void* addr() const override { return &address; }
    int size() const override { return sizeof(address); }  // 16
    int family() const override { return address.sin_family; }

    // The address in network byte order.
    uint32_t getAddress() const { return address.sin_addr.s_addr; }
    int getPort() const;
    // Dotted form of the address.
    std::string getDotted() const;
    // The host did not resolve: the address is all ones.
    bool isUnresolved() const { return address.sin_addr.s_addr == INADDR_NONE; }
    // A name lookup was made to build this address (false for dotted input).
    bool wasLookedUp() const { return lookedUp; }
    // Found, or why not: no such host, the deadline came, a stop was asked for.
    LookupStatus lookupStatus() const { return status; }

  private:
    sockaddr_in address{};
    bool lookedUp = false;
    LookupStatus status = LookupStatus::Found;
};
