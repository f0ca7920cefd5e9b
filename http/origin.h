// Where a request goes: scheme, host and port. One key for everything the
// crawl keeps per server (kept-alive connections, the wait between requests,
// robots.txt, the crowding limit), so that they always agree on what "one
// host" is.
#pragma once

#include <string>
#include <string_view>

class URL;

struct Origin {
    std::string scheme;  // lower case: "http", "https", ...
    std::string host;
    int port = 0;

    Origin() = default;
    Origin(std::string_view scheme, std::string_view host, int port);
    // The origin url is retrieved from (no proxy considered).
    static Origin of(const URL& url);

    // "scheme://host:port": the key every per-host table uses, and the root
    // robots.txt lies under.
    std::string key() const;

    friend bool operator==(const Origin&, const Origin&) = default;
};
