/*
 * Feeds small pieces of markup to the attribute parser and to WebScanParser and compares what
 * comes out with expected tables. The attribute tests read the results through free functions that
 * take no buffer, so each look-up concerns the tag text parsed last. The parser tests pass a
 * document and a collection to the parser: links, title, meta pairs and base land in the document,
 * while newly found targets land in the collection as records one level deeper. The last test
 * feeds those records back in as pages until none is left, which gives a small crawl over files on
 * disk. Trace settings are shared by the whole program, so tests that change them reset them
 * again.
 */
#include "web/webscanp.h"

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
#include "web/url.h"
#include "web/webdoc.h"
#include "web/webdoccoll.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Takes the text by value and parses a writable copy ended by a zero byte. The names and values
// are copied into strings before that buffer goes out of scope, since the table's pointers may
// lead into it. The returned count is checked against the entries walked, so each caller tests
// both.
Pairs parseAttributes(std::string text) {
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back(0);
    std::size_t n = parseTagAttributes(buffer.data());
    Pairs pairs;
    // A null name ends the table. An empty name does not: "=orphan" yields an entry whose name is
    // "", and the walk goes on past it.
    for (const TagAttribute* a = tagAttributes(); a->name; ++a)
        pairs.emplace_back(a->name, a->value);
    EXPECT_EQ(pairs.size(), n) << text;
    return pairs;
}

// Names come back in the case they were written in; folding case is left to the look-up.
TEST(TagAttributes, ParsesNamesAndValues) {
    struct Case {
        const char* text;
        Pairs pairs;
    };
    // Unquoted values run to the next white space, so "a/b.gif/" keeps its last slash. After a
    // closing quote no space is needed: a="1"b='2' gives two pairs. Hyphens, dots and digits
    // belong to a name, but a colon ends it, so "a:b=c" gives a with an empty value and then b
    // with "c". An unclosed quote lets the value run to the end of the text.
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

// Offers a0 to a1099. The last pair kept is a1022, so the first 1023 are stored and the remaining
// 77 are dropped without disturbing them. The null name that ends the table has to fit after the
// 1023rd entry.
TEST(TagAttributes, TableHoldsAtMost1023) {
    std::string text;
    for (int i = 0; i < 1100; ++i) text += "a" + std::to_string(i) + "=" + std::to_string(i) + " ";
    Pairs pairs = parseAttributes(text);
    ASSERT_EQ(pairs.size(), 1023u);
    EXPECT_EQ(pairs.back(), (std::pair<std::string, std::string>{"a1022", "1022"}));
}

// Three spellings of src stand in one tag. Whatever case is asked for, the answer is "one", the
// value written first.
TEST(TagAttributes, LookupIgnoresCaseAndFirstWins) {
    // An array rather than a pointer to a literal, because the parser takes writable text. It must
    // outlive the look-ups, which return pointers into it.
    char text[] = "SRC=one Src=two src=three HREF='h'";
    parseTagAttributes(text);
    ASSERT_NE(findAttribute("src"), nullptr);
    EXPECT_STREQ(findAttribute("src"), "one");
    EXPECT_STREQ(findAttribute("Src"), "one");
    EXPECT_STREQ(findAttribute("href"), "h");
    EXPECT_EQ(findAttribute("alt"), nullptr);
    // Values point into the tag text.
    EXPECT_GE(findAttribute("href"), text);
    // sizeof counts the closing zero too, so this bound is one past the end of the array. With the
    // check before it, the pointer must lie inside the tag text and not in a copy.
    EXPECT_LT(findAttribute("href"), text + sizeof text);
}

// References are decoded in the value that findAttribute returns. A reference such as &amp;
// without its semicolon is decoded at the end of the value, while &copy before "=" or a letter is
// left alone so that query strings survive.
TEST(TagAttributes, LookupDecodesCharacterReferences) {
    struct Case {
        const char* written;
        const char* decoded;
    };
    // The literal with \xA0 is split in two because a hex escape takes in as many hex digits as
    // follow, and the "b" after it would be read as one. The expected bytes are UTF-8: &#233;
    // becomes C3 A9 and &#128512; takes four bytes.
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
        // The value is put in double quotes, so one with spaces or nothing in it still reaches the
        // look-up. A decoded &quot; must not end the value early, which holds only if the closing
        // quote is found before decoding.
        std::string text = std::string("v=\"") + c.written + "\"";
        std::vector<char> buffer(text.begin(), text.end());
        buffer.push_back(0);
        parseTagAttributes(buffer.data());
        ASSERT_NE(findAttribute("v"), nullptr) << c.written;
        // The case "&&amp;amp;" shows why decoding must happen once: the first pass gives
        // "&&amp;", and a second would wrongly shorten that to "&&".
        EXPECT_STREQ(findAttribute("v"), c.decoded) << c.written;
        // A second look-up does not decode again.
        EXPECT_STREQ(findAttribute("V"), c.decoded) << c.written;
    }
}

