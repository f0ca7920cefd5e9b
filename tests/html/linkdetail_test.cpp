// What the parser keeps of each link for reports: tag, attribute, line and the
// text of a tags; and the ids and names a page holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "url/url.h"
#include "store/webdoc.h"
#include "store/webdoccoll.h"
#include "html/webscanp.h"

namespace {

WebDocument parse(const std::string& body) {
    RAMCacheWebDocumentCollection collection;
    WebScanParser parser;
    WebDocument document(URL("http://site.example/d/x.html"), 0);
    parseMarkupBuffer(parser, document, collection, body);
    return document;
}

struct Seen {
    std::string url, tag, attribute, text;
    int line;
    bool operator==(const Seen&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Seen& s) {
    return out << s.url << " " << s.tag << " " << s.attribute << " '" << s.text << "' " << s.line;
}

std::vector<Seen> links(const WebDocument& document) {
    std::vector<Seen> out;
    // Tag and attribute may be null pointers; they become empty strings here, because building a
    // std::string from null is undefined.
    for (const WebLink& l : document.links)
        out.push_back({l.url.getString(), l.tag ? l.tag : "", l.attribute ? l.attribute : "",
                       l.text.str(), l.line});
    return out;
}

TEST(LinkDetail, TagAttributeLineAndText) {
    const std::string body =
        "<html>\n"
        "<body background=bg.gif>\n"                                            // 2
        "<a href=\"a.html\">  Home\n  page &amp; more</a>\n"                    // 3, 4
        "<a\nhref=b.html><img src=i.gif usemap=#m> Pic <b>bold</b> text</A>\n"  // 5, 6
        "<!-- <a href=c.html>x</a>\n -->\n"                                     // 7, 8
        "<a href=d.html>never closed\n"                                         // 9
        "<a href=e.html>" +
        std::string(300, 'x') + "</a>\n";  // 10
    EXPECT_EQ(links(parse(body)),
              (std::vector<Seen>{
                  {"http://site.example/d/bg.gif", "body", "background", "", 2},
                  {"http://site.example/d/a.html", "a", "href", "Home page & more", 3},
                  {"http://site.example/d/b.html", "a", "href", "Pic bold text", 5},
                  {"http://site.example/d/i.gif", "img", "src", "", 6},
                  {"http://site.example/d/x.html#m", "img", "usemap", "", 6},
                  {"http://site.example/d/d.html", "a", "href", "never closed", 9},
                  {"http://site.example/d/e.html", "a", "href", std::string(200, 'x'), 10},
              }));
}

TEST(LinkDetail, LinesAcrossBlocksAndInsideTags) {
    // Far past the tokenizer's 2048-byte block, a tag broken over three lines.
    std::string body;
    for (int i = 0; i < 500; ++i) body += "<p>line</p>\n";
    body += "<img\nsrc=\"late.gif\"\nalt=x>\n<a href=z.html>z</a>";
    const std::vector<Seen> seen = links(parse(body));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].line, 501);
    EXPECT_EQ(seen[1].line, 504);
}

TEST(LinkDetail, TextIsCutAtCharactersNotBytes) {
    std::string text;
    // Each character takes two bytes, so 250 of them are 500 bytes, and a cut at 200 characters
    // leaves 400.
    for (int i = 0; i < 250; ++i) text += "\xc3\xa9";  // é
    const std::string collapsed = collapseLinkText(text, 200);
    EXPECT_EQ(collapsed.size(), 400u);
    // The decoded &nbsp; counts as a blank: it merges with its neighbours into one, and blanks at
    // both ends go.
    EXPECT_EQ(collapseLinkText(" \t a \n\n b &nbsp; c ", 200), "a b c");
    EXPECT_EQ(collapseLinkText("abc def", 5), "abc d");
}

TEST(LinkDetail, IdsAndNamesArePageAnchors) {
    const WebDocument d = parse(
        "<h1 id=top-part>T</h1><div class=x id=\"with space\"></div>"
        "<a name=named href=x.html>x</a><p name=notan-anchor>p</p>"
        "<section ID='upper'></section><span id=>e</span><A NaMe=Mixed>m</A>");
    // Anchors come in page order with their case kept. A name counts on the a tag but not on the
    // p, and the empty id is left out.
    EXPECT_EQ(d.anchors,
              (std::vector<std::string>{"top-part", "with space", "named", "upper", "Mixed"}));
    EXPECT_FALSE(d.anchorsTruncated);
}

TEST(LinkDetail, AnchorsAreBounded) {
    std::string body;
    // Five ids more than the bound, all different, so the list must be cut.
    for (size_t i = 0; i < WebDocument::kMaxAnchors + 5; ++i)
        body += "<i id=a" + std::to_string(i) + "></i>";
    const WebDocument d = parse(body);
    EXPECT_EQ(d.anchors.size(), WebDocument::kMaxAnchors);
    EXPECT_TRUE(d.anchorsTruncated);
}

}  // namespace
