/*
 * Checks the search for links in CSS at two levels. scanCssLinks walks raw text and hands each
 * link to a callback, with its offset and whether it came from an @import. CssLinkParser reads a
 * fetched sheet from a stream, resolves the links against the sheet's own URL, lists them in the
 * document and offers them to the collection as new documents.
 */
#include "html/csslinks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "html/mtoken.h"
#include "url/url.h"
#include "store/webdoc.h"
#include "store/webdoccoll.h"

namespace {

// "@" before an import's URL.
std::vector<std::string> linksOf(std::string_view css, bool declarations = false) {
    std::vector<std::string> out;
    // The URL is copied into a string of its own, so the results do not depend on the link after
    // the callback returns.
    scanCssLinks(css, declarations, [&](const CssLink& link) {
        out.push_back((link.import ? "@" : "") + std::string(link.url));
    });
    return out;
}

TEST(CssLinks, UrlsAndImportsAsBrowsersReadThem) {
    struct Case {
        std::string css;
        std::vector<std::string> links;
    };
    // Backslashes are doubled for C++: '\\41 b.png' reaches the scanner as \41, a space and b.png.
    // Hex 41 is A and the space only ends the escape, giving Ab.png. An @import counts only near
    // the top: @charset and an "@layer base;" statement may come before it, but a rule, an
    // @namespace or an @layer block ends that part. A bare string is a link inside image-set() but
    // not in other properties.
    const std::vector<Case> cases = {
        {"a { background: url(x.png) }", {"x.png"}},
        {"a{background:URL( 'q.png' )}b{src:url(\"d.woff\") format('woff')}", {"q.png", "d.woff"}},
        {"a { background: url(  spaced.png  ) }", {"spaced.png"}},
        {"@import 'a.css';@import \"b.css\" screen;@import url(c.css);@import url('d.css') print;",
         {"@a.css", "@b.css", "@c.css", "@d.css"}},
        {"@charset \"utf-8\";\n@layer base;\n@import 'after-layer.css';", {"@after-layer.css"}},
        // An @import after a rule is dropped whole, its url() too.
        {"p{} @import 'late.css'; @import url(late2.css);", {}},
        {"@namespace svg url(http://www.w3.org/2000/svg); @import 'x.css'; a{b:url(y.png)}",
         {"y.png"}},
        {"@layer a { p { color: red } } @import 'x.css';", {}},
        {"@media print { a { background: url(m.png) } }", {"m.png"}},
        // Comments and strings hold no links.
        {"/* url(c.png) */ a { content: \"url(s.png)\"; b: 'url(t.png)' }", {}},
        {"/* unterminated url(c.png)", {}},
        // Escapes are decoded.
        {"a { b: url(sp\\ ace.png) } c { d: url('\\41 b.png') } e { f: url(a\\(b.png) }",
         {"sp ace.png", "Ab.png", "a(b.png"}},
        {"a { b: u\\72l(escaped-name.png) }", {"escaped-name.png"}},
        {"a { b: url('line\\\ncontinued.png') }", {"linecontinued.png"}},
        // Bad url() tokens give nothing.
        {"a { b: url(x y.png) } c { d: url(q\"uote.png) } e { f: url(ok.png) }", {"ok.png"}},
        {"a { b: url() } c { d: url('') }", {}},
        {"a { b: url('bad\nstring.png') } c { d: url(ok.png) }", {"ok.png"}},
        // Names that only end in url, and dimensions.
        {"a { b: xurl(no.png); c: my-url(no.png); d: 1url(no.png) }", {}},
        {"a { b: image-set('a.png' 1x, \"b.png\" 2x, url(c.png) 3x) } d { e: 'no.png' }",
         {"a.png", "b.png", "c.png"}},
        {"a { b: -webkit-image-set('w.png' 1x) }", {"w.png"}},
        // Unclosed at the end of the text: still a url.
        {"a { b: url(end.png", {"end.png"}},
        {"<!-- @import 'cdo.css'; -->", {"@cdo.css"}},
        {"", {}},
        {"color: red", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(linksOf(c.css), c.links) << c.css;
    // A style attribute holds declarations only.
    EXPECT_EQ(linksOf("@import 'x.css'; background: url(y.png)", true),
              std::vector<std::string>{"y.png"});
    // One declaration may hold several links, and they come in text order.
    EXPECT_EQ(linksOf("background:url(a.png), url(b.png)", true),
              (std::vector<std::string>{"a.png", "b.png"}));
}

TEST(CssLinks, OffsetsPointAtTheLinks) {
    // The late @import gives no link, so exactly one offset is expected.
    const std::string css = "a{}\n  x { b: url(one.png) }\n@import 'no.css';";
    std::vector<std::size_t> offsets;
    scanCssLinks(css, false, [&](const CssLink& link) { offsets.push_back(link.offset); });
    ASSERT_EQ(offsets.size(), 1u);
    // The offset counts from the start of the whole text, here 13, and points at the url( token
    // rather than at the address inside it.
    EXPECT_EQ(css.substr(offsets[0], 4), "url(");
}

// The sheet has depth 1, so whatever it links to is expected at depth 2.
struct Sheet {
    RAMCacheWebDocumentCollection collection;
    WebDocument document{URL("http://site.example/css/site.css"), 1, "/index.html"};
};

void parseSheet(Sheet& s, const std::string& css) {
    CssLinkParser parser;
    MemoryInputStream in(css);
    // The last argument caps how many bytes are read; the full size lets the whole sheet through.
    parser.parse(s.document, s.collection, in, static_cast<long>(css.size()));
}

// A fetched style sheet: links resolved against the sheet itself, with their
// lines, offered one level deeper.
TEST(CssLinkParser, ReadsAStyleSheetForItsLinks) {
    Sheet s;
    parseSheet(s,
               "@import \"more.css\";\n\nbody {\n  background: url(../img/bg.png);\n}\n"
               "p { background: url(../img/bg.png) } /* url(no.png) */\n"
               "@font-face { src: url(/fonts/f.woff2) }");
    std::vector<std::string> links;
    for (const WebLink& l : s.document.links)
        links.push_back(std::string(l.tag) + " " + l.url.getString() + " " +
                        std::to_string(l.line) + " k" + std::to_string(l.kind) +
                        (l.attribute ? " attribute" : ""));
    EXPECT_EQ(links, (std::vector<std::string>{
                         "@import http://site.example/css/more.css 1 k33",
                         "url http://site.example/img/bg.png 4 k33",
                         "url http://site.example/fonts/f.woff2 7 k33",
                     }));
    // The import, the image and the font. The sheet itself was never added to this collection.
    EXPECT_EQ(s.collection.documentCount(), 3);
    const WebDocument& image = s.collection.getDocument(URL("http://site.example/img/bg.png"));
    ASSERT_TRUE(image.present);
    EXPECT_EQ(image.depth, 2);
    // The referrer is the path of the sheet, not the page that led to the sheet.
    EXPECT_EQ(image.referrer, "/css/site.css");
    EXPECT_EQ(image.state, WebDocument::Unscanned);
}

TEST(CssLinkParser, ReadsTheSheetInItsEncoding) {
    Sheet s;
    // Byte E9 is é in Windows-1252, so the link must come out the same as one written with the
    // UTF-8 bytes C3 A9.
    s.document.encoding = TextEncoding::Windows1252;
    parseSheet(s, "a { background: url(caf\xE9.png) }");
    ASSERT_EQ(s.document.links.size(), 1u);
    EXPECT_EQ(s.document.links[0].url.getString(),
              URL(URL("http://site.example/css/"), "caf\xC3\xA9.png").getString());

    // With no encoding set on the document, the byte goes into the URL unchanged.
    Sheet bytes;
    parseSheet(bytes, "a { background: url(caf\xE9.png) }");
    ASSERT_EQ(bytes.document.links.size(), 1u);
    EXPECT_EQ(bytes.document.links[0].url.getString(),
              URL(URL("http://site.example/css/"), "caf\xE9.png").getString());
}

TEST(CssLinkParser, TakesNoMoreThanTheLimit) {
    Sheet s;
    const std::string css = "a{b:url(in.png)} c{d:url(out.png)}";
    CssLinkParser parser;
    MemoryInputStream in(css);
    // The limit is 17, the position of "c{", so the first rule fits and the second is never seen,
    // though the stream holds more.
    parser.parse(s.document, s.collection, in, static_cast<long>(css.find("c{")));
    ASSERT_EQ(s.document.links.size(), 1u);
    EXPECT_EQ(s.document.links[0].url.getPath(), "/css/in.png");
    EXPECT_TRUE(isStyleSheetType("text/css"));
    // The type is compared without regard to letter case, and application/css counts as well as
    // text/css.
    EXPECT_TRUE(isStyleSheetType("Application/CSS"));
    EXPECT_FALSE(isStyleSheetType("text/html"));
}

}  // namespace
