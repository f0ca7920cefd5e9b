/*
 * Turns the text of crawl options into checked values, saves and reloads them as pairs of strings,
 * and tests URLs against include and exclude patterns. The parse functions each check one option's
 * text against its range and set the output only on success, so a refused value leaves the
 * caller's field as it was. The reader puts saved values through these same checks, apart from the
 * wait, which is saved in another unit. Patterns are checked by compiling them, and compiled again
 * into objects for matching.
 */
#include "control/crawlcontrols.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <istream>

#include "support/pstream.h"
#include "support/regexp.h"
#include "support/settings.h"
#include "support/text.h"

// Puts four settings of a single run back to their defaults in a copy, then lets the defaulted
// operator== compare the whole struct. A field added to the struct takes part in this comparison
// unless it is reset here too.
bool CrawlControls::isDefault() const {
    CrawlControls saved = *this;
    saved.connections = 0;
    saved.keepAlive = -1;
    saved.storeFolder.clear();
    saved.resume = false;
    return saved == CrawlControls{};
}

// The upper bound is the default itself, so a given depth can only lower it: "3" is taken, "11" is
// not.
bool parseDepth(std::string_view text, int32_t& depth) {
    long value = 0;
    if (!parseWholeNumber(text, 1, CrawlControls::kDefaultDepth, value)) return false;
    depth = static_cast<int32_t>(value);
    return true;
}

bool parseCheckDepth(std::string_view text, int32_t& depth) {
    long value = 0;
    // The bound of nine digits stays below the int32_t maximum of 2147483647, so the cast below
    // cannot overflow.
    if (!parseWholeNumber(text, 1, 999999999, value)) return false;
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
    // Letting only digits and dots through keeps out forms that strtod would accept: signs,
    // exponents, hex, "inf", "nan" and leading spaces.
    for (char c : text)
        if (!((c >= '0' && c <= '9') || c == '.')) return false;
    // strtod needs a terminated string, which a string_view does not promise.
    const std::string copy(text);
    char* end = nullptr;
    const double seconds = std::strtod(copy.c_str(), &end);
    // Text left over after the number refuses it: "1.2.3" stops at the second dot, and "." yields
    // no number at all, so end still points at the dot.
    if (!end || *end || !(seconds >= 0) || seconds > 3600) return false;
    // Rounds to the nearest millisecond: "0.5" gives 500, while "0.0004" gives 0, the same as no
    // wait.
    ms = static_cast<int32_t>(std::lround(seconds * 1000));
    return true;
}

bool parseExternalTimeout(std::string_view text, int32_t& seconds) {
    long value = 0;
    if (!parseWholeNumber(text, 1, 86400, value)) return false;
    seconds = static_cast<int32_t>(value);
    return true;
}

bool parseHostConnections(std::string_view text, int32_t& connections) {
    long value = 0;
    if (!parseWholeNumber(text, 1, 64, value)) return false;
    connections = static_cast<int32_t>(value);
    return true;
}

bool parseRetries(std::string_view text, int32_t& retries) {
    long value = 0;
    if (!parseWholeNumber(text, 0, 10, value)) return false;
    retries = static_cast<int32_t>(value);
    return true;
}

bool parseMaxRetryWait(std::string_view text, int32_t& seconds) {
    long value = 0;
    if (!parseWholeNumber(text, 0, 3600, value)) return false;
    seconds = static_cast<int32_t>(value);
    return true;
}

bool parseRate(std::string_view text, double& rate) {
    if (text.empty() || text.size() > 16) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || c == '.')) return false;
    const std::string copy(text);
    char* end = nullptr;
    const double value = std::strtod(copy.c_str(), &end);
    // Zero is refused here, unlike in parseWait, because a rate of 0 in the controls stands for no
    // limit.
    if (!end || *end || !(value > 0) || value > 1000) return false;
    rate = value;
    return true;
}

