// The crawl controls beyond the four fields: URL filters, depth and page
// limits, the user agent, politeness and robots.txt, the check of links that
// leave the site. Their defaults are the crawl as it always was.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class PStreamReader;
class PStreamWriter;
class Regexp;

struct CrawlControls {
    static constexpr int32_t kDefaultDepth = 10;
    // The check command's depth when none is given.
    static constexpr int32_t kNoDepthLimit = INT32_MAX;

    // Patterns searched for in the URL text, tried after the site and cgi rules.
    std::vector<std::string> includes;
    std::vector<std::string> excludes;
    int32_t depth = kDefaultDepth;  // 1..10; the check command's may be kNoDepthLimit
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
    // Requests to one host at once; 0: as many as the connections.
    int32_t hostConnections = 0;
    // Asks again after 429, 503, 502, 504, a time-out or a reset, and the
    // longest wait (seconds) before one; a longer one is not waited for.
    static constexpr int32_t kDefaultRetries = 2;
    static constexpr int32_t kDefaultMaxRetryWait = 60;
    int32_t retries = kDefaultRetries;
    int32_t maxRetryWait = kDefaultMaxRetryWait;
    // Requests a second to one host; 0: no limit.
    double rate = 0;
    // For this run only (the command line's --connections and --keep-alive),
    // over the settings "Connections" and "Keep alive": never saved with the
    // control and not part of isDefault. 0 and -1 leave the setting in force.
    int32_t connections = 0;
    int32_t keepAlive = -1;
    // For this run only as well (--store DIR, --resume): the folder the crawl
    // keeps its records, queue and counters in (empty: memory), and whether
    // a crawl found there goes on. A folder made for another site or other
    // options is refused; one that holds a crawl is used only with resume.
    std::string storeFolder;
    bool resume = false;
    // For this run only too (--cache-age): how old a kept good result of a
    // check of a link that leaves the site may be and still stand for one.
    static constexpr int64_t kDefaultCacheAgeSeconds = 24 * 60 * 60;
    int64_t cacheAgeSeconds = kDefaultCacheAgeSeconds;
    // For this run only too (--insecure): accept any https certificate.
    bool insecure = false;

    bool isDefault() const;
    bool operator==(const CrawlControls&) const = default;
};

// "1".."10"; false for anything else.
bool parseDepth(std::string_view text, int32_t& depth);
// The check command's "--depth": any whole number from 1.
bool parseCheckDepth(std::string_view text, int32_t& depth);
// A whole number from 1 up; false otherwise.
bool parseMaxPages(std::string_view text, int32_t& pages);
// Seconds, with decimals ("0.5"), 0 to 3600, as milliseconds.
bool parseWait(std::string_view text, int32_t& ms);
// Whole seconds, 1 to 86400 (a day).
bool parseExternalTimeout(std::string_view text, int32_t& seconds);
// --connections: 1 to 64.
bool parseConnections(std::string_view text, int32_t& connections);
// --host-connections: 1 to 64.
bool parseHostConnections(std::string_view text, int32_t& connections);
// --retries: 0 to 10.
bool parseRetries(std::string_view text, int32_t& retries);
// --max-retry-wait: whole seconds, 0 to 3600.
bool parseMaxRetryWait(std::string_view text, int32_t& seconds);
// --rate: requests a second, with decimals ("0.5"), above 0 and at most 1000.
bool parseRate(std::string_view text, double& rate);
// --cache-age: a whole number with an optional unit, s (the default), m, h
// or d ("90", "90s", "15m", "12h", "7d"), at most 999999999 of the unit.
bool parseDuration(std::string_view text, int64_t& seconds);
// The overall time for the checks of links that leave the site: the
// control's, else the setting "External check timeout", else the default.
int32_t externalCheckSeconds(const CrawlControls& controls);
// The first pattern that does not compile, or empty when all do.
std::string firstInvalidPattern(const std::vector<std::string>& patterns);
// A User-Agent value the requests may carry: not empty, one line of header
// text (no control character but tab), so that it can add no header of its
// own. The command line, the page and a control file all take it so.
bool isValidUserAgent(std::string_view text);
// A value for a message: in double quotes, control characters and
// backslashes as escapes ("\r\n"), cut after 200 bytes.
std::string quotedValue(std::string_view text);

// A pattern of --include or --exclude: found anywhere in a URL's text, as
// other link checkers' URL patterns are; "^" and "$" anchor it to the ends.
class URLPattern {
  public:
    explicit URLPattern(std::string_view pattern);
    URLPattern(URLPattern&&) noexcept;
    URLPattern& operator=(URLPattern&&) noexcept;
    ~URLPattern();

    bool isValid() const { return program_ != nullptr; }
    // False at once for an invalid pattern. Not const: the engine keeps the
    // match's positions.
    bool foundIn(std::string_view url);

  private:
    std::unique_ptr<Regexp> program_;
};

// Whether the URL text passes the patterns: with includes, one of them is
// found in it, and none of the excludes is.
bool passesURLPatterns(std::string_view url, std::vector<URLPattern>& includes,
                       std::vector<URLPattern>& excludes);
// The patterns of texts; an invalid one is kept and never found.
std::vector<URLPattern> compileURLPatterns(const std::vector<std::string>& texts);

// Persistent form: name/value string pairs after the control's four fields,
// written only for values that differ from the defaults, so that a control
// that never used them saves what it always saved.
void writeCrawlControls(PStreamWriter& out, const CrawlControls& controls);
// Reads the pairs while another value follows; unknown names are skipped so
// a newer file still loads. An older file without pairs gives the defaults.
// Each value passes the check of its option; one that fails is left out (the
// field keeps what it had, the default unless set before) and named in the
// result, as `user-agent "a\r\nb" (one line of text)`; empty when all were good.
std::vector<std::string> readCrawlControls(PStreamReader& in, CrawlControls& controls);
