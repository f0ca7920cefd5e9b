// Host-name look-ups with an end. getaddrinfo has no time-out of its own and
// cannot be interrupted, so the look-up goes through c-ares: its sockets are
// waited on by netwait like every other socket of the crawl, which bounds the
// look-up by a deadline, honours Stop at once and keeps the page answering,
// all on the crawl's one thread and without helper threads whose work could
// not be called back. (glibc's getaddrinfo_a runs the same blocking look-up
// on a thread of its own that cannot be stopped once it runs.) c-ares reads
// /etc/hosts and /etc/resolv.conf as the system resolver does.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "net/netwait.h"

enum class LookupStatus { Found, NotFound, TimedOut, Stopped };

// The first IPv4 address of name, waiting at most until deadline. A dotted
// address is not looked up; an empty name or one with a zero byte is not found.
LookupStatus lookupIPv4(std::string_view name, netwait::Clock::time_point deadline,
                        in_addr& address);

// Every address of name, IPv6 and IPv4, in the order the resolver ranks them
// (the order to try them in), without repeats; the port is left 0. A numeric
// address (dotted IPv4, or IPv6 without brackets) is not looked up.
LookupStatus lookupAddresses(std::string_view name, netwait::Clock::time_point deadline,
                             std::vector<sockaddr_storage>& addresses);

// The official (canonical) name of a host name, as getaddrinfo's
// AI_CANONNAME gives it.
LookupStatus lookupOfficialName(std::string_view name, netwait::Clock::time_point deadline,
                                std::string& official);
// The name of an IPv4 address (network byte order), as getnameinfo with
// NI_NAMEREQD gives it.
LookupStatus lookupAddressName(uint32_t address, netwait::Clock::time_point deadline,
                               std::string& name);

// Test seam: the name servers to ask ("127.0.0.1:5353", comma-separated);
// empty (the default) for those of /etc/resolv.conf.
void setLookupServers(std::string_view servers);
