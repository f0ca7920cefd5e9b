// What the arbormap command's subcommands share: option reading, the one form
// of a command-line error, and the checks made before any request.
#pragma once

#include <getopt.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fetch/fetcher.h"  // RetrievalOverrides

struct CrawlReport;
struct CrawlControls;

namespace cli {

extern const char kUsage[];

// "arbormap: error: why" and the usage on standard error; the exit status 2.
int usageError(const std::string& why);
// "arbormap: error: why" alone; the exit status 2.
int commandLineError(const std::string& why);
// "arbormap: warning: text", unless quiet.
void warning(bool quiet, const std::string& text);

// When a page failed for its certificate, what to do about it, once, on
// standard error (unless quiet).
void certificateHint(bool quiet, const CrawlReport& report);

// A scheme and a colon in front: "http:", "file:" (but not "c:").
bool looksLikeURL(const std::string& text);
// As a file dialog would give it: absolute, without "." and ".." steps.
std::string absolutePath(const std::string& text);

// An output as named: "-" for standard output, else the absolute path.
std::string outputPath(const std::string& name);
// text to path through replaceFileContents, or to standard output for "-";
// false with the reason in error when it could not be written.
bool writeOutput(const std::string& path, const std::string& text, std::string& error);

// Why a site text given as a URL cannot be crawled ("htp://x", "http://",
// a port past 65535, "http://[::1"); empty for one that can, and for a path.
std::string uncrawlableReason(const std::string& site);
// Why an output file cannot be written where it is named: it is a folder, or
// its folder does not exist; empty when it may be. "-" is standard output.
std::string outputPathProblem(const std::string& path);
// "a", "a and b", "a, b and c".
std::string listInWords(const std::vector<std::string>& items);

// Reads the options after the command with getopt_long; handle(id, value)
// takes each one and answers 0 or a usage error's exit status. The words that
// are not options go to positional, or are a usage error without it. 0, or
// that status.
template <typename Handler>
int readOptions(int argc, char** argv, const option* options, Handler handle,
                std::vector<std::string>* positional = nullptr);
// The crawl controls scan and check both take, as the command line gives
// them: what is not given keeps its value from elsewhere (scan: the control
// file; check: its own defaults).
struct CrawlOptions {
    std::vector<std::string> includes, excludes;
    std::optional<int32_t> depth, maxPages, waitMs, externalTimeout;
    std::optional<int32_t> hostConnections, retries, maxRetryWait;
    std::optional<double> rate;
    std::optional<int64_t> cacheAge;  // seconds
    std::optional<std::string> userAgent;
    bool robots = false;
    bool checkExternal = false;
    std::optional<std::string> storeFolder;
    bool resume = false;
    RetrievalOverrides retrieval;
    // Every control given replaces controls' own; the retrieval choices are
    // always the run's.
    void applyTo(CrawlControls& controls) const;
    // What the options say together that none says alone: a usage error's
    // status, or 0.
    int check() const;
};
// The options of CrawlOptions after a command's own, ended as getopt wants.
std::vector<option> withCrawlOptions(std::initializer_list<option> own);
// id's value into o: 0 when taken, a usage error's status when refused, -1
// when id is none of the crawl options. depthUnlimited: check's --depth, any
// number from 1; else scan's 1 to 10.
int readCrawlOption(int id, const std::string& value, CrawlOptions& o, bool depthUnlimited);

// The option name as typed, without "--" and "=value".
std::string typedOption(const char* arg);

template <typename Handler>
int readOptions(int argc, char** argv, const option* options, Handler handle,
                std::vector<std::string>* positional) {
    // After the command: argv[1] plays the program's name for getopt.
    int count = argc - 1;
    char** args = argv + 1;
    opterr = 0;
    optind = 1;
    const char* shortOptions = positional ? ":ho:" : ":h";
    for (;;) {
        int index = -1;
        int id = getopt_long(count, args, shortOptions, options, &index);
        if (id == -1) break;
        if (id == '?') {
            if (optopt >= 256)
                return usageError("option --" + typedOption(args[optind - 1]) + " takes no value");
            if (optopt && optopt != 'h')
                return usageError(std::string("unknown option -") + char(optopt));
            return usageError("unknown option --" + typedOption(args[optind - 1]));
        }
        if (id == ':') {
            if (optopt > 0 && optopt < 256)
                return usageError(std::string("option -") + char(optopt) + " needs a value");
            return usageError("option --" + typedOption(args[optind - 1]) + " needs a value");
        }
        if (int rc = handle(id, optarg ? std::string(optarg) : std::string())) return rc;
    }
    if (positional) {
        for (int i = optind; i < count; ++i) positional->push_back(args[i]);
    } else if (optind < count) {
        return usageError("unexpected argument '" + std::string(args[optind]) + "'");
    }
    return 0;
}

}  // namespace cli

// The check command: arbormap check [options] SITE...
int runCheck(int argc, char** argv);
