/*
 * Checks the HTML outline that is written from the pages a crawl has collected. A collector takes
 * documents through visit, or raw entries through addEntry, and files them by level and parent
 * path; the writer then walks down from the start page, turning parents into folding folders and
 * other pages into plain lines. Writing uses up the collector's entries, so each output needs a
 * collector of its own. Expected pages are assembled from the constants and helpers at the top and
 * mostly compared byte for byte, while the later tests look for fragments to check numbering and
 * escaping.
 */
#include "control/outline.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// One level of indentation; deeper lines repeat it, so N + N is level two. The entities have no
// semicolons, and the expected text must match that.
const std::string N = "&nbsp&nbsp&nbsp&nbsp&nbsp&nbsp&nbsp&nbsp";

// The expected click handler, including the tags that close the page. It adds "d" to the id of the
// clicked image to find the block to show or hide. The opening branch writes a space after the
// icon name and the closing branch does not. The icon is inserted unescaped, so pass names without
// special characters.
std::string vbscript(const std::string& icon) {
    return "<script language=VBScript>\r\n   function document_onclick()\r\n   dim targetId, "
           "srcElement, targetElement\r\n   set srcElement = window.event.srcElement\r\n   if "
           "(srcElement.className = \"Outline\") then\r\n   targetId = srcElement.id & "
           "\"d\"\r\n   set targetElement = document.all(targetId)\r\n   if "
           "(targetElement.style.display = \"none\") then\r\n   targetElement.style.display = "
           "\"\"\r\n   srcElement.src = \"" +
           icon +
           " \"\r\n   else\r\n   targetElement.style.display = \"none\"\r\n   "
           "srcElement.src = \"" +
           icon +
           "\"\r\n   end if\r\n   end if\r\n   end function\r\n   </script>\r\n   </body>\r\n   "
           "</HTML>\r\n";
}

// The outline part uses plain line feeds, while the script after it uses carriage return and line
// feed.
const std::string kHead = "<html>\n<Body>\n<div id=Out0>\n";
const std::string kEnd = "</div>\n";

// Builds a document as a finished fetch leaves it. The referrer is the path of the parent page,
// which is how the collector finds the folder it belongs to; the defaults describe a page that is
// kept.
WebDocument page(const std::string& url, int depth, const std::string& referrer,
                 const std::string& type = "text/html", int length = 100,
                 int state = WebDocument::Scanned) {
    WebDocument document(URL(url), depth, referrer);
    document.state = state;
    document.contentType = type;
    document.contentLength = length;
    return document;
}

// Call it once per collector: the entries below level 0 are gone afterwards.
std::string write(OutlineCollector& collector, ToggleScript script = ToggleScript::VBScript,
                  const std::string& folderIcon = "f.gif") {
    std::ostringstream out;
    EXPECT_TRUE(WriteOutlineFile(collector, "p.gif", folderIcon, out, script));
    return out.str();
}

// Link and shown text are separate because the link carries the site prefix and the text is the
// path alone.
std::string pageLine(const std::string& indent, const std::string& link, const std::string& shown) {
    return "\n" + indent + "<img src=\"p.gif\">&nbsp;<a href=\"" + link + "\">\"" + shown +
           "\"</a><br>\n";
}

// Even an empty crawl gives a complete page: head, closing tag and script.
TEST(OutlineWriter, NothingCollected) {
    OutlineCollector collector;
    EXPECT_EQ(write(collector), kHead + kEnd + vbscript("f.gif"));
}

// With no children collected, the start page gets neither an icon nor a link, just its path.
TEST(OutlineWriter, StartPageLinkingToNothingCollectedIsBareText) {
    OutlineCollector collector;
    WebDocument start = page("http://h/index.html", 0, "");
    collector.visit(start, nullptr);
    EXPECT_EQ(write(collector), kHead + "/index.html" + kEnd + vbscript("f.gif"));
}

