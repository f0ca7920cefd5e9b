// CSS read for its links: the input is one style sheet (its first byte picks
// an http or a file address, the encoding and whether it is read as a style
// attribute). It goes through the scanner, the style sheet parser and the tag
// visitor's style text, with a late base after it.
#include <string>

#include "fuzz/fuzz_common.h"
#include "html/csslinks.h"
#include "html/mtoken.h"
#include "store/webdoc.h"
#include "store/webdoccoll.h"
#include "html/webscanp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::setUp();
    if (size < 1) return 0;
    const char* base =
        (data[0] & 1) ? "file:///srv/site/dir/site.css" : "http://site.example/dir/site.css";
    const TextEncoding encoding = (data[0] & 2) ? TextEncoding::Windows1252 : TextEncoding::Unknown;
    const bool declarations = (data[0] & 4) != 0;
    const std::string css(fuzz::asText(data + 1, size - 1));

    std::size_t last = 0;
    scanCssLinks(css, declarations, [&](const CssLink& link) {
        // In order, inside the text, never empty.
        if (link.offset >= css.size() || link.offset < last || link.url.empty()) __builtin_trap();
        if (declarations && link.import) __builtin_trap();
        last = link.offset;
    });

    static CssLinkParser sheets;
    RAMCacheWebDocumentCollection collection;
    WebDocument sheet(URL(base), 0);
    sheet.encoding = encoding;
    MemoryInputStream in(css);
    sheets.parse(sheet, collection, in, static_cast<long>(css.size()));

    WebDocument page(URL(base), 0);
    page.encoding = encoding;
    {
        CollectionSink sink(collection);
        WebScanTagVisitor visitor(page, sink);
        visitor.styleText(css, declarations, 1);
        char href[] = "href=../other/";
        visitor.parseTag("base", href, 2);
        visitor.styleText(css, !declarations, 2);
        visitor.endPage();
    }
    for (const WebLink& link : page.links)
        if (link.url.isValid() && !collection.contains(link.url)) __builtin_trap();
    clearHostCache();
    return 0;
}
