/*
 * Turns a host and a port into a list of socket addresses that is never left empty. The
 * constructor fills it from a numeric address, a look-up or a placeholder, and the accessors then
 * read an entry in the IPv4 or IPv6 layout its ss_family names.
 */
#include "net/inetaddr.h"

#include <arpa/inet.h>
#include <sys/socket.h>

InetAddress::InetAddress(std::string_view hostName, int port, netwait::Clock::time_point deadline) {
    const std::string name(withoutBrackets(hostName));
    in_addr dotted{};
    in6_addr literal{};
    // The parse only tests whether the name is numeric and its results are not used; the list
    // still comes from lookupAddresses, here without a deadline and with lookedUp left false.
    if (inet_pton(AF_INET, name.c_str(), &dotted) == 1 ||
        inet_pton(AF_INET6, name.c_str(), &literal) == 1) {
        lookupAddresses(name, netwait::never, addresses);
    } else if (name.empty() || name.find('\0') != std::string::npos) {
        // A name with an embedded zero byte cannot be looked up as written.
        status = LookupStatus::NotFound;
    } else {
        lookedUp = true;
        status = lookupAddresses(name, deadline, addresses);
    }
    // The numeric branch does not store its look-up result, so there only an empty list shows a
    // failure.
    if (status != LookupStatus::Found || addresses.empty()) {
        if (status == LookupStatus::Found) status = LookupStatus::NotFound;
        resolved = false;
        // One entry stays even on failure, because addr, getPort and getDotted read index 0
        // unchecked; count gives 0 to hide it.
        addresses.assign(1, sockaddr_storage{});
        auto& none = reinterpret_cast<sockaddr_in&>(addresses[0]);
        none.sin_family = AF_INET;
        none.sin_addr.s_addr = INADDR_NONE;
    }
    // Set after all branches, so that the placeholder carries the port too.
    const auto networkPort = htons(static_cast<uint16_t>(port));
    for (sockaddr_storage& entry : addresses) {
        if (entry.ss_family == AF_INET6)
            reinterpret_cast<sockaddr_in6&>(entry).sin6_port = networkPort;
        else
            reinterpret_cast<sockaddr_in&>(entry).sin_port = networkPort;
    }
}

int InetAddress::sizeAt(std::size_t i) const {
    return addresses[i].ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

int InetAddress::getPort() const {
    const sockaddr_storage& first = addresses[0];
    if (first.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(first).sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in&>(first).sin_port);
}

std::string InetAddress::getDotted() const {
    char text[INET6_ADDRSTRLEN] = {};
    const sockaddr_storage& first = addresses[0];
    if (first.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(first).sin6_addr, text,
                  sizeof(text));
    else
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(first).sin_addr, text,
                  sizeof(text));
    return text;
}

std::string_view InetAddress::withoutBrackets(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        return host.substr(1, host.size() - 2);
    return host;
}
