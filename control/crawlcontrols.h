// The crawl controls beyond the four fields: URL filters, depth and page
// limits, the user agent, politeness and robots.txt, the check of links that
// leave the site. Their defaults are the crawl as it always was.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class PStreamReader;
class PStreamWriter;

struct CrawlControls {
    static constexpr int32_t kDefaultDepth = 10;

    // Whole-text patterns on the URL text, tried after the site and cgi rules.
    std::vector<std::string> includes;
    std::vector<std::string> excludes;
    int32_t depth = kDefaultDepth;  // 1..10
    int32_t maxPages = 0;           // 0: no limit
    std::string userAgent;          // empty: the scanner's own
    int32_t waitMs = 0;             // between two requests to one host
    bool robots = false;
    bool checkExternal = false;
    // Seconds the checks of links that leave the site take at most, all of
    // them together; 0: the "Web Scanner" setting "External check timeout",
    // else kDefaultExternalTimeout.
    int32_t externalTimeout = 0;
    static constexpr int32_t kDefaultExternalTimeout = 600;

    bool isDefault() const;
    bool operator==(const CrawlControls&) const = default;
};

// "1".."10"; false for anything else.
bool parseDepth(std::string_view text, int32_t& depth);
// A whole number from 1 up; false otherwise.
bool parseMaxPages(std::string_view text, int32_t& pages);
// Seconds, with decimals ("0.5"), 0 to 3600, as milliseconds.
bool parseWait(std::string_view text, int32_t& ms);
// Whole seconds, 1 to 86400 (a day).
bool parseExternalTimeout(std::string_view text, int32_t& seconds);
// The overall time for the checks of links that leave the site: the
// control's, else the setting "External check timeout", else the default.
int32_t externalCheckSeconds(const CrawlControls& controls);
// The first pattern that does not compile, or empty when all do.
std::string firstInvalidPattern(const std::vector<std::string>& patterns);

// Persistent form: name/value string pairs after the control's four fields,
// written only for values that differ from the defaults, so that a control
// that never used them saves what it always saved.
void writeCrawlControls(PStreamWriter& out, const CrawlControls& controls);
// Reads the pairs while another value follows; unknown names are skipped so
// a newer file still loads. An older file without pairs gives the defaults.
void readCrawlControls(PStreamReader& in, CrawlControls& controls);
