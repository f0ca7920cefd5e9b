// The host-name cache and the resolver behind it.
#include "url/hostcache.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "net/inetaddr.h"
#include "net/lookup.h"
#include "support/fileio.h"
#include "support/message.h"
#include "support/pstream.h"
#include "support/trace.h"
#include "support/workdirs.h"
#include "url/url.h"

namespace {

const char* const kLibrary = "weblib";
const char* const kModule = "url";
const char* const kCacheFileName = "urlcache.log";

// Bounded and interruptible like every look-up of the crawl (net/lookup.h).
class SystemHostResolver : public HostResolver {
  public:
    std::optional<std::string> resolveName(std::string_view host) override {
        std::string official;
        if (lookupOfficialName(host, netwait::after(InetAddress::defaultLookupTimeout), official) !=
            LookupStatus::Found)
            return std::nullopt;
        return official;
    }

    std::optional<std::string> resolveAddress(std::uint32_t address) override {
        std::string name;
        if (lookupAddressName(address, netwait::after(InetAddress::defaultLookupTimeout), name) !=
            LookupStatus::Found)
            return std::nullopt;
        return name;
    }
};

// A test seam; atomic because crawls on other threads read it.
std::atomic<HostResolver*> installedResolver{nullptr};

// Shared by every crawl of the process: a short name's official name is the
// same for all of them, and the file keeps it across runs. Crawl threads parse
// and learn, a connection made elsewhere (a check run on threads of its own)
// may learn too, so the map has a lock. Nobody holds it during a look-up.
struct HostCacheState {
    std::mutex lock;
    HostCacheMap entries;
    // The file was tried; a missing one is not tried again. Every parse asks,
    // so it is read without the lock.
    std::atomic<bool> loaded{false};
    bool saveArranged = false;
    // Moved under the lock, after the change; read without it.
    std::atomic<std::uint64_t> changes{0};
    void changed() { changes.fetch_add(1, std::memory_order_release); }
};

HostCacheState& state() {
    static HostCacheState s;
    return s;
}

// A run that never met a short host has nothing to keep; writing an empty
// cache would only leave stray files behind.
void saveAtExit() {
    bool any = false;
    {
        std::lock_guard<std::mutex> hold(state().lock);
        any = !state().entries.empty();
    }
    if (any) saveHostCache();
}

}  // namespace

HostResolver& systemHostResolver() {
    static SystemHostResolver resolver;
    return resolver;
}

void setHostResolver(HostResolver* resolver) {
    installedResolver = resolver;
}

HostResolver& hostResolver() {
    HostResolver* installed = installedResolver.load();
    return installed != nullptr ? *installed : systemHostResolver();
}

std::string hostCacheFilePath() {
    return cachePath(kCacheFileName);
}

void readHostCache(std::istream& in, HostCacheMap& cache) {
    PStreamReader reader(in, true);
    if (!reader.good()) return;
    unsigned int count = 0;
    reader >> count;
    for (unsigned int i = 0; i < count && reader.good(); ++i) {
        std::string host;
        std::string canonical;
        reader >> host >> canonical;
        // A pair cut off by the end of the file is not an answer (a complete
        // one always ends in "}" with the record's end still to come).
        if (!reader.good() || reader.stream().eof()) break;
        cache[host] = canonical;
    }
}

void writeHostCache(std::ostream& out, const HostCacheMap& cache) {
    PStreamWriter writer(out);
    writer.writeHeader();
    writer << static_cast<unsigned int>(cache.size());
    writer.endRecord();
    for (const auto& [host, canonical] : cache) {
        writer << host << canonical;
        writer.endRecord();
    }
}

void loadHostCache() {
    HostCacheState& s = state();
    // Every parse calls this: the file is read once, not once per URL while
    // the cache stays empty.
    if (s.loaded.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> hold(s.lock);
    if (s.loaded || !s.entries.empty()) return;
    s.loaded = true;
    s.changed();
    std::string path = hostCacheFilePath();
    if (!s.saveArranged) {
        // Registered after the cache and the directory settings exist, so the
        // handler runs before either is destroyed.
        s.saveArranged = true;
        std::atexit(saveAtExit);
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return;
    readHostCache(in, s.entries);
    s.changed();
}

bool saveHostCache() {
    // Written beside the old file and then renamed over it, so a failed
    // write never loses the previous cache.
    std::ostringstream text;
    {
        std::lock_guard<std::mutex> hold(state().lock);
        writeHostCache(text, state().entries);
    }
    return replaceFileContents(hostCacheFilePath(), text.str());
}

HostCacheMap hostCache() {
    std::lock_guard<std::mutex> hold(state().lock);
    return state().entries;
}

void clearHostCache() {
    std::lock_guard<std::mutex> hold(state().lock);
    state().entries.clear();
    state().loaded = false;
    state().changed();
}

std::uint64_t hostCacheChanges() {
    return state().changes.load(std::memory_order_acquire);
}

std::string canonicalizeHost(std::string_view host) {
    loadHostCache();
    std::lock_guard<std::mutex> hold(state().lock);
    const HostCacheMap& entries = state().entries;
    auto entry = entries.find(host);
    if (entry != entries.end() && !entry->second.empty()) {
        emitTraceMessage(kLibrary, kModule, "Found hostname $ in the cache as $", host,
                         entry->second);
        return entry->second;
    }
    emitTraceMessage(kLibrary, kModule, "Using given hostname $", host);
    return std::string(host);
}

std::string learnHostName(std::string_view host) {
    if (host.empty() || host.front() == '[' || host.find('.') != std::string_view::npos)
        return std::string(host);
    loadHostCache();
    HostCacheState& s = state();
    {
        std::lock_guard<std::mutex> hold(s.lock);
        auto entry = s.entries.find(host);
        if (entry != s.entries.end() && !entry->second.empty()) return entry->second;
    }
    emitTraceMessage(kLibrary, kModule, "Looking up hostname $", host);

    std::string name(host);
    std::optional<std::string> official;
    in_addr numeric{};
    if (inet_aton(name.c_str(), &numeric) != 0)
        official = hostResolver().resolveAddress(numeric.s_addr);
    else
        official = hostResolver().resolveName(name);

    std::lock_guard<std::mutex> hold(s.lock);
    if (official && !official->empty()) {
        s.entries[name] = *official;
        s.entries[*official] = *official;
        s.changed();
        return *official;
    }
    s.entries[name] = name;
    s.changed();
    return name;
}

void learnSiteHost(std::string_view urlText) {
    const URL url(urlText);
    if (url.isValid() && URL::isWebProtocol(url.getProtocol())) learnHostName(url.getHost());
}