// The dictionary must map each tag to its row number in tagTable() and find it in capitals as
// well. A new row changes the count here, and possibly the set of first letters below.
TEST(WebScanParser, DictionaryAndInitialFilter) {
    WebScanParser parser;
    EXPECT_EQ(parser.dictionary().size(), 25u);
    for (std::size_t i = 0; i < tagTable().size(); ++i) {
        std::string tag = tagTable()[i].tag;
        auto it = parser.dictionary().find(tag);
        ASSERT_NE(it, parser.dictionary().end()) << tag;
        EXPECT_EQ(it->second, static_cast<int>(i)) << tag;
        std::string upper = tag;
        // std::toupper is undefined for negative values other than EOF, and a plain char may be
        // negative, hence the cast.
        for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_NE(parser.dictionary().find(upper), parser.dictionary().end()) << upper;
    }
    std::string set;
    // Collects the bytes that the filter lets through, in rising order, so capitals come before
    // small letters. They must be just the first letters of the table's tags in both cases; a
    // letter left out would make its tags invisible to the scan.
    for (int b = 0; b < 256; ++b)
        if (parser.initialFilter()[b]) set += static_cast<char>(b);
    EXPECT_EQ(set, "ABEFHILMOSTUabefhilmostu");
}

// Holds the two things a parse writes to. Most tests make a new one, so that links and records of
// an earlier case cannot satisfy or spoil the next.
struct Parsed {
    WebDocument document;
    RAMCacheWebDocumentCollection collection;
};

// Relative links resolve against /d/, and "/d/x.html" is the referrer that new records are
// expected to carry.
const char* const docURL = "http://site.example/d/x.html";

// Parses html as the document docURL at depth 2.
void parseInto(Parsed& p, const std::string& html) {
    WebScanParser parser;
    // The document is replaced, but the collection is left as it is, so a test can put records
    // there before the parse. Depth 2 means that targets are expected at depth 3.
    p.document = WebDocument(URL(docURL), 2, "/referrer.html");
    parseMarkupBuffer(parser, p.document, p.collection, html);
}

using Links = std::vector<std::pair<std::string, int>>;

// Flattens the links, in stored order, to text and kind. An invalid URL is shown by its raw text
// behind "invalid:", so it can't be mistaken for a valid one in a comparison.
Links linksOf(const WebDocument& d) {
    Links links;
    for (const WebLink& l : d.links)
        links.emplace_back(l.url.isValid() ? l.url.getString() : "invalid:" + l.url.getText(),
                           l.kind);
    return links;
}

