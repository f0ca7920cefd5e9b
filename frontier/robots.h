// robots.txt as RFC 9309 reads it: groups of user-agent lines with their
// allow and disallow rules, the group of our product token (or else of "*"),
// the longest matching rule deciding, "*" and "$" in rule paths.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class RobotsRules {
  public:
    // Only this much of a file is read; the rest is ignored, as the RFC allows.
    static constexpr std::size_t kMaxBytes = 500 * 1024;

    // Allows everything (no file, or a 4xx answer).
    RobotsRules() = default;
    // Refuses everything but /robots.txt (a server that cannot answer).
    static RobotsRules disallowAll();
    // The rules of text for userAgent: its product token (the text up to the
    // first "/" or blank) compared without regard to letter case.
    static RobotsRules parse(std::string_view text, std::string_view userAgent);

    // pathAndQuery: the URL's path, with "?" and the query when it has one.
    bool allows(std::string_view pathAndQuery) const;

    // The Crawl-delay of the chosen groups in seconds (the longest when they
    // give several); none when they give none that reads as a number.
    std::optional<double> crawlDelay() const { return delay; }

  private:
    struct Rule {
        std::string pattern;
        bool allow;
    };
    std::vector<Rule> rules;
    std::optional<double> delay;
};

// Whether pattern ("*" any run of bytes, a final "$" the end) matches the
// start of path.
bool robotsPatternMatches(std::string_view pattern, std::string_view path);
