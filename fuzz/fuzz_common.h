// Shared set-up of the fuzz targets: nothing they run may reach this machine's
// name service or write into real directories.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/workdirs.h"
#include "support/trace.h"
#include "url/hostcache.h"

namespace fuzz {

// Answers from the name alone, so that every run of an input behaves the same:
// names beginning with "x" have an official name, all others are unknown.
class FixedResolver : public HostResolver {
  public:
    std::optional<std::string> resolveName(std::string_view host) override {
        if (host.empty() || (host[0] != 'x' && host[0] != 'X')) return std::nullopt;
        return std::string(host) + ".fuzz.example";
    }
    std::optional<std::string> resolveAddress(std::uint32_t) override { return std::nullopt; }
};

// A directory nothing can be created in: cache and log writes fail quietly.
inline constexpr const char* kNowhere = "/proc/arbormap-fuzz-nowhere";

inline void setUp() {
    static bool done = false;
    if (done) return;
    done = true;
    static FixedResolver resolver;
    setHostResolver(&resolver);
    setLogDirectory(kNowhere);
    setConfigDirectory(kNowhere);
    setTraceDirectory(kNowhere);
    setCacheDirectory(kNowhere);
}

// Trace lines format the texts under test; they go to /dev/null.
inline void setTracing(bool on) {
    if (on == (trace::outputs() != 0)) return;
    if (on) {
        trace::setTraceFileName("/dev/null");
        trace::setLevels("weblib", "*");
        trace::setOutputs(trace::File);
    } else {
        trace::setOutputs(0);
    }
}

inline std::string_view asText(const uint8_t* data, size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Splits text at the first separator: the part before it, and text becomes
// the rest (empty when there is no separator).
inline std::string_view takeUntil(std::string_view& text, std::string_view separator) {
    const size_t at = text.find(separator);
    if (at == std::string_view::npos) {
        std::string_view all = text;
        text = {};
        return all;
    }
    std::string_view head = text.substr(0, at);
    text.remove_prefix(at + separator.size());
    return head;
}

}  // namespace fuzz
