// URL parsing: a context text and a link text, separated by the first newline.
// The link is resolved against the context, both are printed, compared and
// sent through the persistent form, which must give the same URL back. A
// valid web or file URL holds nothing a request may not.
#include <cstdlib>
#include <sstream>

#include "fuzz/fuzz_common.h"
#include "support/pstream.h"
#include "url/hostcache.h"
#include "url/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::setUp();
    std::string_view rest = fuzz::asText(data, size);
    const std::string_view contextText = fuzz::takeUntil(rest, "\n");
    const std::string_view linkText = rest;

    const URL context(contextText);
    URL link(context, linkText);
    (void)context.getString();
    (void)link.getString();
    (void)link.getStringNoRef();
    (void)link.getPort();
    (void)(link == context);
    (void)(link < context);
    (void)URL::unescapeURL(linkText);

    // What a request may hold: no dot segment in any spelling, no blank,
    // control or byte outside ASCII in the path or the query.
    const std::string& scheme = link.getProtocol();
    if (link.isValid() && (scheme == "http" || scheme == "https" || scheme == "file")) {
        std::string path;
        for (char c : link.getPath()) path += (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
        path += '/';
        for (const char* dots : {"/./", "/../", "/%2e/", "/%2e%2e/", "/.%2e/", "/%2e./"})
            if (path.find(dots) != std::string::npos) std::abort();
        for (const std::string* part : {&link.getPath(), &link.getQuery()})
            for (char c : *part)
                if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F)
                    std::abort();
    }
    // Any address after "mailto:" is a mail link.
    const URL alone(linkText);
    if (alone.getProtocol() == "mailto" && !(alone.isValid() && alone.isUnsupported()))
        std::abort();

    // Reparsing with itself as the context must be safe.
    URL again = link;
    again.parseurl(again, linkText);

    std::stringstream stored;
    PStreamWriter writer(stored);
    writer << link;
    PStreamReader reader(stored, false);
    URL back;
    reader >> back;
    if (!reader.good() || back.getString() != link.getString() ||
        back.isValid() != link.isValid() || back.getError() != link.getError())
        std::abort();

    // Keeps the process-wide host cache from growing without bound.
    clearHostCache();
    return 0;
}
