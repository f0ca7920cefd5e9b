/*
 * Checks and reads the command line before a crawl begins: it judges sites and output names, turns
 * option values into CrawlOptions and writes finished text to a file or standard output. A command
 * builds its getopt table with withCrawlOptions, and its handler passes each id to
 * readCrawlOption, which answers -1 for an id the command must handle itself. After the last
 * option come check, for what options mean together, and applyTo, which lays the values over the
 * controls the command already has. Refusals go through usageError or commandLineError, which
 * print and give the status 2, so a caller can return their result directly.
 */
#include "app/cli/cli.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "control/crawlcontrols.h"
#include "control/report.h"
#include "support/fileio.h"
#include "support/message.h"
#include "support/text.h"
#include "url/url.h"

namespace cli {

int usageError(const std::string& why) {
    std::fprintf(stderr, "arbormap: error: %s\n%s", why.c_str(), kUsage);
    return 2;
}

// For an argument that was understood but cannot be used, such as an output in a folder that does
// not exist; there the usage text would bury the reason.
int commandLineError(const std::string& why) {
    std::fprintf(stderr, "arbormap: error: %s\n", why.c_str());
    return 2;
}

void warning(bool quiet, const std::string& text) {
    if (!quiet) std::fprintf(stderr, "arbormap: warning: %s\n", text.c_str());
}

// However many findings match, the hint is given once. It looks at the links of the site and at
// the external ones.
void certificateHint(bool quiet, const CrawlReport& report) {
    // Finds the cause by the first words of the error text, so a change of that wording where it
    // is made would silence the hint. rfind from position 0 tests for a prefix without searching
    // further.
    auto byCertificate = [](const BrokenLinkFinding& f) {
        return f.errorText.rfind("Certificate verify failed", 0) == 0;
    };
    const bool any =
        std::any_of(report.brokenLinks.begin(), report.brokenLinks.end(), byCertificate) ||
        std::any_of(report.externalBroken.begin(), report.externalBroken.end(), byCertificate);
    if (any)
        warning(quiet,
                "a certificate could not be verified: name its certificate authority in the "
                "\"Trusted certificates\" setting of smart.ini, or, for a test site of your "
                "own only, give --insecure");
}

// Tells a URL from a path by its form alone; nothing is looked up on disk. "file:x" has its colon
// at 4 and passes, "c:" has it at 1 and fails, "a/b:c" fails on the slash. "localhost:8080" passes
// too, as does a folder called notes:old.
bool looksLikeURL(const std::string& text) {
    size_t colon = text.find(':');
    if (colon == std::string::npos || colon < 2) return false;  // "c:" stays a drive
    for (size_t i = 0; i < colon; ++i) {
        char c = text[i];
        // The cast is needed: isalnum is undefined for a negative char, which a byte above 127 can
        // be.
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'))
            return false;
    }
    // A scheme starts with a letter, so "1ab:" is a path although the loop lets digits through.
    return std::isalpha(static_cast<unsigned char>(text[0]));
}

// Works on the text and the current folder, so the file need not exist. An empty name stays empty,
// which runCheck relies on for a report not asked for, and on an error the text comes back as
// typed.
std::string absolutePath(const std::string& text) {
    if (text.empty() || looksLikeURL(text)) return text;
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(text, ec);
    if (ec) return text;
    // Folds the steps by text alone: /srv/a/../b/./c becomes /srv/b/c, without asking whether a is
    // a symbolic link.
    return p.lexically_normal().string();
}

std::string outputPath(const std::string& name) {
    return name == "-" ? name : absolutePath(name);
}

// error is set on failure and left alone on success, so it has a meaning only after false.
bool writeOutput(const std::string& path, const std::string& text, std::string& error) {
    if (path == "-") {
        // Cleared so that an older error is not reported as the reason; if the failed write sets
        // none, EIO stands in.
        errno = 0;
        // The flush belongs to the test: fwrite may just fill the buffer, and a full disk or a
        // closed pipe then shows only when it is emptied.
        const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
                             std::fflush(stdout) == 0;
        if (!written) error = errnoText(errno ? errno : EIO);
        return written;
    }
    const int failure = replaceFileContentsErrno(path, text);
    if (failure) error = errnoText(failure);
    return failure == 0;
}

// Goes from the general to the particular: a path has no reason against it here, then the scheme,
// then what the URL parser found wrong, then host and port. The order decides which reason is
// given.
std::string uncrawlableReason(const std::string& site) {
    if (!looksLikeURL(site)) return {};
    const URL url(site);
    const std::string& protocol = url.getProtocol();
    if (url.isValid() && !url.isUnsupported() && !URL::isWebProtocol(protocol) &&
        protocol != "file")
        return "only http, https and file URLs can be crawled";
    // The parser's own words are preferred, with a general sentence for when it has none.
    if (!url.isValid() || url.isUnsupported()) {
        const std::string& why = url.getError();
        return why.empty() ? std::string("not a URL that can be crawled") : why;
    }
    // A file URL needs neither host nor port, so these tests are for web protocols.
    if (URL::isWebProtocol(protocol)) {
        if (url.getHost().empty()) return "the URL names no host";
        if (url.getPort() <= 0 || url.getPort() > 65535) return "the port must be 1 to 65535";
    }
    return {};
}

// A look in advance that creates nothing. Rights and free space are not tested, so writing can
// still fail and its result has to be checked.
std::string outputPathProblem(const std::string& path) {
    if (path == "-" || path.empty()) return {};
    struct stat info {};
    // A failed stat is no problem at this point, since the file may well not exist yet.
    if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return "it is a folder";
    // Made absolute first because a bare name such as out.json has an empty parent; in /tmp its
    // folder becomes /tmp.
    const std::filesystem::path folder = std::filesystem::path(absolutePath(path)).parent_path();
    if (folder.empty()) return {};
    if (::stat(folder.c_str(), &info) != 0)
        return "its folder " + folder.string() + " does not exist";
    if (!S_ISDIR(info.st_mode)) return folder.string() + " is not a folder";
    return {};
}

std::string listInWords(const std::vector<std::string>& items) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        // With three items the second gets ", " and the third " and ", giving "a, b and c"; with
        // two, the second is already the last.
        if (i) out += i + 1 == items.size() ? " and " : ", ";
        out += items[i];
    }
    return out;
}