TEST(OutlineWriter, TwoLevelsOfFolders) {
    OutlineCollector collector;
    WebDocument docs[] = {
        page("http://h/", 0, ""),
        page("http://h/b/", 1, "/"),
        page("http://h/a.html", 1, "/"),
        page("http://h/b/c.html", 2, "/b/"),
    };
    for (auto& d : docs) collector.visit(d, nullptr);
    // Were the repeat filed again, /b/ would appear twice in the expected text below.
    collector.visit(docs[1], nullptr);  // a second announcement changes nothing
    EXPECT_EQ(collector.getSitePrefix(), "http://h");

    // A folder's image has the id Out, level, dot, number, and its hidden block the same id with
    // "d" added, which ties it to the script. /a.html comes out before /b/ although it was visited
    // after it, so the order is not that of the visits.
    std::string expected =
        kHead + "<br>" + N +
        "<img src=\"f.gif\" id=Out1.0 class=Outline>&nbsp;<a href=\"http://h/\">\"/\"</a><br>\n" +
        N + "<div id=Out1.0d style=\"display:None\">\n" +
        pageLine(N + N, "http://h/a.html", "/a.html") + "<br>" + N + N +
        "<img src=\"f.gif\" id=Out2.0 class=Outline>&nbsp;<a "
        "href=\"http://h/b/\">\"/b/\"</a><br>\n" +
        N + N + "<div id=Out2.0d style=\"display:None\">\n" +
        pageLine(N + N + N, "http://h/b/c.html", "/b/c.html") + "\n" + N + N + "</div>\n" + "\n" +
        N + "</div>\n" + kEnd + vbscript("f.gif");
    EXPECT_EQ(write(collector), expected);
    // Read destructively: only level 0 keeps its entries.
    for (const auto& [level, entries] : collector.getLevelTable())
        EXPECT_EQ(entries.empty(), level != 0) << level;
}

TEST(OutlineWriter, LinksKeepSchemeAndNonDefaultPort) {
    struct Case {
        const char* start;
        const char* child;
        const char* prefix;
    };
    // The prefix is taken from the start page. Port 8080 has to stay or the links would lead to
    // another server; 80 is the default for http and is dropped.
    const Case cases[] = {
        {"http://h:8080/", "http://h:8080/a.html", "http://h:8080"},
        {"http://h:80/", "http://h:80/a.html", "http://h"},
        {"http://h/", "http://h/a.html", "http://h"},
    };
    for (const auto& c : cases) {
        OutlineCollector collector;
        WebDocument start = page(c.start, 0, "");
        WebDocument child = page(c.child, 1, "/");
        collector.visit(start, nullptr);
        collector.visit(child, nullptr);
        EXPECT_EQ(collector.getSitePrefix(), c.prefix);
        std::string out = write(collector);
        EXPECT_NE(out.find("<a href=\"" + std::string(c.prefix) + "/a.html\">\"/a.html\"</a>"),
                  std::string::npos)
            << out;
    }
}

TEST(OutlineWriter, FileSitesUseTheFilePrefix) {
    OutlineCollector collector;
    WebDocument start = page("file:///site/", 0, "");
    WebDocument child = page("file:///site/a.html", 1, start.url.getPath());
    collector.visit(start, nullptr);
    collector.visit(child, nullptr);
    EXPECT_EQ(collector.getSitePrefix(), "file:");
    std::string out = write(collector);
    // The expected text uses the path as the URL class parses it, the same form the collector
    // receives.
    std::string path = child.url.getPath();
    EXPECT_NE(out.find("<a href=\"file:" + path + "\">\"" + path + "\"</a>"), std::string::npos)
        << out;
}

TEST(OutlineCollector, VisitRules) {
    struct Case {
        const char* type;
        int length;
        int state;
        bool kept;
    };
    // The type must be exactly text/html in either case, so a charset parameter rules a page out.
    // The length plays no part, as 0 and -1 are both kept, and a failed or redirected document is
    // left out.
    const Case cases[] = {
        {"text/html", 10, WebDocument::Scanned, true},
        {"TEXT/HTML", 0, WebDocument::Scanned, true},
        {"text/html; charset=utf-8", 10, WebDocument::Scanned, false},
        {"text/plain", 10, WebDocument::Scanned, false},
        {"text/html", -1, WebDocument::Scanned, true},
        {"text/html", 10, WebDocument::Failed, false},
        {"text/html", 10, WebDocument::Redirected, false},
    };
    for (const auto& c : cases) {
        OutlineCollector collector;
        WebDocument d = page("http://h/x.html", 1, "/", c.type, c.length, c.state);
        // visit returns true for pages it leaves out as well, so the level table has to show what
        // was kept.
        EXPECT_TRUE(collector.visit(d, nullptr));
        EXPECT_EQ(!collector.getLevelTable().empty(), c.kept) << c.type << " " << c.length;
    }
}

