// The process-wide host-name cache, shared by every crawl and locked: short
// (dotless) host names mapped to the official names the resolver gives, kept
// across runs in "urlcache.log" in the cache directory. Only hosts the crawl
// uses are looked up: the site's own when the crawl starts and those it
// connects to (learnHostName). A parse never asks the resolver; it takes a
// name the cache already has (canonicalizeHost), so that a page cannot make
// the crawl wait on, or tell a name server, every name it links to.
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

// A copy of the live cache, for inspection; and a way for tests to start over
// (the next parse reads the file again).
HostCacheMap hostCache();
void clearHostCache();

// Counts every change to the cache's contents (a name learned, the file
// read, the cache cleared). A parse made on another thread ahead of the
// crawl stands for the crawl's own later parse only when the count has not
// moved since it began: the cache then gave both the same names.
std::uint64_t hostCacheChanges();

// See url/url.h: the cached canonical name, else the host as given; never a
// look-up.
std::string canonicalizeHost(std::string_view host);

// For a host the crawl is about to use: a short host that the cache does not
// know yet is looked up (a numeric one in reverse) and the answer kept, as its
// own name when there is none; later parses then take that name. Hosts with a
// dot, IPv6 literals and known hosts ask nothing. Returns the canonical name
// (the host itself when it has none).
std::string learnHostName(std::string_view host);
// The host of the URL text, learned as above; for where the crawl starts.
void learnSiteHost(std::string_view urlText);