// Serves error messages: "--format=xml" gives "format" and "-x" gives "x". Without "=" find gives
// npos, and substr then keeps the whole name; a null argument gives an empty one.
std::string typedOption(const char* arg) {
    std::string name = arg ? arg : "";
    if (name.rfind("--", 0) == 0)
        name = name.substr(2);
    else if (name.rfind("-", 0) == 0)
        name = name.substr(1);
    return name.substr(0, name.find('='));
}

namespace {

// These ids pass between withCrawlOptions and readCrawlOption. A new one needs an entry in the
// table, a case in the switch, a field in CrawlOptions and a line in applyTo.
enum CrawlOptionId {
    kConnections = 400,  // clear of both commands' own ids
    kKeepAlive,
    kHostConnections,
    kRetries,
    kMaxRetryWait,
    kRate,
    kCheckExternal,
    kExternalTimeout,
    kInclude,
    kExclude,
    kDepth,
    kMaxPages,
    kUserAgent,
    kWait,
    kRobots,
    kCacheAge,
    kStore,
    kResume,
};

}  // namespace

// Three kinds of value: an optional replaces the control only when given, a switch such as robots
// can turn a control on but not off, and the retrieval values, the store folder and resume are
// written in every case.
void CrawlOptions::applyTo(CrawlControls& controls) const {
    // A list given replaces the whole list in controls and is not added to it.
    if (!includes.empty()) controls.includes = includes;
    if (!excludes.empty()) controls.excludes = excludes;
    if (depth) controls.depth = *depth;
    if (maxPages) controls.maxPages = *maxPages;
    if (externalTimeout) controls.externalTimeout = *externalTimeout;
    if (waitMs) controls.waitMs = *waitMs;
    if (userAgent) controls.userAgent = *userAgent;
    if (robots) controls.robots = true;
    if (checkExternal) controls.checkExternal = true;
    if (hostConnections) controls.hostConnections = *hostConnections;
    if (retries) controls.retries = *retries;
    if (maxRetryWait) controls.maxRetryWait = *maxRetryWait;
    if (rate) controls.rate = *rate;
    if (cacheAge) controls.cacheAgeSeconds = *cacheAge;
    controls.connections = retrieval.connections;
    controls.keepAlive = retrieval.keepAlive;
    controls.insecure = retrieval.insecure;
    // An empty string stands for no store, which is why readCrawlOption refuses an empty --store.
    controls.storeFolder = storeFolder ? absolutePath(*storeFolder) : std::string();
    controls.resume = resume;
}

int CrawlOptions::check() const {
    if (resume && !storeFolder) return usageError("--resume needs --store DIR");
    return 0;
}