TEST(OutlineWriter, FolderIdsCountParentsInByteOrderIncludingMissingOnes) {
    OutlineCollector collector;
    // Entries added directly bring no URL with them, so the prefix must be set by hand.
    collector.setSitePrefix("http://h");
    collector.addEntry(0, "/", "/");
    collector.addEntry(1, "/", "/b/");
    collector.addEntry(1, "/", "/c/");
    collector.addEntry(2, "/0/", "/0/x.html");  // parent never collected
    collector.addEntry(2, "/b/", "/b/x.html");
    collector.addEntry(2, "/c/", "/c/x.html");
    std::string out = write(collector);
    // Level 2 has the parents /0/, /b/ and /c/, numbered 0, 1 and 2 in byte order. /0/ was never
    // collected at level 1, so its page has no folder to appear in, but it still uses up number 0
    // and /b/ becomes Out2.1.
    EXPECT_EQ(out.find("/0/x.html"), std::string::npos);
    EXPECT_NE(out.find("id=Out2.1 class=Outline>&nbsp;<a href=\"http://h/b/\">"),
              std::string::npos);
    EXPECT_NE(out.find("id=Out2.2 class=Outline>&nbsp;<a href=\"http://h/c/\">"),
              std::string::npos);
    EXPECT_NE(out.find("<div id=Out2.2d style=\"display:None\">"), std::string::npos);
}

TEST(OutlineWriter, CrawledTextsAreEscapedAndCannotPassForFolders) {
    OutlineCollector collector;
    collector.setSitePrefix("http://h");
    collector.addEntry(0, "/", "/");
    // The quote would end the href and the angle brackets would start a tag if the path were
    // written raw.
    collector.addEntry(1, "/", "/a&b\"<img src=x onerror=alert(1)>.html");
    collector.addEntry(1, "/", "/&%.html");
    std::string out = write(collector);
    EXPECT_NE(
        out.find("<a href=\"http://h/a&amp;b&quot;&lt;img src=x onerror=alert(1)&gt;.html\">"),
        std::string::npos)
        << out;
    // The writer's own image tags have a quote after src=, so this text could come only from the
    // crawled path.
    EXPECT_EQ(out.find("<img src=x"), std::string::npos);
    EXPECT_NE(out.find("\"/&amp;%.html\""), std::string::npos);
}

// The path shown for each page is the one its link parses to, whatever bytes
// the collected path holds.
TEST(OutlineWriter, ShownPathsAreTheLinksOwnPaths) {
    // Characters that a URL parser may treat specially: spaces, queries, fragments, '@', doubled
    // slashes, backslashes, escapes, dot segments and parameters.
    const char* const paths[] = {"/a.html",      "/a b.html", "/a?q=1",  "/a#r",
                                 "/u@h/x.html",  "////x",     "/a\\b", "/%7E/x.html",
                                 "/a/../b.html", "//h2/x",    "/a;p=1"};
    for (const char* prefix : {"http://h", "https://h:8443", "http://h:19"}) {
        for (const char* path : paths) {
            OutlineCollector collector;
            collector.setSitePrefix(prefix);
            collector.addEntry(0, "/", "/");
            collector.addEntry(1, "/", path);
            const std::string link = std::string(prefix) + path;
            // The expectation goes through the same parser as the link, so it holds whatever the
            // parser does with these characters.
            const std::string shown = URL(link).getPath();
            EXPECT_NE(write(collector).find("\">\"" + htmlEscape(shown) + "\"</a>"),
                      std::string::npos)
                << link;
        }
    }
}