// Tries the control's value, then the setting, then the default. A setting that is empty, not a
// number or outside 1 to 86400 counts as not set, so "0" there gives 600 seconds.
int32_t externalCheckSeconds(const CrawlControls& controls) {
    if (controls.externalTimeout > 0) return controls.externalTimeout;
    std::string text;
    readProfileString("Web Scanner", "External check timeout", "", text);
    int32_t seconds = 0;
    if (parseExternalTimeout(text, seconds)) return seconds;
    return CrawlControls::kDefaultExternalTimeout;
}

std::string firstInvalidPattern(const std::vector<std::string>& patterns) {
    // An empty result means that all patterns are good, so an empty pattern that fails is reported
    // as a pair of quotes instead.
    for (const std::string& text : patterns)
        if (!URLPattern(text).isValid()) return text.empty() ? std::string("\"\"") : text;
    return {};
}

bool isValidUserAgent(std::string_view text) {
    if (text.empty()) return false;
    for (char ch : text) {
        // Where char is signed, bytes from 0x80 up would be negative and fail the test for control
        // characters; the cast lets UTF-8 text pass.
        auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    }
    return true;
}

std::string quotedValue(std::string_view text) {
    constexpr size_t kShown = 200;
    std::string out = "\"";
    // The limit counts bytes of the input, not of the output, so escapes can make the result
    // longer than 200. The dots that mark a cut go inside the closing quote.
    for (size_t i = 0; i < text.size() && i < kShown; ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\\' || c == '"') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    if (text.size() > kShown) out += "...";
    return out + "\"";
}

URLPattern::URLPattern(std::string_view pattern) : program_(Regexp::compile(pattern)) {}
// The move operations and the destructor are defaulted here, not in the header, because unique_ptr
// needs the complete Regexp type to delete it and the header only declares it.
URLPattern::URLPattern(URLPattern&&) noexcept = default;
URLPattern& URLPattern::operator=(URLPattern&&) noexcept = default;
URLPattern::~URLPattern() = default;

bool URLPattern::foundIn(std::string_view url) {
    return program_ && program_->exec(url);
}

std::vector<URLPattern> compileURLPatterns(const std::vector<std::string>& texts) {
    std::vector<URLPattern> out;
    out.reserve(texts.size());
    for (const std::string& text : texts) out.emplace_back(text);
    return out;
}

bool passesURLPatterns(std::string_view url, std::vector<URLPattern>& includes,
                       std::vector<URLPattern>& excludes) {
    // An empty include list lets every URL through to the excludes. An exclude outweighs an
    // include: with include "docs" and exclude "old", "/docs/old/a" fails and "/docs/a" passes.
    if (!includes.empty()) {
        bool found = false;
        for (URLPattern& p : includes)
            if (p.foundIn(url)) {
                found = true;
                break;
            }
        if (!found) return false;
    }
    for (URLPattern& p : excludes)
        if (p.foundIn(url)) return false;
    return true;
}

namespace {
// These names are the keys in saved controls, shared by the writer and the reader. Renaming one
// makes the reader skip that value in files saved before, without reporting a problem.
constexpr const char* kInclude = "include";
constexpr const char* kExclude = "exclude";
constexpr const char* kDepth = "depth";
constexpr const char* kMaxPages = "max-pages";
constexpr const char* kUserAgent = "user-agent";
constexpr const char* kWait = "wait-ms";
constexpr const char* kRobots = "robots";
constexpr const char* kCheckExternal = "check-external";
constexpr const char* kExternalTimeout = "external-timeout";
constexpr const char* kHostConnections = "host-connections";
constexpr const char* kRetries = "retries";
constexpr const char* kMaxRetryWait = "max-retry-wait";
constexpr const char* kRate = "rate";
}  // namespace

void writeCrawlControls(PStreamWriter& out, const CrawlControls& c) {
    const CrawlControls defaults;
    auto pair = [&](const char* name, const std::string& value) { out << name << value; };
    // Each pattern gets a pair of its own under the same name, and the reader appends them in
    // order.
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
    if (c.hostConnections != defaults.hostConnections)
        pair(kHostConnections, std::to_string(c.hostConnections));
    // Zero retries differ from the default of 2, so turning them off is written out.
    if (c.retries != defaults.retries) pair(kRetries, std::to_string(c.retries));
    if (c.maxRetryWait != defaults.maxRetryWait)
        pair(kMaxRetryWait, std::to_string(c.maxRetryWait));
    if (c.rate != defaults.rate) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", c.rate);
        pair(kRate, text);
    }
}

