/*
 * Moves the crawl settings between the page's form and a CrawlControls, one function for each
 * direction. Reading works field by field: a missing field leaves its control alone, an empty one
 * usually resets it, and text that fails its check is dropped without an error. Writing produces
 * text in the form that reading accepts, so a pattern list goes out joined by newlines and comes
 * back split on them.
 */
#include "app/webui/crawlform.h"

#include <cstdio>
#include <string>
#include <vector>

#include "support/json.h"

namespace {

// One pattern a line; blank lines are nothing.
std::vector<std::string> lines(const std::string& text) {
    // The loop also runs with pos equal to the size, where substr still gives an empty string; end
    // + 1 then passes the size and ends it. For example "a\r\n\nb" gives "a" and "b".
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) out.push_back(line);
        pos = end + 1;
    }
    return out;
}

// Reverses lines(): the newline goes before every entry but the first, so there is none at the
// end.
std::string joined(const std::vector<std::string>& list) {
    std::string out;
    for (const std::string& one : list) out += (out.empty() ? "" : "\n") + one;
    return out;
}

}  // namespace

void takeCrawlControls(const std::map<std::string, std::string>& form, CrawlControls& c) {
    // Null means the form has no such field, which differs from a field sent empty. The pointer
    // refers into form, so nothing is copied.
    auto field = [&](const char* name) -> const std::string* {
        auto it = form.find(std::string("control-") + name);
        return it == form.end() ? nullptr : &it->second;
    };
    // An empty number field means the default; one that does not parse leaves the value.
    auto number = [&](const char* name, bool (*parse)(std::string_view, int32_t&), int32_t empty,
                      int32_t& target) {
        const std::string* v = field(name);
        if (!v) return;
        // Parsing goes into a local, so a failed parse cannot leave a half-made value in the
        // control.
        int32_t value = 0;
        if (v->empty())
            target = empty;
        else if (parse(*v, value))
            target = value;
    };
    number("depth", parseDepth, CrawlControls::kDefaultDepth, c.depth);
    number("max-pages", parseMaxPages, 0, c.maxPages);
    number("wait", parseWait, 0, c.waitMs);
    number("connections", parseConnections, 0, c.connections);
    number("host-connections", parseHostConnections, 0, c.hostConnections);
    number("retries", parseRetries, CrawlControls::kDefaultRetries, c.retries);
    number("max-retry-wait", parseMaxRetryWait, CrawlControls::kDefaultMaxRetryWait,
           c.maxRetryWait);
    if (const std::string* v = field("rate")) {
        double rate = 0;
        if (v->empty())
            c.rate = 0;
        else if (parseRate(*v, rate))
            c.rate = rate;
    }
    // The setting in force (empty), on or off.
    if (const std::string* v = field("keep-alive")) {
        // Three states in one number: -1 for the setting in force, 1 for on and 0 for off. Other
        // text changes nothing.
        if (v->empty())
            c.keepAlive = -1;
        else if (*v == "1" || *v == "0")
            c.keepAlive = *v == "1";
    }
    auto patterns = [&](const char* name, std::vector<std::string>& target) {
        const std::string* v = field(name);
        if (!v) return;
        std::vector<std::string> list = lines(*v);
        // The list is taken whole or not at all: one invalid pattern keeps the previous list.
        if (firstInvalidPattern(list).empty()) target = list;
    };
    patterns("include", c.includes);
    patterns("exclude", c.excludes);
    if (const std::string* v = field("user-agent")) {
        if (v->empty() || isValidUserAgent(*v)) c.userAgent = *v;
    }
    // Any value but "1" turns a switch off, while a missing field keeps it, so the form has to
    // send a value for an unticked box too.
    if (const std::string* v = field("robots")) c.robots = *v == "1";
    if (const std::string* v = field("check-external")) c.checkExternal = *v == "1";
    // A folder name is the user's own, any bytes a path may hold: the store
    // says when it cannot be made or opened.
    if (const std::string* v = field("store-folder")) c.storeFolder = *v;
    if (const std::string* v = field("resume")) c.resume = *v == "1";
}

void writeCrawlControls(JsonWriter& out, const CrawlControls& c) {
    char wait[32];
    // The wait is held in milliseconds and shown in seconds: 1500 becomes "1.5".
    std::snprintf(wait, sizeof wait, "%g", c.waitMs / 1000.0);
    char rate[32];
    std::snprintf(rate, sizeof rate, "%g", c.rate);
    // Zero becomes an empty field, which reads back as 0. The two retry members skip this and show
    // their 0, because an empty field there would read back as the kDefault value.
    auto count = [](int32_t n) { return n > 0 ? std::to_string(n) : std::string(); };
    // The number fields hold text; an empty one means the default.
    out.key("crawl")
        .beginObject()
        .member("depth", c.depth)
        .member("maxPages", c.maxPages ? std::to_string(c.maxPages) : std::string())
        .member("wait", c.waitMs ? std::string(wait) : std::string())
        .member("include", joined(c.includes))
        .member("exclude", joined(c.excludes))
        .member("userAgent", c.userAgent)
        .member("robots", c.robots)
        .member("checkExternal", c.checkExternal)
        .member("connections", count(c.connections))
        .member("keepAlive", c.keepAlive < 0 ? std::string() : std::to_string(c.keepAlive))
        .member("hostConnections", count(c.hostConnections))
        .member("rate", c.rate > 0 ? std::string(rate) : std::string())
        .member("retries", std::to_string(c.retries))
        .member("maxRetryWait", std::to_string(c.maxRetryWait))
        .member("storeFolder", c.storeFolder)
        .member("resume", c.resume)
        .endObject();
}
