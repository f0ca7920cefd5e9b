/*
 * Checks how the text of HTML tags becomes attributes, how attributes become links, meta pairs and
 * a base URL on a WebDocument, and how valid links become records in a collection. Most tests are
 * tables: a row holds markup and its expected result, and a loop parses it, flattens the links
 * with linksOf or foundIn and compares them in order. The attribute tests work one level lower,
 * where parseTagAttributes fills a table that tagAttributes and findAttribute read until the next
 * parse replaces it. Later tests share one parser between pages, crawl a fixture site or drive the
 * tag visitor by hand, ending with endPage before links are read. Tracing is global state, so
 * tests that turn it on reset it afterwards.
 */
#include "html/webscanp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/trace.h"
#include "url/url.h"
#include "store/webdoc.h"
#include "store/webdoccoll.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The tag text is copied into a writable, zero-terminated buffer because the parser takes a plain
// char pointer and its values point into that text. The pairs are copied out as strings before the
// buffer goes away on return, when the table's pointers stop being valid.
Pairs parseAttributes(std::string text) {
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back(0);
    std::size_t n = parseTagAttributes(buffer.data());
    Pairs pairs;
    // The table ends at an entry whose name is null. An empty name is not the end: "=orphan"
    // yields a pair with the name "".
    for (const TagAttribute* a = tagAttributes(); a->name; ++a)
        pairs.emplace_back(a->name, a->value);
    // The returned count and the position of the end entry must agree for each text that goes
    // through this helper.
    EXPECT_EQ(pairs.size(), n) << text;
    return pairs;
}

