#include "control/treeoutline.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <sstream>

#include "control/pagetext.h"

namespace {

// Uses EXPECT_TRUE because the ASSERT macros need a function returning void. After a failure the
// text written so far is still returned and shows up in the comparison that follows.
std::string write(const OutlineCollector& collector, const TreeOutlineOptions& options) {
    std::ostringstream out;
    EXPECT_TRUE(WriteTreeOutline(collector, options, out));
    return out.str();
}

// The list between "<ul id=tree class=tree>\n" and the script.
std::string treeOf(const std::string& page) {
    const std::string open = "<ul id=tree class=tree>\n";
    size_t start = page.find(open);
    // Only the outer list is followed directly by the script; the end of an inner list is followed
    // by a closing details tag, so nested folders cannot end the search early.
    size_t end = page.find("</ul>\n<script>", start);
    // When either marker is missing the whole page is returned with a prefix, so the failed
    // comparison shows what was really written.
    if (start == std::string::npos || end == std::string::npos) return "(no tree) " + page;
    return page.substr(start + open.size(), end - start - open.size());
}

// Inserts its arguments unescaped, so it suits only plain paths; the test on escaping spells out
// its markup instead.
std::string pageItem(const std::string& path, const std::string& shown) {
    return "<li class=\"page\"><img src=\"p.gif\" alt=\"\" loading=lazy><a href=\"http://h" + path +
           "\" title=\"" + path + "\">" + shown + "</a></li>\n";
}

// Leaves the list and the details element open. Each call needs its own kFolderEnd after the
// children, in nesting order. In the expected trees only the root folder is open.
std::string folderHead(const std::string& path, const std::string& shown, bool open = false) {
    return std::string(open ? "<li><details open><summary>" : "<li><details><summary>") +
           "<img src=\"f.gif\" alt=\"\" loading=lazy><a href=\"http://h" + path + "\" title=\"" +
           path + "\">" + shown + "</a></summary>\n<ul>\n";
}

const std::string kFolderEnd = "</ul>\n</details></li>\n";

struct Added {
    int32_t level;
    std::string parent;
    std::string path;
};

// A collector of the site "http://h" holding the entries, in this order.
OutlineCollector collected(std::initializer_list<Added> entries) {
    OutlineCollector collector;
    collector.setSitePrefix("http://h");
    for (const Added& e : entries) collector.addEntry(e.level, e.parent, e.path);
    return collector;
}

// No titles are set, so unless a test adds some, the links show the paths.
TreeOutlineOptions options() {
    TreeOutlineOptions o;
    o.pageIcon = "p.gif";
    o.folderIcon = "f.gif";
    o.siteAddress = "http://h/";
    o.crawlTime = 1714566600;  // 2024-05-01 12:30 UTC
    return o;
}

// The same levels and folder rules as the classic file: a page is a folder
// when pages one level deeper name it as parent; pages whose parent was not
// collected are left out; within a folder, pages in the byte order of their
// paths, folders and pages mixed.
TEST(TreeOutline, FoldersFromTheCollectedLevels) {
    // /b/x.html looks like a page but becomes a folder, because the entry at level 3 names it as
    // parent. /gone/y.html is left out, so the seven entries count as six pages.
    OutlineCollector collector = collected({
        {0, "/", "/"},
        {1, "/", "/b/"},
        {1, "/", "/a.html"},
        {1, "/", "/c.html"},
        {2, "/b/", "/b/x.html"},
        {2, "/gone/", "/gone/y.html"},  // its parent was never collected
        {3, "/b/x.html", "/b/x/deep.html"},
    });
    // Plain auto makes a copy, so the comparison after writing is against the state before it.
    const auto before = collector.getLevelTable();

    std::string expected = folderHead("/", "/", true) + pageItem("/a.html", "/a.html") +
                           folderHead("/b/", "/b/") + folderHead("/b/x.html", "/b/x.html") +
                           pageItem("/b/x/deep.html", "/b/x/deep.html") + kFolderEnd + kFolderEnd +
                           pageItem("/c.html", "/c.html") + kFolderEnd;
    std::string page = write(collector, options());
    EXPECT_EQ(treeOf(page), expected);
    EXPECT_NE(page.find("<small>6 pages</small>"), std::string::npos);
    // Read only: the levels stay for another writer.
    EXPECT_EQ(collector.getLevelTable().size(), before.size());
    // The at call throws if a level has disappeared, so a lost level fails the test as well as a
    // shortened one.
    for (const auto& [level, entries] : before)
        EXPECT_EQ(collector.getLevelTable().at(level).size(), entries.size()) << level;
}

// Two entries of one level with the same path (the page reached under two
// query strings, say): the first in the level's order takes the pages below.
TEST(TreeOutline, FirstEntryOfAPathTakesItsPages) {
    // /s.html is listed under both folders, but /t.html appears once, below the copy in /a/. The
    // copy in /b/ has nothing left to hold and is written as a plain page.
    OutlineCollector collector = collected({
        {0, "/", "/"},
        {1, "/", "/a/"},
        {1, "/", "/b/"},
        {2, "/a/", "/s.html"},
        {2, "/b/", "/s.html"},
        {3, "/s.html", "/t.html"},
    });
    std::string tree = treeOf(write(collector, options()));
    std::string expected = folderHead("/", "/", true) + folderHead("/a/", "/a/") +
                           folderHead("/s.html", "/s.html") + pageItem("/t.html", "/t.html") +
                           kFolderEnd + kFolderEnd + folderHead("/b/", "/b/") +
                           pageItem("/s.html", "/s.html") + kFolderEnd + kFolderEnd;
    EXPECT_EQ(tree, expected);
}

TEST(TreeOutline, TitlesPathsAndIconsAreEscaped) {
    OutlineCollector collector = collected({
        {0, "/", "/"},
        {1, "/", "/a&b \"q\".html"},
        {1, "/", "/plain.html"},
        {1, "/", "/blank.html"},
    });
    TreeOutlineOptions o = options();
    o.pageIcon = "icons/p\"g<.gif";
    o.siteAddress = "http://h/?a=<b>&c";
    o.titles["/"] = "  Home\n\t page  ";
    o.titles["/a&b \"q\".html"] = "Fish &amp; chips <i>&#233;t&eacute;</i> &#x263A;";
    o.titles["/blank.html"] = " \n ";
    o.titles["/plain.html"] = "Caf\xe9";  // Latin-1, no charset named

    std::string page = write(collector, o);
    std::string tree = treeOf(page);
    EXPECT_NE(tree.find(">Home page</a></summary>"), std::string::npos) << tree;
    EXPECT_NE(tree.find("<a href=\"http://h/a&amp;b%20%22q%22.html\" title=\"/a&amp;b "
                        "&quot;q&quot;.html\">Fish &amp; chips &lt;i&gt;\xc3\xa9t\xc3\xa9"
                        "&lt;/i&gt; \xe2\x98\xba</a>"),
              std::string::npos)
        << tree;
    EXPECT_NE(tree.find("title=\"/plain.html\">Caf\xc3\xa9</a>"), std::string::npos) << tree;
    EXPECT_NE(tree.find("title=\"/blank.html\">/blank.html</a>"), std::string::npos) << tree;
    EXPECT_NE(tree.find("<img src=\"icons/p&quot;g&lt;.gif\" alt=\"\" loading=lazy>"),
              std::string::npos)
        << tree;
    EXPECT_NE(page.find("<title>Site outline: http://h/?a=&lt;b&gt;&amp;c</title>"),
              std::string::npos);
}

TEST(TreeOutline, DocumentFrame) {
    OutlineCollector collector;
    // A collector without entries still gives a complete page with an empty tree and a count of 0.
    std::string page = write(collector, options());
    // Searching backwards from position 0 can match only at the start, so this tests the beginning
    // of the page.
    EXPECT_EQ(page.rfind("<!DOCTYPE html>\n<html>\n<head>\n<meta charset=utf-8>\n", 0), 0u);
    EXPECT_NE(page.find("<h1>Site outline: http://h/ <small>0 pages</small></h1>"),
              std::string::npos);
    EXPECT_NE(page.find("<time datetime=\"2024-05-01T12:30:00Z\">2024-05-01 12:30 UTC</time>"),
              std::string::npos);
    EXPECT_EQ(treeOf(page), "");
    // The tools need the script; without it they stay hidden.
    EXPECT_NE(page.find("<div id=tools class=tools hidden>"), std::string::npos);
    // Nothing from elsewhere: the file works from disk and from any server.
    for (const char* external : {"<link", " src=\"http", "@import", "url("})
        EXPECT_EQ(page.find(external), std::string::npos) << external;
    // The two closing lines are 8 characters each, line breaks included, so nothing may follow
    // them.
    EXPECT_EQ(page.substr(page.size() - 16), "</body>\n</html>\n");

    collector.setSitePrefix("http://h");
    collector.addEntry(0, "/", "/");
    EXPECT_NE(write(collector, options()).find("<small>1 page</small>"), std::string::npos);
}

// The address joins the prefix file: and the path ///srv/site/, while the text shown drops two of
// the three slashes. With the page icon cleared, the img element is left out altogether.
TEST(TreeOutline, FileSitesShowLocalPaths) {
    OutlineCollector collector;
    collector.setSitePrefix("file:");
    collector.addEntry(0, "///srv/site/", "///srv/site/");
    TreeOutlineOptions o = options();
    o.pageIcon.clear();
    std::string tree = treeOf(write(collector, o));
    EXPECT_EQ(tree,
              "<li class=\"page\"><a href=\"file:///srv/site/\" title=\"/srv/site/\">/srv/site/"
              "</a></li>\n");
}

// The key is the path without its query, so the second document falls on /a.html as well and the
// title added first stays. Another type, a failed read or an empty title gives no entry.
TEST(TreeOutline, TitlesByPathFromTheCrawl) {
    RAMCacheWebDocumentCollection crawl;
    auto add = [&](const char* url, const char* type, const char* title, int state) {
        WebDocument d{URL(url), 1, "/"};
        d.state = state;
        d.contentType = type;
        d.title = title;
        crawl.addDocument(d);
    };
    add("http://h/a.html", "text/html", "A", WebDocument::Scanned);
    add("http://h/a.html?x=1", "TEXT/HTML", "A again", WebDocument::Scanned);
    add("http://h/b.pdf", "application/pdf", "B", WebDocument::Scanned);
    add("http://h/c.html", "text/html", "C", WebDocument::Failed);
    add("http://h/d.html", "text/html", "", WebDocument::Scanned);
    EXPECT_EQ(pageTitlesByPath(crawl), (std::map<std::string, std::string>{{"/a.html", "A"}}));
}

// In the first check, white space shrinks but the no-break space stays a character of its own.
// Unknown names and malformed numbers are kept as typed. Number 0 and 1114112, one past the last
// Unicode code point, become the replacement character, and 150 is read as in Windows-1252, an en
// dash.
TEST(PageText, Helpers) {
    // References as the link decoder reads them, as a browser shows the title.
    EXPECT_EQ(displayTitle(" a &lt;b&gt;\r\n c&nbsp;&unknown; &#0; &#xZZ; &#1114112; &#150;"),
              "a <b> c\xc2\xa0&unknown; \xef\xbf\xbd &#xZZ; \xef\xbf\xbd \xe2\x80\x93");
    // Decided sequence by sequence, not for the text as a whole: the valid pair C3 A9 is kept,
    // while the stray bytes E9 and FF are taken as Latin-1 and become two bytes each.
    EXPECT_EQ(utf8Text("ok \xc3\xa9 \xe9 \xff"), "ok \xc3\xa9 \xc3\xa9 \xc3\xbf");
    // The %20 already present is not encoded again, and the characters that divide a URL, such as
    // the question mark and the hash, stay as they are.
    EXPECT_EQ(uriText("http://h/a b%20\"<>{}|\\^`\x7f\xc3\xa9?q=1&r='x'#f"),
              "http://h/a%20b%20%22%3C%3E%7B%7D%7C%5C%5E%60%7F%C3%A9?q=1&r='x'#f");
    EXPECT_EQ(xmlEscape("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e&apos;f");
    // Zero is an ordinary time to this function; leaving out an unknown date is up to its callers.
    EXPECT_EQ(w3cDateTime(0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(w3cDateTime(1714566600), "2024-05-01T12:30:00Z");
}

}  // namespace