// Covers each link attribute by tag and then the records that the links lead to. The numbers in
// the expected lists are the kinds stored with the links.
TEST(WebScanParser, LinksOfEveryRow) {
    const std::string s = "http://site.example/d/";
    struct Case {
        std::string html;
        Links links;
    };
    // Links of one tag follow a fixed attribute order, not the order in the markup. The img case
    // writes usemap, dynsrc, lowsrc, x-altsrc, src and expects the reverse; the two cases of href
    // with bulletin-image expect the same result either way round.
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
        {"<a href=\"x&copy;&amp\">", {{s + "x\xC2\xA9&", 0}}},
        // Absolute, rooted and climbing values resolve against the document.
        {"<a href=/top.html><a href=../up.html><a href=http://other.example/o.html>",
         {{"http://site.example/top.html", 0},
          {"http://site.example/up.html", 0},
          {"http://other.example/o.html", 0}}},
        // Quoted values keep white space; the tokenizer ends the tag at ">".
        {"<a href=\"my page.html\">", {{s + "my%20page.html", 0}}},
        {"<a href=\"x>y.html\">", {{s + "x>y.html", 0}}},  // a quoted value may hold ">"
    };
    for (const auto& c : cases) {
        Parsed p;
        parseInto(p, c.html);
        EXPECT_EQ(linksOf(p.document), c.links) << c.html;
        // Every valid new link became a document one level deeper, referred
        // to by the path of this document.
        std::set<std::string> offered;
        // Looks up each expected link by its text. The kind plays no part in the records, and the
        // cast to void keeps compilers from warning about an unused name.
        for (const auto& [text, kind] : c.links) {
            (void)kind;
            WebDocument& d = p.collection.getDocument(URL(text));
            ASSERT_TRUE(d.present) << text;
            EXPECT_EQ(d.depth, 3) << text;
            EXPECT_EQ(d.referrer, "/d/x.html") << text;
            EXPECT_EQ(d.state, WebDocument::Unscanned) << text;
            offered.insert(d.getKey());
        }
        // The keys were gathered in a set, so links that share a record count once. Equality also
        // rules out surplus records: cases that expect no links, such as title, meta and base,
        // must leave the collection empty.
        EXPECT_EQ(p.collection.documentCount(), static_cast<int>(offered.size())) << c.html;
    }
}

TEST(WebScanParser, BaseTag) {
    {
        Parsed p;
        // A base works from its place in the page onwards. The link before it keeps the document's
        // folder, the one after it moves to the other host, and the count of 2 shows that the base
        // address itself is not offered as a document.
        parseInto(p, "<a href=one.html><BASE HREF=\"http://other.example/b/\"><a href=two.html>");
        EXPECT_EQ(linksOf(p.document), (Links{{"http://site.example/d/one.html", 0},
                                              {"http://other.example/b/two.html", 0}}));
        EXPECT_TRUE(p.document.baseURL.isValid());
        EXPECT_EQ(p.document.baseURL.getString(), "http://other.example/b/");
        EXPECT_EQ(p.collection.documentCount(), 2);
    }
    {
        // A relative base cannot be parsed on its own: links keep the document's URL.
        Parsed p;
        parseInto(p, "<base href=sub/><a href=two.html>");
        EXPECT_FALSE(p.document.baseURL.isValid());
        EXPECT_EQ(linksOf(p.document), (Links{{"http://site.example/d/two.html", 0}}));
    }
    {
        Parsed p;
        // A base tag with a target but no href must leave the document without a base.
        parseInto(p, "<base target=_top><a href=two.html>");
        EXPECT_FALSE(p.document.baseURL.isValid());
        EXPECT_EQ(p.document.baseURL.getText(), "");
    }
}

TEST(WebScanParser, MetaTag) {
    Parsed p;
    // Of the six tags three give a pair. One without a name, without content, or with http-equiv
    // in place of a name gives none. "Author" and "author" stay separate, as names keep their
    // written case, and "&amp;" in the content is decoded.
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

// A page that repeats a link keeps it once, where it was first seen; the same
// text against another base, or in another kind of tag, is another link.
TEST(WebScanParser, RepeatedLinksAreStoredOnce) {
    Parsed p;
    // The first four tags give four different links: the same URL in two kinds of tag, the URL
    // with a fragment, and an invalid one. The thousand rounds that follow must add nothing,
    // including for the invalid text.
    std::string html = "<a href=x.html><img src=x.html><a href=x.html#r><a href=http:x>";
    for (int i = 0; i < 1000; ++i) html += "<a href=x.html><A HREF=\"x.html\"><a href=http:x>";
    html += "<base href=http://other.example/><a href=x.html><a href=y.html><a href=x.html>";
    parseInto(p, html);
    EXPECT_EQ(linksOf(p.document), (Links{{"http://site.example/d/x.html", 0},
                                          {"http://site.example/d/x.html", 6},
                                          {"http://site.example/d/x.html#r", 0},
                                          {"invalid:http:x", 0},
                                          {"http://other.example/x.html", 0},
                                          {"http://other.example/y.html", 0}}));
    // Six links but three records: the fragment and the img share the record of the first x.html,
    // the invalid link has none, and the two under the new base have one each.
    EXPECT_EQ(p.collection.documentCount(), 3);

    // Read again into the same record (its base still set): what it holds
    // already counts.
    WebScanParser parser;
    // This parser has not seen the earlier page, so it can know y.html as a repeat only from the
    // links already in the document. Only z.html is added, which makes seven.
    parseMarkupBuffer(parser, p.document, p.collection, "<a href=y.html><a href=z.html>");
    EXPECT_EQ(p.document.links.size(), 7u);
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
        // The rooted form resolves to the same URL as the relative one in the first loop, so
        // repeats have to be found by the resolved link and not by the text in the tag.
        html += "<a href=\"/d/p" + std::to_string(i) + ".html\">";
        // i % 7 runs through p0 to p6 again and again. Their kind differs from that of the earlier
        // links, so seven more links are expected, in the order of their first use.
        html += "<img src=p" + std::to_string(i % 7) + ".html>";
    }
    for (int i = 0; i < 7; ++i)
        expected.emplace_back("http://site.example/d/p" + std::to_string(i) + ".html", 6);
    Parsed p;
    parseInto(p, html);
    EXPECT_EQ(linksOf(p.document), expected);
    // The img links point at URLs that already have records, so the count stays at 300 although
    // there are 307 links.
    EXPECT_EQ(p.collection.documentCount(), 300);
}

