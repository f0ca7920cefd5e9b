// The process-wide host-name cache: short (dotless) host names mapped to the
// official names the resolver gives, kept across runs in "urlcache.log" in the
// cache directory. Used from the crawl thread only.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "support/text.h"

// Name service behind the cache. The system one asks c-ares (net/lookup.h);
// tests install a fake so nothing depends on this machine's name service.
class HostResolver {
  public:
    virtual ~HostResolver() = default;
    // Official (canonical) name of a host name; none when it is unknown.
    virtual std::optional<std::string> resolveName(std::string_view host) = 0;
    // Official name of an IPv4 address (network byte order); none when unknown.
    virtual std::optional<std::string> resolveAddress(std::uint32_t address) = 0;
};

// The resolver the cache asks. The caller keeps ownership of what it installs;
// nullptr restores the system resolver.
void setHostResolver(HostResolver* resolver);
HostResolver& hostResolver();
HostResolver& systemHostResolver();

// Host names are looked up without regard to letter case.
using HostNameLess = CaseInsensitiveLess;
using HostCacheMap = std::map<std::string, std::string, HostNameLess>;

// Full path of the cache file: cachePath("urlcache.log").
std::string hostCacheFilePath();

// Reads the cache file the first time the cache is needed (each parse calls
// this first); a missing or unreadable file is not tried again. The first call
// also arranges for the cache to be saved at process end.
void loadHostCache();
// Writes the cache file, replacing it; false when it cannot be written.
bool saveHostCache();
// Read and write the file format on any stream (header, count, entries).
void readHostCache(std::istream& in, HostCacheMap& cache);
void writeHostCache(std::ostream& out, const HostCacheMap& cache);

// The live cache, for inspection; and a way for tests to start over (the
// next parse reads the file again).
const HostCacheMap& hostCache();
void clearHostCache();

// See web/url.h.
std::string canonicalizeHost(std::string_view host);
