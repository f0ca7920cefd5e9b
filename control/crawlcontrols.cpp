#include "control/crawlcontrols.h"

#include <cmath>
#include <cstdlib>
#include <istream>

#include "support/pstream.h"
#include "support/regexp.h"
#include "support/settings.h"
#include "support/text.h"

bool CrawlControls::isDefault() const {
    return *this == CrawlControls{};
}

bool parseDepth(std::string_view text, int32_t& depth) {
    long value = 0;
    if (!parseWholeNumber(text, 1, CrawlControls::kDefaultDepth, value)) return false;
    depth = static_cast<int32_t>(value);
    return true;
}

bool parseMaxPages(std::string_view text, int32_t& pages) {
    long value = 0;
    if (!parseWholeNumber(text, 1, 999999999, value)) return false;
    pages = static_cast<int32_t>(value);
    return true;
}

bool parseWait(std::string_view text, int32_t& ms) {
    if (text.empty() || text.size() > 16) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || c == '.')) return false;
    const std::string copy(text);
    char* end = nullptr;
    const double seconds = std::strtod(copy.c_str(), &end);
    if (!end || *end || !(seconds >= 0) || seconds > 3600) return false;
    ms = static_cast<int32_t>(std::lround(seconds * 1000));
    return true;
}

bool parseExternalTimeout(std::string_view text, int32_t& seconds) {
    long value = 0;
    if (!parseWholeNumber(text, 1, 86400, value)) return false;
    seconds = static_cast<int32_t>(value);
    return true;
}

int32_t externalCheckSeconds(const CrawlControls& controls) {
    if (controls.externalTimeout > 0) return controls.externalTimeout;
    std::string text;
    readProfileString("Web Scanner", "External check timeout", "", text);
    int32_t seconds = 0;
    if (parseExternalTimeout(text, seconds)) return seconds;
    return CrawlControls::kDefaultExternalTimeout;
}

std::string firstInvalidPattern(const std::vector<std::string>& patterns) {
    for (const std::string& text : patterns)
        if (!RegexpPattern(text).isValid()) return text.empty() ? std::string("\"\"") : text;
    return {};
}

namespace {
constexpr const char* kInclude = "include";
constexpr const char* kExclude = "exclude";
constexpr const char* kDepth = "depth";
constexpr const char* kMaxPages = "max-pages";
constexpr const char* kUserAgent = "user-agent";
constexpr const char* kWait = "wait-ms";
constexpr const char* kRobots = "robots";
constexpr const char* kCheckExternal = "check-external";
constexpr const char* kExternalTimeout = "external-timeout";
}  // namespace

void writeCrawlControls(PStreamWriter& out, const CrawlControls& c) {
    const CrawlControls defaults;
    auto pair = [&](const char* name, const std::string& value) { out << name << value; };
    for (const std::string& p : c.includes) pair(kInclude, p);
    for (const std::string& p : c.excludes) pair(kExclude, p);
    if (c.depth != defaults.depth) pair(kDepth, std::to_string(c.depth));
    if (c.maxPages != defaults.maxPages) pair(kMaxPages, std::to_string(c.maxPages));
    if (!c.userAgent.empty()) pair(kUserAgent, c.userAgent);
    if (c.waitMs != defaults.waitMs) pair(kWait, std::to_string(c.waitMs));
    if (c.robots) pair(kRobots, "1");
    if (c.checkExternal) pair(kCheckExternal, "1");
    if (c.externalTimeout != defaults.externalTimeout)
        pair(kExternalTimeout, std::to_string(c.externalTimeout));
}

void readCrawlControls(PStreamReader& in, CrawlControls& c) {
    c = CrawlControls{};
    auto another = [&] {
        if (!in.good()) return false;
        std::istream& s = in.stream();
        while (s.peek() == ' ' || s.peek() == '\n' || s.peek() == '\r') s.get();
        return s.peek() == '{';
    };
    while (another()) {
        std::string name, value;
        in >> name;
        if (!another()) break;
        in >> value;
        if (!in.good()) break;
        long number = 0;
        if (name == kInclude) {
            c.includes.push_back(value);
        } else if (name == kExclude) {
            c.excludes.push_back(value);
        } else if (name == kDepth) {
            parseDepth(value, c.depth);
        } else if (name == kMaxPages) {
            parseMaxPages(value, c.maxPages);
        } else if (name == kUserAgent) {
            c.userAgent = value;
        } else if (name == kWait && parseWholeNumber(value, 0, 3600000, number)) {
            c.waitMs = static_cast<int32_t>(number);
        } else if (name == kRobots) {
            c.robots = value == "1";
        } else if (name == kCheckExternal) {
            c.checkExternal = value == "1";
        } else if (name == kExternalTimeout) {
            parseExternalTimeout(value, c.externalTimeout);
        }
    }
}