// One parser reads page after page, as the crawler's does: each page's links
// and new records are those a parser of its own gives.
TEST(WebScanParser, OneParserForManyPagesGivesWhatFreshOnesGive) {
    // No two pages link to the same target. If they did, the shared collection would hold the
    // depth and referrer of the first finder, and the comparison with a fresh collection would
    // fail.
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
    // presence, so that a difference in any of them shows up when lines are compared.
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
        // Each page gets a depth of its own, so a depth left over from the page before would show
        // in the new records.
        WebDocument one(URL(pages[i].first), static_cast<int32_t>(i + 1), "/r.html");
        parseMarkupBuffer(shared, one, sharedRecords, pages[i].second);

        WebScanParser fresh;
        RAMCacheWebDocumentCollection freshRecords;
        WebDocument other(URL(pages[i].first), static_cast<int32_t>(i + 1), "/r.html");
        parseMarkupBuffer(fresh, other, freshRecords, pages[i].second);

        EXPECT_EQ(linksOf(one), linksOf(other)) << pages[i].first;
        // linksOf leaves out the link text, so it is compared apart. This is where text left open
        // on one page would turn up on the next.
        std::vector<std::string> texts, freshTexts;
        for (const WebLink& l : one.links) texts.push_back(l.text.str());
        for (const WebLink& l : other.links) freshTexts.push_back(l.text.str());
        EXPECT_EQ(texts, freshTexts);
        EXPECT_EQ(one.title, other.title);
        // What this page added to the shared records is what it adds alone.
        const std::vector<std::string> all = records(sharedRecords);
        // Searches instead of comparing whole lists, because the shared collection also holds what
        // earlier pages added.
        for (const std::string& record : records(freshRecords))
            EXPECT_NE(std::find(all.begin(), all.end(), record), all.end()) << record;
    }
    // The pages add 3, 2, 2, 1, 1 and 1 records. The pages themselves are not in the collection,
    // since they were passed to the parser directly.
    EXPECT_EQ(sharedRecords.documentCount(), 10);
}

