#include "app/webui/crawlform.h"

#include <cstdio>

#include "support/json.h"

namespace {

// One pattern a line; blank lines are nothing.
std::vector<std::string> lines(const std::string& text) {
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

std::string joined(const std::vector<std::string>& list) {
    std::string out;
    for (const std::string& one : list) out += (out.empty() ? "" : "\n") + one;
    return out;
}

}  // namespace

void takeCrawlControls(const std::map<std::string, std::string>& form, CrawlControls& c) {
    auto field = [&](const char* name) -> const std::string* {
        auto it = form.find(std::string("control-") + name);
        return it == form.end() ? nullptr : &it->second;
    };
    int32_t number = 0;
    if (const std::string* v = field("depth")) {
        if (v->empty())
            c.depth = CrawlControls::kDefaultDepth;
        else if (parseDepth(*v, number))
            c.depth = number;
    }
    if (const std::string* v = field("max-pages")) {
        if (v->empty())
            c.maxPages = 0;
        else if (parseMaxPages(*v, number))
            c.maxPages = number;
    }
    if (const std::string* v = field("wait")) {
        if (v->empty())
            c.waitMs = 0;
        else if (parseWait(*v, number))
            c.waitMs = number;
    }
    if (const std::string* v = field("include")) {
        std::vector<std::string> list = lines(*v);
        if (firstInvalidPattern(list).empty()) c.includes = list;
    }
    if (const std::string* v = field("exclude")) {
        std::vector<std::string> list = lines(*v);
        if (firstInvalidPattern(list).empty()) c.excludes = list;
    }
    if (const std::string* v = field("user-agent")) {
        if (v->find_first_of("\r\n") == std::string::npos) c.userAgent = *v;
    }
    if (const std::string* v = field("robots")) c.robots = *v == "1";
    if (const std::string* v = field("check-external")) c.checkExternal = *v == "1";
}

void writeCrawlControls(JsonWriter& out, const CrawlControls& c) {
    char wait[32];
    std::snprintf(wait, sizeof wait, "%g", c.waitMs / 1000.0);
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
        .endObject();
}
