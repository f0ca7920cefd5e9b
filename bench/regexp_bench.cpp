// RegexpPattern beside std::regex on the system's own patterns, both asked the
// same whole-string question of the same subjects.
#include <benchmark/benchmark.h>

#include <regex>

#include "bench/corpus.h"
#include "support/regexp.h"
#include "url/url.h"

namespace {

// Times RegexpPattern and std::regex on one table of patterns. While the program starts, the
// initializer of registered goes through kCases and registers two benchmarks per entry, each
// handed a pointer to its entry. Both take their strings from subjectsFor, which builds a list on
// first use and keeps it, so the engines work on identical input. BM_StdRegex compares the answers
// of the two before it starts timing and stops with an error if they differ. The URL_ macros are
// string literals that the compiler joins into the patterns.
#define URL_LETTERS "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
#define URL_DIGITS "0123456789"
// Brings its own parentheses, so it counts as a group wherever it is used: in url/hostport the
// host is group 1 and the port group 2. The "-" stands last in the brackets, where it means itself
// and not a range.
#define URL_HOST "([" URL_LETTERS URL_DIGITS ".-]+)"

// The values serve as indexes into the cache in subjectsFor, so a new kind needs a larger array
// there as well as a case in makeSubjects.
enum class Subjects { LinkTexts, AfterProtocol, FullUrls, StatusLines, HeaderLines };

// The benchmarks keep a pointer to their entry, so entries must live as long as the program runs,
// as those in kCases do.
struct Case {
    const char* name;
    const char* pattern;
    Subjects subjects;
};

// The URL parse's patterns, the HTTP status and header patterns, and the
// crawl's site and cgi filters.
const Case kCases[] = {
    {"url/trim", " *([^ ].*)", Subjects::LinkTexts},
    {"url/nospace", "[^ ]+", Subjects::LinkTexts},
    {"url/protocol", "([" URL_LETTERS "]+):(.*)", Subjects::LinkTexts},
    {"url/mailbox", "([" URL_LETTERS URL_DIGITS "]+)@(.*)", Subjects::LinkTexts},
    {"url/user", "//([" URL_LETTERS URL_DIGITS "]+)@(.*)", Subjects::AfterProtocol},
    {"url/userpass", "//([" URL_LETTERS URL_DIGITS "]+):([^/:@]+)@(.*)", Subjects::AfterProtocol},
    {"url/host", "//" URL_HOST, Subjects::AfterProtocol},
    {"url/hostport", "//" URL_HOST ":([" URL_DIGITS "]+)", Subjects::AfterProtocol},
    {"url/hostpath", "//" URL_HOST "(/.*)", Subjects::AfterProtocol},
    {"url/hostportpath", "//" URL_HOST ":([" URL_DIGITS "]+)(/.*)", Subjects::AfterProtocol},
    {"url/drive", "/*([" URL_LETTERS "]):(/.*)", Subjects::LinkTexts},
    {"url/unc", "/////*(.*)", Subjects::LinkTexts},
    {"url/abspath", "(/[^#?]*)", Subjects::LinkTexts},
    {"url/abspathref", "(/[^#]*)#([^#]*)", Subjects::LinkTexts},
    {"url/refonly", "#([^#]+)", Subjects::LinkTexts},
    {"url/relpath", "([^#]*)", Subjects::LinkTexts},
    {"url/relpathref", "([^#]*)#([^#]*)", Subjects::LinkTexts},
    {"http/status", "HTTP[^ ]* ([^ ]*) (.*)", Subjects::StatusLines},
    {"http/header", "([^:]+): *(.*) *", Subjects::HeaderLines},
    {"filter/site", ".*www.example.org/section1/.*", Subjects::FullUrls},
    {"filter/cgi", ".*cgi.*", Subjects::FullUrls},
};

std::vector<std::string> makeSubjects(Subjects kind) {
    std::vector<std::string> out;
    // Bounds the lists made from links; the status and header lists are short and fixed.
    const std::size_t limit = 2000;
    auto links = bench::linkTexts(bench::generatedSite());
    switch (kind) {
        case Subjects::LinkTexts:
            for (const auto& l : links) {
                if (out.size() == limit) break;
                out.push_back(l.text);
            }
            break;
        case Subjects::AfterProtocol:
        case Subjects::FullUrls:
            for (const auto& l : links) {
                if (out.size() == limit) break;
                URL url(URL(l.page), l.text);
                // Links that don't give a valid URL are passed over before they are stored, so the
                // limit counts usable subjects and not links looked at.
                if (!url.isValid()) continue;
                std::string s = url.getStringNoRef();
                if (kind == Subjects::AfterProtocol) {
                    auto colon = s.find(':');
                    s = s.substr(colon + 1);
                }
                out.push_back(s);
            }
            break;
        case Subjects::StatusLines:
            // The last line doesn't begin with HTTP, so the failing match is measured too; the
            // header list ends with a line without a colon for the same reason.
            out = {"HTTP/1.0 200 OK",
                   "HTTP/1.1 200 OK",
                   "HTTP/1.1 301 Moved Permanently",
                   "HTTP/1.1 302 Found",
                   "HTTP/1.0 404 Not Found",
                   "HTTP/1.1 304 Not Modified",
                   "HTTP/1.1 500 Internal Server Error",
                   "garbage line"};
            break;
        case Subjects::HeaderLines:
            out = {"Server: nginx/1.22.1",
                   "Date: Tue, 11 Jun 2024 10:00:00 GMT",
                   "Content-Type: text/html",
                   "Content-Length: 12345",
                   "Last-Modified: Mon, 10 Jun 2024 09:30:00 GMT",
                   "Connection: close",
                   "ETag: \"6667f1a8-3039\"",
                   "Accept-Ranges: bytes",
                   "Location: http://www.example.org/section1/page1.html",
                   "no colon here"};
            break;
    }
    return out;
}

const std::vector<std::string>& subjectsFor(Subjects kind) {
    static std::vector<std::string> cache[5];
    auto& s = cache[static_cast<int>(kind)];
    // An empty list means not built yet. The reference returned stays valid, since the array is
    // static and its lists are not changed once filled.
    if (s.empty()) s = makeSubjects(kind);
    return s;
}

void BM_RegexpPattern(benchmark::State& state, const Case* c) {
    RegexpPattern pattern(c->pattern);
    // Fetched ahead of the loop, as is the compiled pattern above, so the timing covers matching
    // alone.
    const auto& subjects = subjectsFor(c->subjects);
    std::size_t hits = 0;
    for (auto _ : state) {
        for (const auto& s : subjects) hits += pattern.matches(s);
    }
    benchmark::DoNotOptimize(hits);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * subjects.size()));
}