// own must come without an end entry: getopt_long stops at the first all-zero one and would not
// see the options added here.
std::vector<option> withCrawlOptions(std::initializer_list<option> own) {
    std::vector<option> options(own);
    options.insert(options.end(),
                   {
                       {"connections", required_argument, nullptr, kConnections},
                       {"keep-alive", no_argument, nullptr, kKeepAlive},
                       {"host-connections", required_argument, nullptr, kHostConnections},
                       {"retries", required_argument, nullptr, kRetries},
                       {"max-retry-wait", required_argument, nullptr, kMaxRetryWait},
                       {"rate", required_argument, nullptr, kRate},
                       {"check-external", no_argument, nullptr, kCheckExternal},
                       {"external-timeout", required_argument, nullptr, kExternalTimeout},
                       {"include", required_argument, nullptr, kInclude},
                       {"exclude", required_argument, nullptr, kExclude},
                       {"depth", required_argument, nullptr, kDepth},
                       {"max-pages", required_argument, nullptr, kMaxPages},
                       {"user-agent", required_argument, nullptr, kUserAgent},
                       {"wait", required_argument, nullptr, kWait},
                       {"robots", no_argument, nullptr, kRobots},
                       {"cache-age", required_argument, nullptr, kCacheAge},
                       {"store", required_argument, nullptr, kStore},
                       {"resume", no_argument, nullptr, kResume},
                       {nullptr, 0, nullptr, 0},
                   });
    return options;
}

// A refused value leaves o as it was. Given twice, an option's later value wins, except that
// --include and --exclude collect theirs.
int readCrawlOption(int id, const std::string& value, CrawlOptions& o, bool depthUnlimited) {
    int32_t number = 0;
    switch (id) {
        case kConnections: {
            long n = 0;
            if (!parseWholeNumber(value, 1, 64, n))
                return usageError("--connections takes 1 to 64");
            // The range 1 to 64 has been checked, so narrowing the long to int loses nothing.
            o.retrieval.connections = static_cast<int>(n);
            return 0;
        }
        case kKeepAlive:
            o.retrieval.keepAlive = 1;
            return 0;
        case kHostConnections:
            if (!parseHostConnections(value, number))
                return usageError("--host-connections takes 1 to 64");
            o.hostConnections = number;
            return 0;
        case kRetries:
            if (!parseRetries(value, number)) return usageError("--retries takes 0 to 10");
            o.retries = number;
            return 0;
        case kMaxRetryWait:
            if (!parseMaxRetryWait(value, number))
                return usageError("--max-retry-wait takes seconds from 0 to 3600");
            o.maxRetryWait = number;
            return 0;
        case kRate: {
            double rate = 0;
            if (!parseRate(value, rate))
                return usageError("--rate takes requests a second, above 0 to 1000");
            o.rate = rate;
            return 0;
        }
        case kCheckExternal:
            o.checkExternal = true;
            return 0;
        case kExternalTimeout:
            if (!parseExternalTimeout(value, number))
                return usageError("--external-timeout takes seconds from 1 to 86400");
            o.externalTimeout = number;
            return 0;
        case kInclude:
        case kExclude:
            // Tried one pattern at a time and before the crawl, so that the message can name the
            // bad one.
            if (!firstInvalidPattern({value}).empty())
                return usageError("bad regular expression for --" +
                                  std::string(id == kInclude ? "include" : "exclude") + ": " +
                                  value);
            (id == kInclude ? o.includes : o.excludes).push_back(value);
            return 0;
        case kDepth:
            // Both commands share this case: 12 is accepted for check, while scan, which passes
            // false, stops at 10.
            if (depthUnlimited ? !parseCheckDepth(value, number) : !parseDepth(value, number))
                return usageError(depthUnlimited ? "--depth takes a whole number from 1"
                                                 : "--depth takes 1 to 10");
            o.depth = number;
            return 0;
        case kMaxPages:
            if (!parseMaxPages(value, number))
                return usageError("--max-pages takes a whole number from 1");
            o.maxPages = number;
            return 0;
        case kUserAgent:
            if (!isValidUserAgent(value)) return usageError("--user-agent takes one line of text");
            o.userAgent = value;
            return 0;
        case kWait:
            if (!parseWait(value, number)) return usageError("--wait takes seconds from 0 to 3600");
            o.waitMs = number;
            return 0;
        case kRobots:
            o.robots = true;
            return 0;
        case kCacheAge: {
            int64_t seconds = 0;
            if (!parseDuration(value, seconds))
                return usageError(
                    "--cache-age takes a whole number of seconds, or of minutes, hours or days "
                    "with m, h or d after it (90s, 15m, 12h, 7d)");
            o.cacheAge = seconds;
            return 0;
        }
        case kStore:
            if (value.empty()) return usageError("--store takes a folder");
            o.storeFolder = value;
            return 0;
        case kResume:
            o.resume = true;
            return 0;
        default:
            // Neither 0 nor the status 2, so the caller can tell an id unknown here from one taken
            // or refused.
            return -1;
    }
}

}  // namespace cli