// Meta pairs stop at 64 KiB a document; the rest is dropped with a trace line.
TEST(WebScanParser, MetaDataIsBounded) {
    const std::string content(1000, 'c');
    std::string html;
    // Each pair counts 1 byte of name and 1000 of content. 65 pairs make 65065 bytes, within the
    // limit of 65536; a 66th would make 66066 and is dropped.
    for (int i = 0; i < 100; ++i) html += "<meta name=n content=" + content + ">";
    trace::reset();
    trace::setLevels("webscanp", "weblib", "l");
    trace::setOutputs(trace::Stderr);
    testing::internal::CaptureStderr();
    Parsed p;
    // After the 65 pairs 471 bytes are left, so the 5 bytes of "last" and "x" still fit. The limit
    // is thus tested pair by pair, and a dropped pair doesn't shut out a smaller one later. The
    // link shows that the rest of the page is still read.
    parseInto(p, html + "<meta name=last content=x><a href=after.html>");
    std::string out = testing::internal::GetCapturedStderr();
    // Puts the trace settings back before the checks, so that later tests start without output.
    trace::reset();
    EXPECT_EQ(p.document.meta.size(), 66u);  // 65 of 1001 bytes, then the small one
    EXPECT_EQ(p.document.meta->count("last"), 1u);
    EXPECT_EQ(p.document.links.size(), 1u);
    const std::string line =
        "Meta data of http://site.example/d/x.html in excess of 64 k - not keeping the rest\n";
    EXPECT_NE(out.find(line), std::string::npos) << out;
    // First and last occurrence are the same, so the line is written once although 35 pairs were
    // dropped.
    EXPECT_EQ(out.find(line), out.rfind(line));

    // The bound is a page's own: the next page through the same parser keeps its pairs.
    WebScanParser parser;
    Parsed full, next;
    full.document = WebDocument(URL(docURL), 2, "/referrer.html");
    // Uses up the limit with the first page; the second then offers a single pair of the same
    // size, which would be refused if the byte count carried over.
    parseMarkupBuffer(parser, full.document, full.collection, html);
    next.document = WebDocument(URL("http://site.example/d/y.html"), 2, "/referrer.html");
    parseMarkupBuffer(parser, next.document, next.collection,
                      "<meta name=kept content=" + content + ">");
    EXPECT_EQ(full.document.meta.size(), 65u);
    EXPECT_EQ(next.document.meta.size(), 1u);
}

TEST(WebScanParser, LinkAlreadyInCollection) {
    Parsed p;
    // Depth, referrer and state all differ from what the parser would give a new record (3,
    // "/d/x.html", Unscanned), so overwriting any of them would be noticed.
    WebDocument known(URL("http://site.example/d/page.html"), 0, "keep");
    known.state = WebDocument::Scanned;
    p.collection.addDocument(known);
    parseInto(p, "<a href=page.html#part><a href=page.html><a href=new.html>");
    EXPECT_EQ(linksOf(p.document), (Links{{"http://site.example/d/page.html#part", 0},
                                          {"http://site.example/d/page.html", 0},
                                          {"http://site.example/d/new.html", 0}}));
    // The known record and new.html. The link with "#part" leads to the same record as the one
    // without it, though both are kept as links.
    EXPECT_EQ(p.collection.documentCount(), 2);
    WebDocument& stored = p.collection.getDocument(URL("http://site.example/d/page.html"));
    EXPECT_EQ(stored.depth, 0);
    EXPECT_EQ(stored.referrer, "keep");
    EXPECT_EQ(stored.state, WebDocument::Scanned);
}

TEST(WebScanParser, InvalidLinkIsKeptAndOfferedToNobody) {
    Parsed p;
    // Two invalid links in different kinds of tag, then a valid one. The bad ones must stay in the
    // list with their kind and error, and must not stop the reading of what follows.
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
    // The lines ending in ">>" belong to level "e": mtoken is given that level alone and its
    // readMarkup line is still expected.
    trace::setLevels("webscanp", "weblib", "el");
    trace::setLevels("mtoken", "weblib", "e");
    trace::setOutputs(trace::Stderr);
    testing::internal::CaptureStderr();
    Parsed p;
    // The second tag repeats the first in capitals. Its name is traced as written, and its target
    // is in the collection by then, which accounts for the "already appears" line.
    parseInto(p, "<a href=page.html><A HREF=page.html><img src=http:x>");
    std::string out = testing::internal::GetCapturedStderr();
    trace::reset();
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
    // Keeps the keys in the order of the calls, so a document announced twice would appear twice
    // in the list.
    void documentAdded(const WebDocument& document) override { added.push_back(document.getKey()); }
    std::vector<std::string> added;
};

TEST(WebScanParser, OffersNewDocumentsThroughTheCollectionInterface) {
    RecordingCollection collection;
    WebScanParser parser;
    WebDocument doc(URL(docURL), 0);
    parseMarkupBuffer(parser, doc, collection,
                      "<frame src=a.html><a href=a.html><img src=b.gif><a href=a.html#x>");
    // Four links but two announcements: the frame, the plain link and the link with "#x" share one
    // key, which carries no fragment. The test passes its own subclass, so the parser has to add
    // records in a way that reaches the overridden hook.
    EXPECT_EQ(collection.added, (std::vector<std::string>{"http://site.example/d/a.html",
                                                          "http://site.example/d/b.gif"}));
    EXPECT_EQ(doc.links.size(), 4u);
}