void BM_StdRegex(benchmark::State& state, const Case* c) {
    std::regex re(c->pattern);
    const auto& subjects = subjectsFor(c->subjects);
    // Both engines must give the same answers, or the comparison means nothing.
    RegexpPattern check(c->pattern);
    for (const auto& s : subjects) {
        // regex_match asks about the whole string, so a pattern that fits just a part of the
        // subject counts as no match.
        if (check.matches(s) != std::regex_match(s, re)) {
            state.SkipWithError(("engines disagree on '" + s + "'").c_str());
            return;
        }
    }
    std::size_t hits = 0;
    std::smatch groups;
    for (auto _ : state) {
        // Passing groups makes the engine deliver the captures as well, and reusing the one object
        // lets it keep its storage between subjects.
        for (const auto& s : subjects) hits += std::regex_match(s, groups, re);
    }
    benchmark::DoNotOptimize(hits);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * subjects.size()));
}

// Runs during static initialization, so the benchmarks are on the library's list before main asks
// for it. The bool exists only to have something to initialize. Each pair is registered together,
// which puts BM_RegexpPattern/url/trim next to BM_StdRegex/url/trim.
const bool registered = [] {
    for (const Case& c : kCases) {
        benchmark::RegisterBenchmark((std::string("BM_RegexpPattern/") + c.name).c_str(),
                                     BM_RegexpPattern, &c);
        benchmark::RegisterBenchmark((std::string("BM_StdRegex/") + c.name).c_str(), BM_StdRegex,
                                     &c);
    }
    return true;
}();

}  // namespace