TEST(TagAttributes, ParsesNamesAndValues) {
    struct Case {
        const char* text;
        Pairs pairs;
    };
    // An unquoted value runs to the next white space, so "a/b.gif/" keeps its last slash. A quoted
    // value ends at the same kind of quote it began with, or at the end of the text if that quote
    // never comes, and the next name may follow the quote directly. In "a:b=c" the colon ends the
    // name a, which gets an empty value, and b=c is then read as an attribute of its own.
    const std::vector<Case> cases = {
        {"", {}},
        {"   ", {}},
        {"href=x.html", {{"href", "x.html"}}},
        {"HREF=x.html target=_top", {{"HREF", "x.html"}, {"target", "_top"}}},
        {"href = \"a b\"", {{"href", "a b"}}},
        {"alt='say \"hi\"' title=\"it's\"", {{"alt", "say \"hi\""}, {"title", "it's"}}},
        {"a=\"1\"b='2'c=3", {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
        {"href=\"unterminated value", {{"href", "unterminated value"}}},
        {"href='x' alt=\"open", {{"href", "x"}, {"alt", "open"}}},
        {"\thref\n=\r\nx\tsrc=y", {{"href", "x"}, {"src", "y"}}},
        {"src=a/b.gif/", {{"src", "a/b.gif/"}}},
        {"data-x.y2=1", {{"data-x.y2", "1"}}},
        {"=orphan", {{"", "orphan"}}},
        {"href=\"\"", {{"href", ""}}},
        // A name without "=" has an empty value, and the next attribute follows.
        {"checked href=x.html", {{"checked", ""}, {"href", "x.html"}}},
        {"href=x.html checked src=y", {{"href", "x.html"}, {"checked", ""}, {"src", "y"}}},
        {"href=x.html checked", {{"href", "x.html"}, {"checked", ""}}},
        {"async src=x.js", {{"async", ""}, {"src", "x.js"}}},
        {"a b\tc", {{"a", ""}, {"b", ""}, {"c", ""}}},
        {"name = x", {{"name", "x"}}},
        // A value cannot be missing after "=".
        {"href=", {}},
        {"href=   ", {}},
        // Bytes that start no name are passed over.
        {"src=x /", {{"src", "x"}}},
        {"src=x / alt=y", {{"src", "x"}, {"alt", "y"}}},
        {"src=x \"junk\" alt=y", {{"src", "x"}, {"junk", ""}, {"alt", "y"}}},
        {"a:b=c", {{"a", ""}, {"b", "c"}}},
        {"xml:lang=\"en\" href=x", {{"xml", ""}, {"lang", "en"}, {"href", "x"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(parseAttributes(c.text), c.pairs) << c.text;
}

// Feeds a0 to a1099 into a table that stops at 1023 entries. The first ones stay and the surplus
// is dropped, so the last pair kept is a1022. Because the helper walks to the null name, this also
// shows that the end entry is still in place behind a full table.
TEST(TagAttributes, TableHoldsAtMost1023) {
    std::string text;
    for (int i = 0; i < 1100; ++i) text += "a" + std::to_string(i) + "=" + std::to_string(i) + " ";
    Pairs pairs = parseAttributes(text);
    ASSERT_EQ(pairs.size(), 1023u);
    EXPECT_EQ(pairs.back(), (std::pair<std::string, std::string>{"a1022", "1022"}));
}

TEST(TagAttributes, LookupIgnoresCaseAndFirstWins) {
    // An array rather than a pointer to a literal, since the parser needs writable text. It has to
    // outlive the look-ups below, which return pointers into it.
    char text[] = "SRC=one Src=two src=three HREF='h'";
    parseTagAttributes(text);
    ASSERT_NE(findAttribute("src"), nullptr);
    EXPECT_STREQ(findAttribute("src"), "one");
    EXPECT_STREQ(findAttribute("Src"), "one");
    EXPECT_STREQ(findAttribute("href"), "h");
    // An attribute that the tag does not have gives null, so callers must check before they use
    // the result as a string.
    EXPECT_EQ(findAttribute("alt"), nullptr);
    // Values point into the tag text.
    EXPECT_GE(findAttribute("href"), text);
    // sizeof counts the terminating zero, so this bound is one past the array and admits a pointer
    // to an empty value at the very end.
    EXPECT_LT(findAttribute("href"), text + sizeof text);
}

TEST(TagAttributes, LookupDecodesCharacterReferences) {
    struct Case {
        const char* written;
        const char* decoded;
    };
    // Numeric references work in decimal and hex with either case of x: &#x2D; and &#X2d; are both
    // "-", and &#45 needs no semicolon. Named ones depend on case, so &AMP; is known and &Amp; is
    // not. Decoding is a single pass: in "&&amp;amp;" the first "&" stays, "&amp;" becomes "&",
    // and the "amp;" behind it is not joined to that new "&" and read again.
    const std::vector<Case> cases = {
        {"a?x=1&amp;y=2", "a?x=1&y=2"},
        {"git-a&#45;&#45;b.html", "git-a--b.html"},
        {"&#x2D;&#X2d;&#x41;", "--A"},
        {"&lt;&gt;&quot;&apos;&AMP;&LT;&GT;&QUOT;", "<>\"'&<>\""},
        {"a&nbsp;b",
         "a\xC2\xA0"
         "b"},
        {"&#233;&#x20AC;&#128512;", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        // Code points that cannot be, and the C1 range read as Windows-1252.
        {"&#0;&#xD800;&#x110000;&#99999999999999;",
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"&#150;&#x80;", "\xE2\x80\x93\xE2\x82\xAC"},
        // Unknown, unterminated or empty references stay as written.
        {"a&b=1&copy;&Amp;", "a&b=1\xC2\xA9&Amp;"},
        {"a&b=1&copy=2&copyx", "a&b=1&copy=2&copyx"},  // legacy names before "=" or a letter
        {"x=1&amp", "x=1&"},
        {"&#45-&#x;&#;&#xg;&&#", "--&#x;&#;&#xg;&&#"},
        {"&&amp;amp;", "&&amp;"},
        {"", ""},
    };
    for (const Case& c : cases) {
        // The value is written between double quotes, and the tag is split into attributes before
        // references are decoded. That is why &quot; in a row becomes a quote inside the value and
        // does not end it.
        std::string text = std::string("v=\"") + c.written + "\"";
        std::vector<char> buffer(text.begin(), text.end());
        buffer.push_back(0);
        parseTagAttributes(buffer.data());
        ASSERT_NE(findAttribute("v"), nullptr) << c.written;
        // The row "&&amp;amp;" would expose a repeated decoding, since its result "&&amp;" would
        // turn into "&&" the second time. Asking for "V" next also shows that both spellings reach
        // the same stored value.
        EXPECT_STREQ(findAttribute("v"), c.decoded) << c.written;
        // A second look-up does not decode again.
        EXPECT_STREQ(findAttribute("V"), c.decoded) << c.written;
    }
}

// The dictionary maps a tag name to its row in tagTable, whatever the case of the letters. As each
// row must be found under its own index, two rows with the same tag would fail here.
TEST(WebScanParser, DictionaryAndInitialFilter) {
    WebScanParser parser;
    EXPECT_EQ(parser.dictionary().size(), 31u);
    for (std::size_t i = 0; i < tagTable().size(); ++i) {
        std::string tag = tagTable()[i].tag;
        auto it = parser.dictionary().find(tag);
        ASSERT_NE(it, parser.dictionary().end()) << tag;
        EXPECT_EQ(it->second, static_cast<int>(i)) << tag;
        std::string upper = tag;
        // The cast to unsigned char is needed because toupper is undefined for negative values,
        // which a plain char can hold.
        for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_NE(parser.dictionary().find(upper), parser.dictionary().end()) << upper;
    }
    std::string set;
    // Bytes are tried in ascending order, so the collected string lists the capitals before the
    // small letters. There is no P in it: a tag such as picture begins with a letter that none of
    // the table's tags has.
    for (int b = 0; b < 256; ++b)
        if (parser.initialFilter()[b]) set += static_cast<char>(b);
    // Q for q, V for video beside the old ones.
    EXPECT_EQ(set, "ABEFHILMOQSTUVabefhilmoqstuv");
}

// What one parse works on: the page's own record and the collection that takes the pages it links
// to. Table tests make a new one for each row, so that records of one row cannot satisfy the
// checks of the next.
struct Parsed {
    WebDocument document;
    RAMCacheWebDocumentCollection collection;
};

// The folder /d/ lets the tests tell the forms of a reference apart: "up.html" resolves to
// /d/up.html, while "/up.html" and "../up.html" both resolve to /up.html.
const char* const docURL = "http://site.example/d/x.html";

// Parses html as the document docURL at depth 2.
void parseInto(Parsed& p, const std::string& html) {
    WebScanParser parser;
    // The page's record is replaced but the collection is left as it is, so a test may put records
    // into p.collection before the call. Anything set on p.document beforehand, such as an
    // encoding, is lost here.
    p.document = WebDocument(URL(docURL), 2, "/referrer.html");
    parseMarkupBuffer(parser, p.document, p.collection, html);
}

using Links = std::vector<std::pair<std::string, int>>;

// Flattens the links to text and kind, in stored order, so that a whole page compares with one
// literal. A link that did not parse as a URL is shown by its original text behind "invalid:",
// which keeps it apart from a resolved address.
Links linksOf(const WebDocument& d) {
    Links links;
    for (const WebLink& l : d.links)
        links.emplace_back(l.url.isValid() ? l.url.getString() : "invalid:" + l.url.getText(),
                           l.kind);
    return links;
}

TEST(WebScanParser, LinksOfEveryRow) {
    const std::string s = "http://site.example/d/";
    struct Case {
        std::string html;
        Links links;
    };
    // Within one tag the links come in the order of the table's attributes, not in that of the
    // markup. Both spellings of the first a tag give page.html before b.gif, and the img with its
    // five attributes written backwards still yields 1.gif, 2.gif, 3.gif, 4.avi and m.map.
    const std::vector<Case> cases = {
        {"<a href=page.html bulletin-image=b.gif>", {{s + "page.html", 0}, {s + "b.gif", 0}}},
        {"<a bulletin-image=b.gif href=page.html>", {{s + "page.html", 0}, {s + "b.gif", 0}}},
        {"<area shape=rect href=map1.html>", {{s + "map1.html", 4}}},
        {"<bgsound src=s.wav>", {{s + "s.wav", 7}}},
        {"<body background=bg.gif>", {{s + "bg.gif", 1}}},
        {"<embed src=e.swf pluginspage=http://plug.example/>",
         {{s + "e.swf", 9}, {"http://plug.example/", 9}}},
        {"<frame src=f.html>", {{s + "f.html", 3}}},
        {"<hr src=line.gif>", {{s + "line.gif", 8}}},
        {"<iframe src=i.html>", {{s + "i.html", 10}}},
        {"<ilayer src=il.html>", {{s + "il.html", 5}}},
        {"<img usemap=m.map dynsrc=4.avi lowsrc=3.gif x-altsrc=2.gif src=1.gif>",
         {{s + "1.gif", 6},
          {s + "2.gif", 6},
          {s + "3.gif", 6},
          {s + "4.avi", 6},
          {s + "m.map", 6}}},
        {"<IMG SRC=a.gif LowSrc=l.gif UseMap=u.map>",
         {{s + "a.gif", 6}, {s + "l.gif", 6}, {s + "u.map", 6}}},
        {"<input type=image src=go.gif>", {{s + "go.gif", 11}}},
        {"<layer src=l.html>", {{s + "l.html", 12}}},
        {"<li src=dot.gif>", {{s + "dot.gif", 13}}},
        {"<link rel=stylesheet href=style.css>", {{s + "style.css", 2}}},
        {"<object codebase=obj/ usemap=o.map>", {{s + "obj/", 22}, {s + "o.map", 22}}},
        {"<script src=s.js></script>", {{s + "s.js", 14}}},
        {"<snd src=n.au>", {{s + "n.au", 15}}},
        {"<table background=t.gif>", {{s + "t.gif", 16}}},
        {"<td background=td.gif>", {{s + "td.gif", 17}}},
        {"<th background=th.gif>", {{s + "th.gif", 18}}},
        {"<tr background=tr.gif>", {{s + "tr.gif", 19}}},
        {"<ul src=u.gif>", {{s + "u.gif", 21}}},
        {"<title>T</title><meta name=a content=b><base href=http://b.example/>", {}},
        // Only the row's own attributes count.
        {"<a src=no.html name=n>", {}},
        {"<frame href=no.html>", {}},
        // A bare name is an attribute of its own; the link after it counts.
        {"<a name href=page.html>", {{s + "page.html", 0}}},
        {"<script async src=x.js></script>", {{s + "x.js", 14}}},
        {"<a download href=x.html>", {{s + "x.html", 0}}},
        {"<img ismap src=x.gif>", {{s + "x.gif", 6}}},
        {"<iframe allowfullscreen src=\"embed/v.html\">", {{s + "embed/v.html", 10}}},
        {"<IFRAME ALLOWFULLSCREEN SRC=v.html>", {{s + "v.html", 10}}},
        // Character references in values are decoded as a browser does.
        {"<a href=\"a?x=1&amp;y=2\">", {{s + "a?x=1&y=2", 0}}},
        {"<a href=\"git-a&#45;&#45;b.html\">", {{s + "git-a--b.html", 0}}},
        {"<a href=\"x&copy;&amp\">", {{s + "x%C2%A9&", 0}}},
        // Absolute, rooted and climbing values resolve against the document.
        {"<a href=/top.html><a href=../up.html><a href=http://other.example/o.html>",
         {{"http://site.example/top.html", 0},
          {"http://site.example/up.html", 0},
          {"http://other.example/o.html", 0}}},
        // Quoted values keep white space; the tokenizer ends the tag at ">".
        {"<a href=\"my page.html\">", {{s + "my%20page.html", 0}}},
        {"<a href=\"x>y.html\">", {{s + "x%3Ey.html", 0}}},  // a quoted value may hold ">"
    };
    for (const auto& c : cases) {
        Parsed p;
        parseInto(p, c.html);
        EXPECT_EQ(linksOf(p.document), c.links) << c.html;
        // Every valid new link became a document one level deeper, referred
        // to by the path of this document.
        std::set<std::string> offered;
        // Walks the expected links, not the found ones. The two lists were compared just above,
        // and the literal text gives the URL under which the record is looked up.
        for (const auto& [text, kind] : c.links) {
            (void)kind;
            WebDocument& d = p.collection.getDocument(URL(text));
            ASSERT_TRUE(d.present) << text;
            // The page was parsed at depth 2, so what it links to is at 2 + 1 = 3.
            EXPECT_EQ(d.depth, 3) << text;
            EXPECT_EQ(d.referrer, "/d/x.html") << text;
            EXPECT_EQ(d.state, WebDocument::Unscanned) << text;
            // A set of keys, because two links may lead to one document and then share a record.
            offered.insert(d.getKey());
        }
        // Equality with the number of distinct keys rules out surplus records, including one for
        // the page itself.
        EXPECT_EQ(p.collection.documentCount(), static_cast<int>(offered.size())) << c.html;
    }
}

// The first base with an href sets the base of every link of the page, also
// those before it; its href resolves against the page's own URL.
TEST(WebScanParser, BaseTag) {
    struct Case {
        std::string html;
        std::string base;  // empty: no valid base
        Links links;
        int records;
    };
    const std::string s = "http://site.example/d/";
    const std::vector<Case> cases = {
        {"<a href=one.html><BASE HREF=\"http://other.example/b/\"><a href=two.html>",
         "http://other.example/b/",
         {{"http://other.example/b/one.html", 0}, {"http://other.example/b/two.html", 0}},
         2},
        // Root-relative, protocol-relative and relative bases.
        {"<base href=/><a href=a.html><img src=i/x.gif>",
         "http://site.example/",
         {{"http://site.example/a.html", 0}, {"http://site.example/i/x.gif", 6}},
         2},
        {"<base href=//cdn.example/s/><a href=a.html>",
         "http://cdn.example/s/",
         {{"http://cdn.example/s/a.html", 0}},
         1},
        {"<base href=sub/><a href=two.html>", s + "sub/", {{s + "sub/two.html", 0}}, 1},
        {"<base href=../><a href=two.html>",
         "http://site.example/",
         {{"http://site.example/two.html", 0}},
         1},
        // Only the first base with an href counts.
        {"<base target=_top><base href=/x/><base href=/y/><a href=a.html>",
         "http://site.example/x/",
         {{"http://site.example/x/a.html", 0}},
         1},
        // Links that a late base makes one are one link.
        {"<a href=/a.html>1</a><a href=a.html>2</a><base href=/><a href=a.html>3</a>",
         "http://site.example/",
         {{"http://site.example/a.html", 0}},
         1},
        // A base no link can resolve against leaves the page's URL their base.
        {"<base href=mailto:x@site.example><a href=two.html>", "", {{s + "two.html", 0}}, 1},
        {"<base href=http://><a href=two.html>", "", {{s + "two.html", 0}}, 1},
        {"<base target=_top><a href=two.html>", "", {{s + "two.html", 0}}, 1},
    };
    for (const Case& c : cases) {
        Parsed p;
        parseInto(p, c.html);
        EXPECT_EQ(linksOf(p.document), c.links) << c.html;
        // The base is asked for its text only if it is valid. An empty string in the row therefore
        // stands for a page whose links resolve against its own URL.
        EXPECT_EQ(p.document.baseURL.isValid() ? p.document.baseURL.getString() : "", c.base)
            << c.html;
        // Only what the links resolve to became records.
        EXPECT_EQ(p.collection.documentCount(), c.records) << c.html;
        for (const auto& [text, kind] : c.links)
            EXPECT_TRUE(p.collection.contains(URL(text))) << c.html << " " << text;
    }
    // The text of an a tag that a late base merges stays with the link.
    Parsed p;
    // With the base /d/ the first link, one.html, becomes the same URL as the second. The earlier
    // entry survives with its own text, and "second" is not appended to it.
    parseInto(p, "<a href=one.html>first</a><a href=/d/one.html>second<base href=/d/>");
    ASSERT_EQ(p.document.links.size(), 1u);
    EXPECT_EQ(p.document.links[0].text.str(), "first");
    Parsed open;
    // Here the base tag falls inside the text of an open link. The words before and after it must
    // reach the same entry, even though the base changes the link's URL in between, and the two
    // spaces that meet there count as one.
    parseInto(open, "<a href=x.html>one</a><a href=y.html>two <base href=/> words</a>");
    ASSERT_EQ(open.document.links.size(), 2u);
    EXPECT_EQ(open.document.links[0].url.getString(), "http://site.example/x.html");
    EXPECT_EQ(open.document.links[1].text.str(), "two words");
}

TEST(WebScanParser, MetaTag) {
    Parsed p;
    // A pair needs both a name and a content; a tag with just one of them, or with http-equiv in
    // place of a name, adds none. Names keep their case, so Author and author are two pairs. The
    // refresh with a bare "5" names no URL and must not produce a link either.
    parseInto(p,
              "<meta name=Author content=\"Ann Example\"><META CONTENT=x NAME=author>"
              "<meta content=no-name><meta name=no-content><meta http-equiv=refresh "
              "content=5><meta name=description content=\"Tom &amp; Jerry\">");
    std::vector<std::pair<std::string, std::string>> meta(p.document.meta.begin(),
                                                          p.document.meta.end());
    EXPECT_EQ(meta,
              (std::vector<std::pair<std::string, std::string>>{
                  {"Author", "Ann Example"}, {"author", "x"}, {"description", "Tom & Jerry"}}));
    EXPECT_TRUE(p.document.links.empty());
    EXPECT_EQ(p.collection.documentCount(), 0);
}

// A page that repeats a link keeps it once, where it was first seen; in
// another kind of tag it is another link.
TEST(WebScanParser, RepeatedLinksAreStoredOnce) {
    Parsed p;
    // Four different links that a loop then repeats many times: the same address in an a and an
    // img tag counts twice because the kind differs, the fragment #r makes another link, and the
    // malformed http:x is kept once as invalid.
    std::string html = "<a href=x.html><img src=x.html><a href=x.html#r><a href=http:x>";
    for (int i = 0; i < 1000; ++i) html += "<a href=x.html><A HREF=\"x.html\"><a href=http:x>";
    html += "<base href=http://other.example/><a href=x.html><a href=y.html><a href=x.html>";
    parseInto(p, html);
    // The base, late as it is, applies to every link of the page.
    EXPECT_EQ(linksOf(p.document), (Links{{"http://other.example/x.html", 0},
                                          {"http://other.example/x.html", 6},
                                          {"http://other.example/x.html#r", 0},
                                          {"invalid:http:x", 0},
                                          {"http://other.example/y.html", 0}}));
    // The five links need two records, x.html and y.html. The fragment and the kind of tag make no
    // new document, and an invalid link gets no record.
    EXPECT_EQ(p.collection.documentCount(), 2);

    // Read again into the same record (its base still set): what it holds
    // already counts.
    WebScanParser parser;
    parseMarkupBuffer(parser, p.document, p.collection, "<a href=y.html><a href=z.html>");
    EXPECT_EQ(p.document.links.size(), 6u);
    EXPECT_EQ(p.document.links.back().url.getString(), "http://other.example/z.html");
}

// Hundreds of distinct links on a page, each repeated later in another form
// and in another kind of tag: every pair once, in first-seen order.
TEST(WebScanParser, ManyDistinctLinksAreEachStoredOnce) {
    std::string html;
    Links expected;
    for (int i = 0; i < 300; ++i) {
        html += "<a href=p" + std::to_string(i) + ".html>";
        expected.emplace_back("http://site.example/d/p" + std::to_string(i) + ".html", 0);
    }
    for (int i = 0; i < 300; ++i) {
        // The rooted form resolves to the same URL as the relative one in the first loop, so these
        // a tags add nothing.
        html += "<a href=\"/d/p" + std::to_string(i) + ".html\">";
        // The names run through p0 to p6 again and again. Under kind 6 they are seven new links;
        // since the a tags around them are repeats, these seven follow directly after the first
        // 300.
        html += "<img src=p" + std::to_string(i % 7) + ".html>";
    }
    for (int i = 0; i < 7; ++i)
        expected.emplace_back("http://site.example/d/p" + std::to_string(i) + ".html", 6);
    Parsed p;
    parseInto(p, html);
    EXPECT_EQ(linksOf(p.document), expected);
    // The seven images name documents that the a tags have named before, so the records stay at
    // 300.
    EXPECT_EQ(p.collection.documentCount(), 300);
}

// One parser reads page after page, as the crawler's does: each page's links
// and new records are those a parser of its own gives.
TEST(WebScanParser, OneParserForManyPagesGivesWhatFreshOnesGive) {
    // No two pages link to the same document. A record that exists already would keep the depth
    // and referrer of the earlier page, and the comparison with a fresh collection below would
    // then fail.
    const std::vector<std::pair<std::string, std::string>> pages = {
        {"http://site.example/a/one.html",
         "<a href=two.html#top>x</a><img src=/i/logo.gif><a href=\"../b/three.html?q=1\">y</a>"},
        {"http://site.example/b/three.html",
         "<base href=http://other.example/z/><a href=four.html#r>a &amp; b</a><a href=#only>"},
        {"http://site.example/a/two.html", "<a href=five.html><a href=mailto:x@site.example>"},
        // A page that leaves a title and a link text open and grows the tag
        // buffer, then pages whose own are short: nothing of it carries over.
        {"http://site.example/a/six.html",
         "<a href=seven.html title=\"" + std::string(5000, 't') + "\">open text<title>never closed"},
        {"http://site.example/a/seven.html", "<title>Seven</title><a href=eight.html>eight</a>"},
        {"http://site.example/a/eight.html", "<a href=nine.html>nine"},
    };
    // Turns each record into one line of text with its key, URL, depth, referrer, state and
    // presence, so that a record matches only if all of these do.
    auto records = [](RAMCacheWebDocumentCollection& c) {
        std::vector<std::string> out;
        for (const auto& [key, d] : c.getDocuments())
            out.push_back(std::string(key.str()) + " " + d.url.getString() + " " +
                          std::to_string(d.depth) + " " + d.referrer.str() + " " +
                          std::to_string(d.state) + " " + (d.present ? "present" : "absent"));
        return out;
    };
    WebScanParser shared;
    RAMCacheWebDocumentCollection sharedRecords;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        // The depth grows with the page's index, so a record taken from the wrong page shows up by
        // its depth, although the referrer differs as well.
        WebDocument one(URL(pages[i].first), static_cast<int32_t>(i + 1), "/r.html");
        parseMarkupBuffer(shared, one, sharedRecords, pages[i].second);

        WebScanParser fresh;
        RAMCacheWebDocumentCollection freshRecords;
        WebDocument other(URL(pages[i].first), static_cast<int32_t>(i + 1), "/r.html");
        parseMarkupBuffer(fresh, other, freshRecords, pages[i].second);

        EXPECT_EQ(linksOf(one), linksOf(other)) << pages[i].first;
        std::vector<std::string> texts, freshTexts;
        for (const WebLink& l : one.links) texts.push_back(l.text.str());
        for (const WebLink& l : other.links) freshTexts.push_back(l.text.str());
        EXPECT_EQ(texts, freshTexts);
        EXPECT_EQ(one.title, other.title);
        // What this page added to the shared records is what it adds alone.
        const std::vector<std::string> all = records(sharedRecords);
        for (const std::string& record : records(freshRecords))
            EXPECT_NE(std::find(all.begin(), all.end(), record), all.end()) << record;
    }
    // The pages add three, two, two, one, one and one records. The second page's two are four.html
    // and, through "#only", its base address /z/ itself; the third's are five.html and the mailto
    // address.
    EXPECT_EQ(sharedRecords.documentCount(), 10);
}

// Meta pairs stop at 64 KiB a document; the rest is dropped with a trace line.
TEST(WebScanParser, MetaDataIsBounded) {
    const std::string content(1000, 'c');
    std::string html;
    // A pair counts 1 byte for the name and 1000 for the content. 65 of them make 65065 bytes, and
    // a 66th would bring 66066, which is more than 65536. The pair "last" with "x" needs only 5
    // bytes and still fits, so a pair that is too big does not shut out a smaller one after it.
    for (int i = 0; i < 100; ++i) html += "<meta name=n content=" + content + ">";
    trace::reset();
    trace::setLevels("webscanp", "weblib", "l");
    trace::setOutputs(trace::Stderr);
    // The capture has to start before the parse, because the trace goes to standard error as the
    // page is read.
    testing::internal::CaptureStderr();
    Parsed p;
    parseInto(p, html + "<meta name=last content=x><a href=after.html>");
    std::string out = testing::internal::GetCapturedStderr();
    // Levels and outputs are shared by the whole program; without this reset the tests that follow
    // would write trace lines too.
    trace::reset();
    EXPECT_EQ(p.document.meta.size(), 66u);  // 65 of 1001 bytes, then the small one
    EXPECT_EQ(p.document.meta->count("last"), 1u);
    // Reaching the bound stops the storing of pairs but not the parse: the link behind the last
    // meta tag is found.
    EXPECT_EQ(p.document.links.size(), 1u);
    const std::string line =
        "Meta data of http://site.example/d/x.html in excess of 64 k - not keeping the rest\n";
    EXPECT_NE(out.find(line), std::string::npos) << out;
    // The first and the last occurrence are the same one, so the line is written once although 35
    // pairs were dropped.
    EXPECT_EQ(out.find(line), out.rfind(line));

    // The bound is a page's own: the next page through the same parser keeps its pairs.
    WebScanParser parser;
    Parsed full, next;
    full.document = WebDocument(URL(docURL), 2, "/referrer.html");
    parseMarkupBuffer(parser, full.document, full.collection, html);
    next.document = WebDocument(URL("http://site.example/d/y.html"), 2, "/referrer.html");
    // One pair of 1001 bytes would not fit on top of the 65065 of the page before, so it is kept
    // only if the count starts anew with each page.
    parseMarkupBuffer(parser, next.document, next.collection,
                      "<meta name=kept content=" + content + ">");
    EXPECT_EQ(full.document.meta.size(), 65u);
    EXPECT_EQ(next.document.meta.size(), 1u);
}

TEST(WebScanParser, LinkAlreadyInCollection) {
    Parsed p;
    // Depth 0, the referrer "keep" and the state Scanned all differ from what a parse at depth 2
    // would give a new record (3, /d/x.html and Unscanned). Any overwriting is therefore visible.
    WebDocument known(URL("http://site.example/d/page.html"), 0, "keep");
    known.state = WebDocument::Scanned;
    p.collection.addDocument(known);
    parseInto(p, "<a href=page.html#part><a href=page.html><a href=new.html>");
    // The link with #part and the one without are separate entries on the page, but both lead to
    // the record that was there before. Just new.html adds one, which makes two in all.
    EXPECT_EQ(linksOf(p.document), (Links{{"http://site.example/d/page.html#part", 0},
                                          {"http://site.example/d/page.html", 0},
                                          {"http://site.example/d/new.html", 0}}));
    EXPECT_EQ(p.collection.documentCount(), 2);
    WebDocument& stored = p.collection.getDocument(URL("http://site.example/d/page.html"));
    EXPECT_EQ(stored.depth, 0);
    EXPECT_EQ(stored.referrer, "keep");
    EXPECT_EQ(stored.state, WebDocument::Scanned);
}

TEST(WebScanParser, InvalidLinkIsKeptAndOfferedToNobody) {
    Parsed p;
    // One address lacks a host, the other has a space in it. Both stay on the page in their place
    // among the links, with their kind and the error text, so that they can be reported; neither
    // gets a record.
    parseInto(p, "<a href=http:x><img src=\"http://a b/\"><a href=ok.html>");
    ASSERT_EQ(p.document.links.size(), 3u);
    auto it = p.document.links.begin();
    EXPECT_FALSE(it->url.isValid());
    EXPECT_EQ(it->url.getText(), "http:x");
    EXPECT_EQ(it->url.getError(), "URL protocol was given but no host");
    EXPECT_EQ(it->kind, 0);
    ++it;
    EXPECT_FALSE(it->url.isValid());
    EXPECT_EQ(it->kind, 6);
    EXPECT_EQ(p.collection.documentCount(), 1);
    EXPECT_TRUE(p.collection.contains(URL("http://site.example/d/ok.html")));
}

TEST(WebScanParser, TraceTexts) {
    trace::reset();
    trace::setLevels("webscanp", "weblib", "el");
    trace::setLevels("mtoken", "weblib", "e");
    trace::setOutputs(trace::Stderr);
    testing::internal::CaptureStderr();
    Parsed p;
    // The same link is written in both cases because the trace shows a tag name as the page has
    // it: parseTag(a) and parseTag(A) are separate lines to look for.
    parseInto(p, "<a href=page.html><A HREF=page.html><img src=http:x>");
    std::string out = testing::internal::GetCapturedStderr();
    trace::reset();
    // Each line is searched for in the whole output, so the test does not fix the order of the
    // lines or what else is traced between them.
    for (const char* line : {
             "MarkupTokenizer::readMarkup() >>",
             "WebScanTagVisitor::parseTag(a) >>",
             "WebScanTagVisitor::parseTag(A) >>",
             "Found 0 link 'page.html' -> URL 'http://site.example/d/page.html'\n",
             "URL already appears in collection.\n",
             "Found 6 link 'http:x' NOT VALID (URL protocol was given but no host)\n",
         }) {
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    }
    // Silent when tracing is off.
    testing::internal::CaptureStderr();
    Parsed quiet;
    parseInto(quiet, "<a href=page.html>");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// A collection that records what the visitor offers, as the scanner's hook would.
class RecordingCollection : public RAMCacheWebDocumentCollection {
  public:
    // Notes the key of each document that the collection reports as added, in order. Calling the
    // base class is left out; this override just records.
    void documentAdded(const WebDocument& document) override { added.push_back(document.getKey()); }
    std::vector<std::string> added;
};

TEST(WebScanParser, OffersNewDocumentsThroughTheCollectionInterface) {
    RecordingCollection collection;
    WebScanParser parser;
    WebDocument doc(URL(docURL), 0);
    parseMarkupBuffer(parser, doc, collection,
                      "<frame src=a.html><a href=a.html><img src=b.gif><a href=a.html#x>");
    // Four links make two offers. The frame brings a.html first, and the two a tags later find its
    // record, since #x is not part of the key.
    EXPECT_EQ(collection.added, (std::vector<std::string>{"http://site.example/d/a.html",
                                                          "http://site.example/d/b.gif"}));
    EXPECT_EQ(doc.links.size(), 4u);
}

TEST(WebScanParser, ReusedForManyDocuments) {
    WebScanParser parser;
    RAMCacheWebDocumentCollection collection;
    WebDocument one(URL("http://site.example/one.html"), 0);
    WebDocument two(URL("http://site.example/two.html"), 1);
    parseMarkupBuffer(parser, one, collection, "<title>One</title><a href=two.html>");
    parseMarkupBuffer(parser, two, collection, "<title>Two</title><a href=three.html>");
    EXPECT_EQ(one.title, "One");
    EXPECT_EQ(two.title, "Two");
    // three.html gets depth 2 and /two.html from the page being parsed at that moment, which has
    // depth 1. Values left over from the first page would give depth 1 and /one.html.
    EXPECT_EQ(collection.getDocument(URL("http://site.example/three.html")).depth, 2);
    EXPECT_EQ(collection.getDocument(URL("http://site.example/three.html")).referrer, "/two.html");
}

// Queues what it is given, as the scanner's add hook does.
class QueueingCollection : public RAMCacheWebDocumentCollection {
  public:
    void documentAdded(const WebDocument& document) override {
        // The filter on the state keeps finished pages out of the queue. The crawl loop stores
        // each document again as Scanned or Failed, and those must not be visited a second time.
        if (document.state == WebDocument::Unscanned) queue.push_back(document.getKey());
    }
    std::vector<std::string> queue;
};

// The fixture site parsed page by page into a collection, without a crawl:
// each URL under http://site.example/ stands for the file of the same path.
TEST(WebScanParser, FixtureSiteEndToEnd) {
    const std::filesystem::path root =
        std::filesystem::path(ARBORMAP_SOURCE_DIR) / "tests" / "fixtures" / "markup";
    const std::string site = "http://site.example/";
    WebScanParser parser;
    QueueingCollection collection;
    // Adding the start page calls the hook above, which puts it into the queue; without this the
    // loop below would have nothing to do.
    collection.addDocument(WebDocument(URL(site + "index.html"), 0));

    // Parsing a page appends to the queue while it is being walked. An index compared with the
    // current size copes with that, where an iterator would become invalid as the vector grows.
    for (std::size_t next = 0; next < collection.queue.size(); ++next) {
        // Works on a copy of the record while the parse adds others to the collection. The copy
        // has to be stored again at the end of the turn, or its links, title and state would be
        // missing from the checks below.
        WebDocument doc = collection.getDocument(URL(collection.queue[next]));
        ASSERT_TRUE(doc.present);
        std::string path = doc.url.getPath();
        // The leading slash must go, because joining a path with an absolute one discards the left
        // side and would leave the fixture folder.
        std::filesystem::path file = root / path.substr(1);
        // Only http addresses ending in .html are read. Images, scripts, the folder sub/ and the
        // mail address count as Scanned unread, while an .html page without a file counts as
        // Failed.
        bool html = doc.url.getProtocol() == "http" && path.ends_with(".html");
        if (html && std::filesystem::is_regular_file(file)) {
            std::ifstream in(file, std::ios::binary);
            // The stream is opened in binary mode so that the number of bytes read agrees with the
            // file size passed as the length.
            parser.parse(doc, collection, in, static_cast<long>(std::filesystem::file_size(file)));
            doc.state = WebDocument::Scanned;
        } else {
            doc.state = html ? WebDocument::Failed : WebDocument::Scanned;
        }
        collection.addDocument(doc);
    }

    struct Expected {
        std::string path;
        int depth;
        std::string referrer;
    };
    // The queue is worked off in order, which makes the crawl breadth-first: a record keeps the
    // depth and referrer of the first page that named it. sub/page.html is linked from both
    // nav.html and content.html and belongs to nav.html, which comes first in the queue.
    const std::vector<Expected> documents = {
        {"index.html", 0, ""},
        {"nav.html", 1, "/index.html"},
        {"content.html", 1, "/index.html"},
        {"images/bg.gif", 2, "/nav.html"},
        {"images/map.gif", 2, "/nav.html"},
        {"sub/page.html", 2, "/nav.html"},
        {"sub/", 2, "/nav.html"},
        {"style.css", 2, "/content.html"},
        {"scripts/menu.js", 2, "/content.html"},
        {"images/table.gif", 2, "/content.html"},
        {"images/row.gif", 2, "/content.html"},
        {"images/head.gif", 2, "/content.html"},
        {"images/cell.gif", 2, "/content.html"},
        {"missing.html", 2, "/content.html"},
        {"sub/frame.html", 2, "/content.html"},
        {"images/photo.jpg", 3, "/sub/page.html"},
        {"images/photo-low.gif", 3, "/sub/page.html"},
        {"media/tune.mid", 3, "/sub/frame.html"},
    };
    // The one on top of the list is the mail address, which does not start with the site's prefix
    // and is checked separately.
    EXPECT_EQ(collection.documentCount(), static_cast<int>(documents.size()) + 1);
    for (const auto& e : documents) {
        WebDocument& d = collection.getDocument(URL(site + e.path));
        ASSERT_TRUE(d.present) << e.path;
        EXPECT_EQ(d.depth, e.depth) << e.path;
        EXPECT_EQ(d.referrer, e.referrer) << e.path;
    }
    WebDocument& mail = collection.getDocument(URL("mailto:webmaster@site.example"));
    ASSERT_TRUE(mail.present);
    EXPECT_EQ(mail.depth, 2);
    // Neither of these two may turn up as a link while the pages are read.
    EXPECT_FALSE(collection.contains(URL(site + "hidden.html")));
    EXPECT_FALSE(collection.contains(URL(site + "commented.html")));
    EXPECT_EQ(collection.getDocument(URL(site + "missing.html")).state, WebDocument::Failed);

    // A link keeps its fragment, so content.html lists sub/page.html#top and sub/page.html as two
    // entries, whereas the document list above has one record for both.
    const std::map<std::string, Links> links = {
        {"index.html",
         // The noframes content is text.
         {{site + "nav.html", 3}, {site + "content.html", 3}}},
        {"nav.html",
         {{site + "images/bg.gif", 1},
          {site + "images/map.gif", 6},
          {site + "nav.html#navmap", 6},
          {site + "content.html", 4},
          {site + "sub/page.html", 4},
          {"mailto:webmaster@site.example", 4},
          {site + "sub/", 0}}},
        {"content.html",
         {{site + "style.css", 2},
          {site + "scripts/menu.js", 14},
          {site + "images/table.gif", 16},
          {site + "images/row.gif", 19},
          {site + "images/head.gif", 18},
          {site + "images/cell.gif", 17},
          {site + "sub/page.html#top", 0},
          {site + "missing.html", 0},
          {site + "sub/frame.html", 10},
          {site + "sub/page.html", 0}}},
        {"sub/page.html",
         {{site + "images/photo.jpg", 6},
          {site + "images/photo-low.gif", 6},
          {site + "index.html", 0},
          {site + "content.html", 0}}},
        // The noembed content is text.
        {"sub/frame.html", {{site + "media/tune.mid", 9}}},
    };
    for (const auto& [path, expected] : links) {
        EXPECT_EQ(linksOf(collection.getDocument(URL(site + path))), expected) << path;
    }

    // A title keeps the line break and the space inside it, as the one of content.html shows.
    const std::map<std::string, std::string> titles = {
        {"index.html", "Fixture home"},
        {"nav.html", "Navigation"},
        {"content.html", "Contents\n of the site"},
        {"sub/page.html", "Sub page"},
        {"sub/frame.html", "Inner frame"},
    };
    for (const auto& [path, title] : titles)
        EXPECT_EQ(collection.getDocument(URL(site + path)).title, title) << path;

    WebDocument& page = collection.getDocument(URL(site + "sub/page.html"));
    // The page lies in sub/ but names the site's root as its base, so its relative links are read
    // from the root and not from its own folder.
    EXPECT_EQ(page.baseURL.getString(), site);
    ASSERT_EQ(page.meta.size(), 1u);
    EXPECT_EQ(page.meta.begin()->first, "description");
    EXPECT_EQ(page.meta.begin()->second, "A page in a folder");
}

}  // namespace

namespace {

// Like the pairs of linksOf, but also with the tag and the attribute that a link came from, which
// the kind alone does not tell: src and poster of a video share kind 25.
struct Found {
    std::string url;  // getString, or "invalid:" and the text
    int kind;
    std::string tag;
    std::string attribute;
    bool operator==(const Found&) const = default;
};

// Lets the test framework print a failed comparison as readable text instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Found& f) {
    return out << "{" << f.url << " k" << f.kind << " " << f.tag << "/" << f.attribute << "}";
}

std::vector<Found> foundIn(const WebDocument& d) {
    std::vector<Found> out;
    // The tag and the attribute are pointers that may be null, and building a std::string from
    // null is undefined, so null becomes an empty string.
    for (const WebLink& l : d.links)
        out.push_back({l.url.isValid() ? l.url.getString() : "invalid:" + l.url.getText(), l.kind,
                       l.tag ? l.tag : "", l.attribute ? l.attribute : ""});
    return out;
}

// Ends in /d/, the folder of docURL, unlike the local constant of the same name in the fixture
// test, which is the site's root.
const std::string site = "http://site.example/d/";

TEST(WebScanParser, LinksBrowsersFetch) {
    struct Case {
        std::string html;
        std::vector<Found> links;
    };
    // Each srcset candidate is a link of its own under the attribute srcset. The codebase of an
    // object is a link but not a base: data=d.svg still resolves to /d/d.svg. A link tag is passed
    // over when its rel holds nothing but preconnect and dns-prefetch, in any case; one further
    // word such as stylesheet makes it count.
    const std::vector<Case> cases = {
        {"<img src=a.png srcset=\"a1.png 1x, a2.png 2x\">",
         {{site + "a.png", 6, "img", "src"},
          {site + "a1.png", 6, "img", "srcset"},
          {site + "a2.png", 6, "img", "srcset"}}},
        {"<picture><source srcset=\"w.webp 100w,w2.webp 200w\" type=image/webp>"
         "<source src=s.mp4></picture>",
         {{site + "w.webp", 24, "source", "srcset"},
          {site + "w2.webp", 24, "source", "srcset"},
          {site + "s.mp4", 24, "source", "src"}}},
        {"<video src=v.mp4 poster=p.jpg><track src=t.vtt kind=captions></video>",
         {{site + "v.mp4", 25, "video", "src"},
          {site + "p.jpg", 25, "video", "poster"},
          {site + "t.vtt", 27, "track", "src"}}},
        {"<VIDEO POSTER=/p.jpg>", {{"http://site.example/p.jpg", 25, "video", "poster"}}},
        {"<audio src=a.ogg controls>", {{site + "a.ogg", 26, "audio", "src"}}},
        {"<object data=movie.swf type=x>", {{site + "movie.swf", 22, "object", "data"}}},
        {"<object codebase=c/ data=d.svg>",
         {{site + "c/", 22, "object", "codebase"}, {site + "d.svg", 22, "object", "data"}}},
        {"<blockquote cite=src.html>x</blockquote><q cite=\"/q.html\">y</q>",
         {{site + "src.html", 28, "blockquote", "cite"},
          {"http://site.example/q.html", 29, "q", "cite"}}},
        {"<meta http-equiv=refresh content=\"0; url=next.html\">",
         {{site + "next.html", refreshKind, "meta", "content"}}},
        // Origins named early are no documents.
        {"<link rel=preconnect href=https://cdn.example><link rel=DNS-Prefetch href=//x.example>"
         "<link rel=\"preconnect dns-prefetch\" href=//y.example>",
         {}},
        {"<link rel=\"preconnect stylesheet\" href=s.css><link rel=preload href=f.woff2>",
         {{site + "s.css", 2, "link", "href"}, {site + "f.woff2", 2, "link", "href"}}},
        // Names that only begin like the new ones.
        {"<var src=x><quote cite=y><sourcex src=z>", {}},
    };
    for (const Case& c : cases) {
        Parsed p;
        parseInto(p, c.html);
        EXPECT_EQ(foundIn(p.document), c.links) << c.html;
    }
}

TEST(WebScanParser, SrcsetCandidatesAsBrowsersKeepThem) {
    struct Case {
        std::string srcset;
        std::vector<std::string> urls;
    };
    // A descriptor needs a width above zero or a density that is not negative, and 3e0x is a valid
    // density. A height such as 10h counts only beside a width, and 1.x lacks digits after the
    // point. Commas inside parentheses do not split: in "a.png foo(1, 2), b.png" the candidate
    // a.png reaches to the closing parenthesis, otherwise "2)" would be taken for a URL.
    const std::vector<Case> cases = {
        {"a.png", {"a.png"}},
        {"a.png 1x,b.png 2x", {"a.png", "b.png"}},
        {"  a.png  1.5x ,  b.png 3e0x  ", {"a.png", "b.png"}},
        {"a.png 100w, b.png 200w 100h", {"a.png", "b.png"}},
        // A comma at the URL's end ends the candidate; commas inside a URL stay.
        {"a.png, b.png", {"a.png", "b.png"}},
        {"a.png,b.png", {"a.png,b.png"}},
        {"data:image/png;base64,AAAA 1x", {"data:image/png;base64,AAAA"}},
        {"a,b.png 2x", {"a,b.png"}},
        {",,, a.png,,, ,", {"a.png"}},
        // Bad descriptors drop their candidate only.
        {"a.png 2x 3x, b.png 1x", {"b.png"}},
        {"a.png 100w 2x, b.png", {"b.png"}},
        {"a.png 0w, b.png -1x, c.png 1.x, d.png 10h, e.png 1y", {}},
        {"a.png (1x), b.png", {"b.png"}},
        {"a.png foo(1, 2), b.png", {"b.png"}},
        {"", {}},
        {"   ", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> urls;
        forEachSrcsetURL(c.srcset, [&](std::string_view url) { urls.emplace_back(url); });
        EXPECT_EQ(urls, c.urls) << c.srcset;
    }
}

TEST(WebScanParser, RefreshURLAsBrowsersReadIt) {
    struct Case {
        std::string content;
        std::string url;  // empty: no link
    };
    // The content begins with a time, then a separator, then the address with or without "url=". A
    // quoted address ends at its quote and what follows is ignored; without a closing quote it
    // runs to the end. If "url" is not followed by "=", it belongs to the address, hence "url
    // next.html". In "0x url=a.html" the x directly after the digit makes the whole value void.
    const std::vector<Case> cases = {
        {"0; url=next.html", "next.html"},
        {"0;URL=next.html", "next.html"},
        {"5 , url = 'q.html' trailing", "q.html"},
        {"0; url=\"d.html\"", "d.html"},
        {"0; url=\"open.html", "open.html"},
        {"3;next.html", "next.html"},
        {"0.5; u.html", "u.html"},
        {"0; urx.html", "urx.html"},
        {"0; url next.html", "url next.html"},
        {".5;url=x.html", "x.html"},
        // The page itself, or no refresh at all.
        {"5", ""},
        {"5;", ""},
        {"  ", ""},
        {"x; url=a.html", ""},
        {"0x url=a.html", ""},
    };
    for (const Case& c : cases) {
        std::string_view url;
        const bool found = refreshURLOf(c.content, url);
        // The view is read only after a true result and points into c.content, which is still
        // alive here.
        EXPECT_EQ(found ? std::string(url) : std::string(), c.url) << c.content;
    }
    Parsed p;
    // The value of http-equiv matches in any case. The second tag has a time but no address, and
    // the third has an address but no http-equiv, so the first alone gives a link.
    parseInto(p,
              "<meta http-equiv=REFRESH content='1;url=/top.html'><meta http-equiv=refresh "
              "content=5><meta content=\"0;url=no.html\">");
    EXPECT_EQ(
        foundIn(p.document),
        (std::vector<Found>{{"http://site.example/top.html", refreshKind, "meta", "content"}}));
    EXPECT_TRUE(p.collection.contains(URL("http://site.example/top.html")));
}

TEST(WebScanParser, EncodingLabelsAndContentTypes) {
    // The labels ISO-8859-1, latin1 and us-ascii all mean Windows-1252 here, as they do in
    // browsers.
    EXPECT_EQ(encodingOfContentType("text/html; charset=ISO-8859-1"), TextEncoding::Windows1252);
    EXPECT_EQ(encodingOfContentType("text/html;charset=\"windows-1252\""),
              TextEncoding::Windows1252);
    EXPECT_EQ(encodingOfContentType("text/html; charset=latin1 "), TextEncoding::Windows1252);
    EXPECT_EQ(encodingOfContentType("text/html; charset=us-ascii"), TextEncoding::Windows1252);
    EXPECT_EQ(encodingOfContentType("text/html; charset=utf-8"), TextEncoding::Utf8);
    // Other stands for a charset that was named but has no reading of its own here, Unknown for
    // none named at all. The difference matters below, where a meta tag may settle a page that is
    // Unknown.
    EXPECT_EQ(encodingOfContentType("text/html; charset=Shift_JIS"), TextEncoding::Other);
    EXPECT_EQ(encodingOfContentType("text/html"), TextEncoding::Unknown);
    EXPECT_EQ(encodingOfContentType(""), TextEncoding::Unknown);
    EXPECT_EQ(encodingOfContentType("text/html; charset="), TextEncoding::Unknown);
    // The second argument decides how UTF-16 is taken. With true it counts as UTF-8, which is what
    // the HTML standard asks for when a meta tag says so: a tag that could be read byte by byte
    // cannot be UTF-16.
    EXPECT_EQ(encodingOfLabel("utf-16", true), TextEncoding::Utf8);
    EXPECT_EQ(encodingOfLabel("utf-16", false), TextEncoding::Other);
    EXPECT_EQ(charsetOfContent("text/html; charset = 'x-cp1252'"), "x-cp1252");
    // In "charsetx" the word is not followed by "=", so the search goes on to the next one. An
    // unquoted value ends at the semicolon.
    EXPECT_EQ(charsetOfContent("charsetx; charset=l1;q"), "l1");
    std::string out;
    // ASCII passes through unchanged. E9 becomes C3 A9, and 80 and 9F become the euro sign and a
    // capital Y with diaeresis. 81 has no character in Windows-1252 and turns into the control
    // character of the same number, C2 81.
    appendWindows1252AsUtf8(out, "caf\xE9 \x80\x9F\x81 a");
    EXPECT_EQ(out, "caf\xC3\xA9 \xE2\x82\xAC\xC5\xB8\xC2\x81 a");
}

// The bytes of a URL value are read in the page's encoding before the URL is
// parsed; character references stay what they name.
TEST(WebScanParser, ValuesReadInThePageEncoding) {
    struct Case {
        TextEncoding header;  // as the crawl reads it from the answer
        std::string html;
        std::vector<std::string> urls;
    };
    // What the URL parse makes of the value's UTF-8 (or of its bytes as given).
    auto resolved = [](std::string_view value) { return URL(URL(docURL), value).getString(); };
    const std::string utf8 = resolved("caf\xC3\xA9.html");
    const std::string bytes = resolved("caf\xE9.html");
    // A numeric reference is decoded to UTF-8 at once, and those bytes must not be converted
    // again: C3 A9 read as Windows-1252 would give two characters instead of one. This has to hold
    // too when the meta tag that names the encoding comes after the link.
    const std::vector<Case> cases = {
        {TextEncoding::Windows1252, "<a href=caf\xE9.html>", {utf8}},
        {TextEncoding::Windows1252, "<a href=\"caf&#233;.html\">", {utf8}},
        {TextEncoding::Utf8, "<a href=caf\xC3\xA9.html>", {utf8}},
        {TextEncoding::Unknown, "<a href=caf\xE9.html>", {bytes}},
        {TextEncoding::Other, "<a href=caf\xE9.html>", {bytes}},
        // A meta tag names it when the answer did not, for links before it too.
        {TextEncoding::Unknown, "<meta charset=iso-8859-1><a href=caf\xE9.html>", {utf8}},
        {TextEncoding::Unknown, "<a href=caf\xE9.html><meta charset=windows-1252>", {utf8}},
        {TextEncoding::Unknown, "<a href=\"caf&#233;.html\"><meta charset=windows-1252>", {utf8}},
        {TextEncoding::Unknown,
         "<meta http-equiv=Content-Type content=\"text/html; charset=ISO-8859-1\">"
         "<img srcset=\"caf\xE9.html 1x\">",
         {utf8}},
        // The answer's charset wins; the first meta that names one wins.
        {TextEncoding::Utf8, "<meta charset=iso-8859-1><a href=caf\xC3\xA9.html>", {utf8}},
        {TextEncoding::Unknown,
         "<meta charset=utf-8><meta charset=latin1><a href=caf\xE9.html>",
         {bytes}},
    };
    for (const Case& c : cases) {
        Parsed p;
        WebScanParser parser;
        p.document = WebDocument(URL(docURL), 2, "/referrer.html");
        // Set after the document is assigned, since the assignment replaces the whole record.
        // parseInto builds its own document and leaves no room for this step.
        p.document.encoding = c.header;
        parseMarkupBuffer(parser, p.document, p.collection, c.html);
        std::vector<std::string> urls;
        for (const WebLink& l : p.document.links) urls.push_back(l.url.getString());
        EXPECT_EQ(urls, c.urls) << c.html;
        for (const std::string& url : c.urls) EXPECT_TRUE(p.collection.contains(URL(url))) << url;
    }
}

// A quotation's source is checked, not followed: its record is marked so,
// unless a followed link names it too.
TEST(WebScanParser, CitedDocumentsAreCheckedOnly) {
    Parsed p;
    WebDocument known(URL(site + "old.html"), 1, "/r.html");
    // A record that was marked on an earlier page. The q tag leaves the mark as it is, and the a
    // tag after it must clear it even though the record is not new.
    known.checkOnly = true;
    p.collection.addDocument(known);
    parseInto(p,
              "<q cite=a.html><blockquote cite=b.html><a href=b.html><q cite=old.html>"
              "<a href=old.html><img src=c.html>");
    // a.html is named by a quotation only and stays marked. b.html loses its mark when the a tag
    // follows, and c.html never had one, because an image is not a quotation.
    EXPECT_TRUE(p.collection.getDocument(URL(site + "a.html")).checkOnly);
    EXPECT_FALSE(p.collection.getDocument(URL(site + "b.html")).checkOnly);
    EXPECT_FALSE(p.collection.getDocument(URL(site + "old.html")).checkOnly);
    EXPECT_FALSE(p.collection.getDocument(URL(site + "c.html")).checkOnly);
    // 28 and 29 are the kinds that blockquote and q get in the table of links above; 0 is the a
    // tag and 6 the img tag.
    EXPECT_TRUE(isCheckOnlyKind(28));
    EXPECT_TRUE(isCheckOnlyKind(29));
    EXPECT_FALSE(isCheckOnlyKind(0));
    EXPECT_FALSE(isCheckOnlyKind(6));
}

// The CSS a page holds, as the tokenizer hands it to the visitor.
TEST(WebScanTagVisitor, StyleTextGivesCssLinks) {
    struct Case {
        std::string css;
        bool inlineStyle;
        std::vector<Found> links;
        std::vector<int> lines;
    };
    const std::vector<Case> cases = {
        {"body { background: url(bg.png) }\n@font-face { src: url('f.woff2') }",
         false,
         {{site + "bg.png", styleElementKind, "style", "url"},
          {site + "f.woff2", styleElementKind, "style", "url"}},
         {7, 8}},
        {"@import 'base.css';\n@import url(\"print.css\") print;\np{}",
         false,
         {{site + "base.css", styleElementKind, "style", "@import"},
          {site + "print.css", styleElementKind, "style", "@import"}},
         {7, 8}},
        {"background-image: url(/i/x.gif); color: red",
         true,
         {{"http://site.example/i/x.gif", styleAttributeKind, "*", "style"}},
         {7}},
        {"color: red", true, {}, {}},
        // No rules in an attribute: no @import.
        {"@import 'x.css'; background: url(y.png)",
         true,
         {{site + "y.png", styleAttributeKind, "*", "style"}},
         {7}},
    };
    for (const Case& c : cases) {
        RAMCacheWebDocumentCollection collection;
        WebDocument document(URL(docURL), 2, "/referrer.html");
        CollectionSink sink(collection);
        {
            WebScanTagVisitor visitor(document, sink);
            // Called directly with the text, whether it comes from an attribute, and the line
            // where it begins, in place of a tokenizer that would supply them.
            visitor.styleText(c.css, c.inlineStyle, 7);
            // Ends the page as a full parse would. Until then a base tag could still change what
            // the links resolve to, so links and records are looked at afterwards.
            visitor.endPage();
        }
        EXPECT_EQ(foundIn(document), c.links) << c.css;
        std::vector<int> lines;
        for (const WebLink& l : document.links) lines.push_back(l.line);
        EXPECT_EQ(lines, c.lines) << c.css;
        for (const Found& f : c.links) {
            const WebDocument& record = collection.getDocument(URL(f.url));
            EXPECT_TRUE(record.present) << f.url;
            EXPECT_EQ(record.depth, 3) << f.url;
        }
    }
    // A late base applies to them too; a Windows-1252 page's bytes are read as such.
    RAMCacheWebDocumentCollection collection;
    WebDocument document(URL(docURL), 2, "/referrer.html");
    document.encoding = TextEncoding::Windows1252;
    CollectionSink sink(collection);
    {
        WebScanTagVisitor visitor(document, sink);
        visitor.styleText("p { background: url(caf\xE9.png) }", false, 1);
        // The text after the tag name, starting with its space. It is an array because parsing
        // attributes needs writable memory.
        char base[] = " href=/";
        visitor.parseTag("base", base, 2);
        visitor.endPage();
    }
    ASSERT_EQ(document.links.size(), 1u);
    // The link was seen before the base, yet it resolves to the site's root and not to /d/. Its
    // byte E9 has become C3 A9 before the URL was parsed, as for a link in a tag.
    EXPECT_EQ(document.links[0].url.getString(),
              URL(URL("http://site.example/"), "caf\xC3\xA9.png").getString());
}

}  // namespace
