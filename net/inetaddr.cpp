#include "net/inetaddr.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

InetAddress::InetAddress(std::string_view hostName, int port) {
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
    if (name.empty() || name.find('\0') != std::string::npos) return;

    lookedUp = true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* answer = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &answer) != 0 || !answer) return;
    for (addrinfo* a = answer; a; a = a->ai_next) {
        if (a->ai_family == AF_INET && a->ai_addrlen >= sizeof(sockaddr_in)) {
            address.sin_addr = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr;
            break;
        }
    }
    freeaddrinfo(answer);
}

int InetAddress::getPort() const {
    return ntohs(address.sin_port);
}

std::string InetAddress::getDotted() const {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof(text));
    return text;
}