// An icon link is markup in the image tags and a string in the script: either
// way it must read back as the link, whatever it holds.
TEST(OutlineWriter, IconLinksAreEscapedForTheTagAndTheScript) {
    // One icon name and the three spellings it needs: in an HTML attribute, in a VBScript string
    // and in a JavaScript string.
    struct Case {
        std::string icon, attribute, vbscript, javascript;
    };
    // VBScript doubles a quote and has no escapes, so '<' and line feeds leave the string as
    // Chr(60) and Chr(10); JavaScript uses backslash escapes. '<' must not stay raw because a
    // browser ends the script at "</script>" even inside a string. '&' is an entity only in the
    // attribute, since script text is not decoded.
    const Case cases[] = {
        {"icons/f.gif", "icons/f.gif", "icons/f.gif", "icons/f.gif"},
        {"a\"b.gif", "a&quot;b.gif", "a\"\"b.gif", "a\\\"b.gif"},
        {"</script><b>.gif", "&lt;/script&gt;&lt;b&gt;.gif",
         "\" & Chr(60) & \"/script>\" & Chr(60) & \"b>.gif", "\\x3C/script>\\x3Cb>.gif"},
        {"it's.gif", "it's.gif", "it's.gif", "it's.gif"},
        {"a&b.gif", "a&amp;b.gif", "a&b.gif", "a&b.gif"},
        {"a\nb.gif", "a\nb.gif", "a\" & Chr(10) & \"b.gif", "a\\nb.gif"},
    };
    for (const Case& c : cases) {
        for (ToggleScript script : {ToggleScript::VBScript, ToggleScript::JavaScript}) {
            OutlineCollector collector;
            collector.setSitePrefix("http://h");
            collector.addEntry(0, "/", "/");
            collector.addEntry(1, "/", "/a/");
            // A page below a folder below the start makes both the page icon and the folder icon
            // appear.
            collector.addEntry(2, "/a/", "/a/b.html");
            std::ostringstream out;
            ASSERT_TRUE(WriteOutlineFile(collector, c.icon, c.icon, out, script));
            const std::string text = out.str();
            // Everything before the script is the outline. The search is reliable because an icon
            // holding "<" is escaped there.
            const std::string body = text.substr(0, text.find("<script"));
            EXPECT_NE(body.find("<img src=\"" + c.attribute + "\">&nbsp;"), std::string::npos)
                << c.icon << "\n"
                << body;
            EXPECT_NE(body.find("<img src=\"" + c.attribute + "\" id=Out1.0 class=Outline>"),
                      std::string::npos)
                << c.icon << "\n"
                << body;
            const std::string literal =
                script == ToggleScript::VBScript ? c.vbscript : c.javascript;
            const std::string handler = text.substr(body.size());
            // The closing quote directly after the name matches the branch that hides a folder; in
            // VBScript the other branch has a space before it.
            EXPECT_NE(handler.find("srcElement.src = \"" + literal + "\""), std::string::npos)
                << c.icon << "\n"
                << handler;
            // First and last match being the same place means that the icon has not added an end
            // tag of its own.
            EXPECT_EQ(handler.find("</script>"), handler.rfind("</script>")) << c.icon;
        }
    }
}

// The bare start path takes a separate route from linked entries, so its escaping is checked
// separately.
TEST(OutlineWriter, BareStartPathIsEscaped) {
    OutlineCollector collector;
    collector.addEntry(0, "/<b>", "/<b>");
    EXPECT_EQ(write(collector), kHead + "/&lt;b&gt;" + kEnd + vbscript("f.gif"));
}

TEST(OutlineWriter, JavaScriptHandler) {
    OutlineCollector collector;
    collector.setSitePrefix("http://h");
    collector.addEntry(0, "/", "/");
    collector.addEntry(1, "/", "/a.html");
    std::string vb = write(collector, ToggleScript::VBScript, "ic\"on.gif");
    // A second collector with the same entries, because the first write has used up the other one.
    OutlineCollector again;
    again.setSitePrefix("http://h");
    again.addEntry(0, "/", "/");
    again.addEntry(1, "/", "/a.html");
    std::string js = write(again, ToggleScript::JavaScript, "ic\"on.gif");
    // Same outline; only the handler differs.
    size_t body = vb.find("<script");
    ASSERT_NE(body, std::string::npos);
    // Compares all text before the script, so the language choice may not touch the outline or its
    // icon attributes.
    EXPECT_EQ(js.substr(0, js.find("<script")), vb.substr(0, body));
    std::string script = js.substr(js.find("<script"));
    EXPECT_EQ(script.find("VBScript"), std::string::npos);
    EXPECT_NE(script.find("document.onclick = function (event)"), std::string::npos);
    EXPECT_NE(script.find("className == \"Outline\""), std::string::npos);
    // The JavaScript handler depends on the same id rule as the VBScript one: the image's id plus
    // "d" names the block.
    EXPECT_NE(script.find("srcElement.id + \"d\""), std::string::npos);
    EXPECT_NE(script.find("srcElement.src = \"ic\\\"on.gif\";"), std::string::npos) << script;
    // The handler also closes the page, so both languages must end with the same tags.
    EXPECT_TRUE(script.ends_with("</script>\r\n   </body>\r\n   </HTML>\r\n"));
}

}  // namespace
