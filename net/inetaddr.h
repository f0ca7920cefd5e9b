// The socket addresses of a host name, a dotted IPv4 address or an IPv6
// literal (with or without its brackets), and a port.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "net/lookup.h"
#include "net/netwait.h"
#include "net/sockbuf.h"

class InetAddress : public SockAddr {
  public:
    // Seconds a look-up may take unless the caller says otherwise.
    static constexpr int defaultLookupTimeout = 30;

    // A numeric address is taken as it is; any other name is looked up (at
    // most until deadline) for its IPv6 and IPv4 addresses, kept in the order
    // the resolver gives. A name that does not resolve has no address and
    // stands for 255.255.255.255 (see isUnresolved, and lookupStatus for why).
    InetAddress(std::string_view hostName, int port, netwait::Clock::time_point deadline);
    InetAddress(std::string_view hostName, int port)
        : InetAddress(hostName, port, netwait::after(defaultLookupTimeout)) {}

    // The first address, as SockAddr.
    const void* addr() const override { return at(0); }
    int size() const override { return sizeAt(0); }
    int family() const override { return at(0)->sa_family; }

    // The addresses to try, in order (0 when unresolved).
    std::size_t count() const { return resolved ? addresses.size() : 0; }
    const sockaddr* at(std::size_t i) const {
        return reinterpret_cast<const sockaddr*>(&addresses[i]);
    }
    int sizeAt(std::size_t i) const;

    int getPort() const;
    // Numeric form of the first address (dotted, or IPv6 without brackets).
    std::string getDotted() const;
    // The host did not resolve.
    bool isUnresolved() const { return !resolved; }
    // A name lookup was made to build this address (false for numeric input).
    bool wasLookedUp() const { return lookedUp; }
    // Found, or why not: no such host, the deadline came, a stop was asked for.
    LookupStatus lookupStatus() const { return status; }

    // The host of a URL as a socket wants it: an IPv6 literal without its
    // brackets, any other host unchanged.
    static std::string_view withoutBrackets(std::string_view host);

  private:
    std::vector<sockaddr_storage> addresses;  // at least one, the stand-in when unresolved
    bool resolved = true;
    bool lookedUp = false;
    LookupStatus status = LookupStatus::Found;
};