TEST(WebScanParser, ReusedForManyDocuments) {
    WebScanParser parser;
    RAMCacheWebDocumentCollection collection;
    WebDocument one(URL("http://site.example/one.html"), 0);
    // Given depth 1 by hand, as a page found from the first one would have. Its own target is
    // therefore expected at depth 2, with "/two.html" as referrer.
    WebDocument two(URL("http://site.example/two.html"), 1);
    parseMarkupBuffer(parser, one, collection, "<title>One</title><a href=two.html>");
    parseMarkupBuffer(parser, two, collection, "<title>Two</title><a href=three.html>");
    EXPECT_EQ(one.title, "One");
    EXPECT_EQ(two.title, "Two");
    EXPECT_EQ(collection.getDocument(URL("http://site.example/three.html")).depth, 2);
    EXPECT_EQ(collection.getDocument(URL("http://site.example/three.html")).referrer, "/two.html");
}

// Queues what it is given, as the scanner's add hook does.
class QueueingCollection : public RAMCacheWebDocumentCollection {
  public:
    void documentAdded(const WebDocument& document) override {
        // Pages that have been handled are put back as Scanned or Failed. Without this test, a
        // call of the hook for them would queue them again and the loop over the queue might not
        // end.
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
    // Adding the start page is what puts the first key into the queue; nothing else fills it
    // before the loop.
    collection.addDocument(WebDocument(URL(site + "index.html"), 0));

    // The queue grows while it is walked, so it is indexed: a push_back can invalidate iterators.
    // Taking keys in the order found makes the walk breadth first, which the expected depths and
    // referrers rely on.
    for (std::size_t next = 0; next < collection.queue.size(); ++next) {
        // A copy, not a reference, because parsing adds records to the same collection. The copy
        // takes the links, title and state and is stored at the end of the round.
        WebDocument doc = collection.getDocument(URL(collection.queue[next]));
        ASSERT_TRUE(doc.present);
        std::string path = doc.url.getPath();
        // The leading slash must go: joining a path with an absolute one discards the left side,
        // and root would be lost.
        std::filesystem::path file = root / path.substr(1);
        bool html = doc.url.getProtocol() == "http" && path.ends_with(".html");
        if (html && std::filesystem::is_regular_file(file)) {
            std::ifstream in(file, std::ios::binary);
            // The size passed along is the size on disk. The stream is opened in binary mode so
            // that no line end conversion makes the bytes read differ from it.
            parser.parse(doc, collection, in, static_cast<long>(std::filesystem::file_size(file)));
            doc.state = WebDocument::Scanned;
        } else {
            // A page without a file counts as Failed, as missing.html does. Anything else, such as
            // images or the mailto address, is marked Scanned without being read.
            doc.state = html ? WebDocument::Failed : WebDocument::Scanned;
        }
        collection.addDocument(doc);
    }

    struct Expected {
        std::string path;
        int depth;
        std::string referrer;
    };
    // Depth and referrer are those of the first page that led to a document. Both nav.html and
    // content.html link to sub/page.html, but nav.html is queued first and so is the referrer.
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
    // The one extra record is the mailto address, which is checked separately because the paths in
    // the table are all put behind the site's address.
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
    EXPECT_FALSE(collection.contains(URL(site + "hidden.html")));
    EXPECT_FALSE(collection.contains(URL(site + "commented.html")));
    EXPECT_EQ(collection.getDocument(URL(site + "missing.html")).state, WebDocument::Failed);

    // Links keep their fragments while records do not: content.html lists sub/page.html both with
    // "#top" and without, yet the table above has that page once. Links back to pages already
    // known, such as index.html, are listed as well.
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

    // Titles keep their white space as written, as the line break and space in the one of
    // content.html show.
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
    // The base is the root of the site, so relative links on this page resolve against "/" and not
    // against "/sub/", where the page itself lies.
    EXPECT_EQ(page.baseURL.getString(), site);
    // Stops the test if there is no pair, since the next lines read through begin().
    ASSERT_EQ(page.meta.size(), 1u);
    EXPECT_EQ(page.meta.begin()->first, "description");
    EXPECT_EQ(page.meta.begin()->second, "A page in a folder");
}

}  // namespace
