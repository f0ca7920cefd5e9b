// URL parsing: a context text and a link text, separated by the first newline.
// The link is resolved against the context, both are printed, compared and
// sent through the persistent form, which must give the same URL back.
#include <cstdlib>
#include <sstream>

#include "fuzz/fuzz_common.h"
#include "support/pstream.h"
#include "web/hostcache.h"
#include "web/url.h"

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
