#include "frontier/robots.h"

#include <charconv>
#include <cmath>

#include "support/text.h"

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

std::string productToken(std::string_view agent) {
    agent = trim(agent);
    const std::size_t end = agent.find_first_of("/ \t");
    return toLowerAscii(agent.substr(0, end));
}

// A Crawl-delay value: seconds, a fraction allowed; none for anything else.
std::optional<double> delaySeconds(std::string_view value) {
    if (value.empty() || !(value.front() >= '0' && value.front() <= '9')) return std::nullopt;
    double seconds = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds,
                                           std::chars_format::fixed);
    if (ec != std::errc() || end != value.data() + value.size() || !std::isfinite(seconds))
        return std::nullopt;
    return seconds;
}

}  // namespace

RobotsRules RobotsRules::disallowAll() {
    RobotsRules r;
    r.rules.push_back({"/", false});
    return r;
}

RobotsRules RobotsRules::parse(std::string_view text, std::string_view userAgent) {
    if (text.size() > kMaxBytes) text = text.substr(0, kMaxBytes);
    const std::string token = productToken(userAgent);

    // Each group: does it name us, does it name "*", and its rules.
    struct Group {
        bool ours = false;
        bool star = false;
        std::vector<Rule> rules;
        std::optional<double> delay;
    };
    std::vector<Group> groups;
    bool inAgents = false;  // the last line was a user-agent line
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (std::size_t hash = line.find('#'); hash != std::string_view::npos)
            line = line.substr(0, hash);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string key = toLowerAscii(trim(line.substr(0, colon)));
        const std::string_view value = trim(line.substr(colon + 1));
        if (key == "user-agent") {
            if (!inAgents) groups.emplace_back();
            inAgents = true;
            const std::string name = productToken(value);
            if (name == "*")
                groups.back().star = true;
            else if (!name.empty() && name == token)
                groups.back().ours = true;
        } else if (key == "allow" || key == "disallow") {
            inAgents = false;
            // An empty disallow allows everything; an empty allow says nothing.
            if (groups.empty() || value.empty()) continue;
            groups.back().rules.push_back({std::string(value), key == "allow"});
        } else if (key == "crawl-delay") {
            // Not in the RFC, but widely given: a line of its group, which
            // ends the group's user-agent lines as a rule does.
            inAgents = false;
            if (groups.empty()) continue;
            if (const auto seconds = delaySeconds(value)) {
                std::optional<double>& delay = groups.back().delay;
                if (!delay || *seconds > *delay) delay = seconds;
            }
        } else {
            // Other lines (sitemap) neither start nor end a group.
        }
    }

    RobotsRules result;
    bool anyOurs = false;
    for (const Group& g : groups) anyOurs = anyOurs || g.ours;
    // All groups naming us are one; without one, all "*" groups are.
    for (const Group& g : groups)
        if (anyOurs ? g.ours : g.star) {
            result.rules.insert(result.rules.end(), g.rules.begin(), g.rules.end());
            if (g.delay && (!result.delay || *g.delay > *result.delay)) result.delay = g.delay;
        }
    return result;
}

bool RobotsRules::allows(std::string_view path) const {
    if (path == "/robots.txt") return true;
    std::size_t best = 0;
    bool found = false, allowed = true;
    for (const Rule& rule : rules) {
        if (!robotsPatternMatches(rule.pattern, path)) continue;
        const std::size_t length = rule.pattern.size();
        // The longest rule decides; of two as long, allow wins.
        if (!found || length > best || (length == best && rule.allow && !allowed)) {
            best = length;
            allowed = rule.allow;
            found = true;
        }
    }
    return allowed;
}

bool robotsPatternMatches(std::string_view pattern, std::string_view path) {
    bool anchored = !pattern.empty() && pattern.back() == '$';
    if (anchored) pattern.remove_suffix(1);
    // Greedy wildcard walk with one back-track point: linear enough for the
    // short patterns of a robots file, and no recursion.
    std::size_t p = 0, s = 0, star = std::string_view::npos, mark = 0;
    for (;;) {
        if (p == pattern.size()) {
            if (!anchored || s == path.size()) return true;
        } else if (pattern[p] == '*') {
            star = p++;
            mark = s;
            continue;
        } else if (s < path.size() && pattern[p] == path[s]) {
            ++p;
            ++s;
            continue;
        }
        if (star == std::string_view::npos || mark >= path.size()) return false;
        p = star + 1;
        s = ++mark;
    }
}
