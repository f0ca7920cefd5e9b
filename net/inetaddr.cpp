/*
 * Fills in an IPv4 socket address from a host and a port. Dotted text is converted on the spot,
 * while any other usable name goes through lookupIPv4, which can block until the deadline.
 */
#include "net/inetaddr.h"

#include <arpa/inet.h>
#include <sys/socket.h>

InetAddress::InetAddress(std::string_view hostName, int port, netwait::Clock::time_point deadline) {
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = INADDR_NONE;

    std::string name(hostName);
    in_addr dotted{};
    if (inet_pton(AF_INET, name.c_str(), &dotted) == 1) {
        address.sin_addr = dotted;
        return;
    }
    // A name with an embedded zero byte cannot be looked up as written.
    if (name.empty() || name.find('\0') != std::string::npos) {
        status = LookupStatus::NotFound;
        return;
    }
    lookedUp = true;
    status = lookupIPv4(name, deadline, address.sin_addr);
    // isUnresolved tests the address and not status, so a failed look-up has to leave all ones
    // here.
    if (status != LookupStatus::Found) address.sin_addr.s_addr = INADDR_NONE;
}

int InetAddress::getPort() const {
    return ntohs(address.sin_port);
}

std::string InetAddress::getDotted() const {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof(text));
    return text;
}