std::vector<std::string> readCrawlControls(PStreamReader& in, CrawlControls& c) {
    // Starts from the defaults, so nothing the caller had in c survives, even when no pair
    // follows.
    c = CrawlControls{};
    std::vector<std::string> problems;
    // Peeks past blanks and line ends for the "{" that opens a string, without taking it. Anything
    // else, the end of the input included, ends the pairs and stays in the stream for whoever
    // reads next.
    auto another = [&] {
        if (!in.good()) return false;
        std::istream& s = in.stream();
        while (s.peek() == ' ' || s.peek() == '\n' || s.peek() == '\r') s.get();
        return s.peek() == '{';
    };
    auto flag = [&](const std::string& value, bool& target) {
        if (value != "1" && value != "0") return false;
        target = value == "1";
        return true;
    };
    while (another()) {
        std::string name, value;
        in >> name;
        // A name with no value after it ends the reading, and the name is dropped without a
        // problem being reported.
        if (!another()) break;
        in >> value;
        if (!in.good()) break;
        long number = 0;
        const char* expected = nullptr;  // what the option takes, when value is not that
        // Patterns add up over repeated pairs, while for the single values below the last good one
        // wins: retries "3" followed by "99" keeps 3 and reports the "99".
        if (name == kInclude || name == kExclude) {
            if (firstInvalidPattern({value}).empty())
                (name == kInclude ? c.includes : c.excludes).push_back(value);
            else
                expected = "a regular expression";
        } else if (name == kDepth) {
            if (!parseDepth(value, c.depth)) expected = "1 to 10";
        } else if (name == kMaxPages) {
            if (!parseMaxPages(value, c.maxPages)) expected = "a whole number from 1";
        } else if (name == kUserAgent) {
            if (isValidUserAgent(value))
                c.userAgent = value;
            else
                expected = "one line of text";
        } else if (name == kWait) {
            // The saved wait is in whole milliseconds, so parseWait, which takes seconds, does not
            // fit. The bound of 3600000 matches its 3600 seconds.
            if (parseWholeNumber(value, 0, 3600000, number))
                c.waitMs = static_cast<int32_t>(number);
            else
                expected = "milliseconds from 0 to 3600000";
        } else if (name == kRobots) {
            if (!flag(value, c.robots)) expected = "1 or 0";
        } else if (name == kCheckExternal) {
            if (!flag(value, c.checkExternal)) expected = "1 or 0";
        } else if (name == kExternalTimeout) {
            if (!parseExternalTimeout(value, c.externalTimeout))
                expected = "seconds from 1 to 86400";
        } else if (name == kHostConnections) {
            if (!parseHostConnections(value, c.hostConnections)) expected = "1 to 64";
        } else if (name == kRetries) {
            if (!parseRetries(value, c.retries)) expected = "0 to 10";
        } else if (name == kMaxRetryWait) {
            if (!parseMaxRetryWait(value, c.maxRetryWait)) expected = "seconds from 0 to 3600";
        } else if (name == kRate) {
            if (!parseRate(value, c.rate)) expected = "requests a second, above 0 to 1000";
        }
        // An unknown name matched no branch and left expected null, so it adds nothing here. A
        // saved depth of 11 gives: depth "11" (1 to 10).
        if (expected) problems.push_back(name + " " + quotedValue(value) + " (" + expected + ")");
    }
    return problems;
}
