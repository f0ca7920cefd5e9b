// The textual trace configuration: "library/module=levels" and
// "name=levels" entries separated by ";", ":" or ",".
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "support/message.h"
#include "support/regexp.h"
#include "support/trace.h"

namespace trace {

namespace {

// list splits off the first entry, last takes the one that remains, and pair and single take an
// entry apart.
struct ConfigPatterns {
    // A run of separators counts as one: "a=e;;b=s" gives "a=e" and "b=s".
    RegexpPattern list{"([^;:,]+)[;:,]+(.+)"};
    RegexpPattern last{"([^;:,]+)"};
    // The level part may be empty: "lib/mod=" stores an empty set, which turns that pair off.
    RegexpPattern pair{"([^=/]+)/([^=]+)=([lsie\\*x]*)"};
    RegexpPattern single{"([^=]+)=([lsie\\*x]*)"};
};

// The patterns keep the last match: one configuration at a time.
std::mutex configuring;

// Called with configuring held, as the matches are kept inside the patterns.
ConfigPatterns& patterns() {
    static ConfigPatterns p;
    return p;
}

bool isSeparator(char c) {
    return c == ';' || c == ':' || c == ',' || c == ' ' || c == '\t';
}

// Applies one entry; false when it has neither form.
bool applyEntry(ConfigPatterns& p, std::string entry) {
    while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t')) entry.pop_back();
    entry.erase(0, entry.find_first_not_of(" \t"));
    // Tried before single, whose name part also accepts a slash and would take "lib/mod=e" as the
    // name "lib/mod".
    if (p.pair.matches(entry)) {
        // The text names the library first, setLevels wants the module first.
        setLevels(p.pair.variable(2), p.pair.variable(1), p.pair.variable(3));
        return true;
    }
    if (p.single.matches(entry)) {
        setLevels(p.single.variable(1), p.single.variable(2));
        return true;
    }
    std::fputs(formatMessage("Trace configuration: ignoring entry '$s'\n", entry.c_str()).c_str(),
               stderr);
    return false;
}

}  // namespace

// Peels entries off the front until no separator is left: "a/b=e;c=s" applies "a/b=e" in the loop
// and "c=s" after it. A bad entry is reported and skipped; the others still count.
bool configure(std::string_view text) {
    // Stray separators at either end would make the list patterns fail.
    while (!text.empty() && isSeparator(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSeparator(text.back())) text.remove_suffix(1);
    if (text.empty()) return false;

    std::lock_guard<std::mutex> hold(configuring);
    ConfigPatterns& p = patterns();
    bool any = false;
    std::string rest(text);
    while (p.list.matches(rest)) {
        std::string entry = p.list.variable(1);
        std::string tail = p.list.variable(2);
        // applyEntry stands left of the "||" so that it runs even when any is already true.
        any = applyEntry(p, entry) || any;
        rest = std::move(tail);
    }
    if (p.last.matches(rest)) {
        any = applyEntry(p, rest) || any;
    } else {
        std::fputs(formatMessage("Trace configuration: ignoring '$s'\n", rest.c_str()).c_str(),
                   stderr);
    }
    return any;
}

void configureFromEnvironment() {
    const char* text = std::getenv("ARBORMAP_TRACE");
    if (!text || !*text) return;
    if (configure(text)) {
        // Adds standard error to the outputs already on.
        setOutputs(outputs() | Stderr);
    } else {
        std::fputs(
            formatMessage("ARBORMAP_TRACE: no valid entry in '$s'; tracing stays off\n", text)
                .c_str(),
            stderr);
    }
}

}  // namespace trace
