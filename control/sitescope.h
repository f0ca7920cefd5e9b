// The part of the web a crawl keeps to: a scheme family, a host and port, and
// a path prefix. A URL is inside when its own scheme, host and port are the
// scope's and its path, with dot segments removed, starts with the prefix.
// For file sites both are the local paths the file connection opens: escapes
// decoded first, then dot segments resolved.
// Compared as text, so no character of a folder name means anything more.
#pragma once

#include <string>
#include <string_view>

#include "url/url.h"

class SiteScope {
  public:
    // A scope that holds nothing.
    SiteScope() = default;
    // Every URL whose scheme family, host and port are those of base and whose
    // path starts with the path of base. An invalid base holds nothing.
    explicit SiteScope(const URL& base);

    bool isValid() const { return valid; }
    bool contains(const URL& url) const;

  private:
    std::string scopePath(std::string_view path) const;

    bool valid = false;
    bool web = false;  // http and https are one site; file is another
    std::string host;
    int port = 0;  // 0 for the scheme's own port
    std::string prefix;
};

// The path without "." and ".." segments, as a server or the file system
// would resolve it; ".." never climbs above the root.
std::string removeDotSegments(std::string_view path);
