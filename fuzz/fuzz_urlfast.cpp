// URL parsing, fast path against the pattern table: a context text and a link
// text separated by the first newline. Both ways must give the same fields,
// error text, string forms and persistent form, with the context, without
// one, and with the URL as its own context.
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "fuzz/fuzz_common.h"
#include "support/pstream.h"
#include "url/hostcache.h"
#include "url/url.h"

namespace {

std::string stored(const URL& url) {
    std::stringstream out;
    PStreamWriter writer(out);
    writer << url;
    return out.str();
}

void same(const URL& fast, const URL& table, const char* what) {
    if (fast.getProtocol() == table.getProtocol() && fast.getUser() == table.getUser() &&
        fast.getPassword() == table.getPassword() && fast.getHost() == table.getHost() &&
        fast.getPort() == table.getPort() && fast.getPath() == table.getPath() &&
        fast.getRef() == table.getRef() && fast.getQuery() == table.getQuery() &&
        fast.getText() == table.getText() && fast.getError() == table.getError() &&
        fast.isValid() == table.isValid() && fast.isUnsupported() == table.isUnsupported() &&
        fast.isMarked() == table.isMarked() && fast.getString() == table.getString() &&
        fast.getStringNoRef() == table.getStringNoRef() && stored(fast) == stored(table))
        return;
    std::fprintf(stderr, "%s differs:\n fast  %s\n table %s\n", what, stored(fast).c_str(),
                 stored(table).c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::setUp();
    std::string_view rest = fuzz::asText(data, size);
    const std::string_view contextText = fuzz::takeUntil(rest, "\n");
    const std::string_view linkText = rest;

    URL context;
    context.parseurl(URL(), contextText);
    URL contextTable;
    contextTable.parseurlByTable(URL(), contextText);
    same(context, contextTable, "context");

    URL fast;
    fast.parseurl(context, linkText);
    URL table;
    table.parseurlByTable(context, linkText);
    same(fast, table, "link");

    URL alone;
    alone.parseurl(URL(), linkText);
    URL aloneTable;
    aloneTable.parseurlByTable(URL(), linkText);
    same(alone, aloneTable, "link without context");

    // A marked context, reused as the target the way a document's base is.
    context.setMarked(true);
    URL self = context;
    self.parseurl(self, linkText);
    URL selfTable = context;
    selfTable.parseurlByTable(selfTable, linkText);
    same(self, selfTable, "link against itself");

    clearHostCache();
    return 0;
}
