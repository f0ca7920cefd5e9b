/*
 * Checks how links and output paths are worked out from the path of the current document, in
 * Windows and POSIX syntax. The contexts share one document string, which a call fills either from
 * its document argument or from the answer of the DDE host. Later calls can then use it as their
 * base without naming it again. When neither source gives a path, the call shows a warning box in
 * the page window and falls back to a form that needs no base. The fakes record requests and
 * boxes, so the tests also prove when the host and the user are left alone.
 */
#include "control/hostpath.h"

#include <gtest/gtest.h>

#include "platform/fakes.h"

namespace {

// The document stands first here, but MakeRelativeLink takes the path before the document, so the
// loops below pass the fields in another order than they are listed.
struct LinkCase {
    const char* document;
    const char* path;
    const char* link;
};

class HostPathTest : public ::testing::Test {
  protected:
    // The fakes and the string are declared ahead of the contexts built on them, so they are
    // constructed first and destroyed last.
    platform::FakeDdeClient dde;
    platform::FakePageWindow window;
    // The base path that both contexts work on. GoogleTest makes a new fixture for each test, so
    // it starts empty every time, but within a test a path set through one context is there for
    // the other.
    std::string document;
    HostLinkContext windows{dde, window, document, PathSyntax::Windows};
    HostLinkContext posix{dde, window, document, PathSyntax::Posix};
};

TEST_F(HostPathTest, WindowsLinksRelativeToTheDocument) {
    const LinkCase cases[] = {
        {"c:\\site\\doc.htm", "c:\\site\\img\\p.gif", "img/p.gif"},
        {"c:\\site\\sub\\doc.htm", "c:\\site\\img\\p.gif", "../img/p.gif"},
        {"c:\\site\\a\\b\\doc.htm", "c:\\site\\img\\p.gif", "../../img/p.gif"},
        {"c:\\site\\doc.htm", "d:\\img\\p.gif", "file:///d|/img/p.gif"},
        {"c:\\site\\doc.htm", "http://host/p.gif", "http://host/p.gif"},
        {"c:\\site\\doc.htm", "pics\\p.gif", "pics/p.gif"},
        {"c:\\site\\doc.htm", "c:\\site\\doc.htm", "doc.htm"},
        // The drive letter ignores case, folder names do not.
        {"c:\\site\\doc.htm", "C:\\site\\img\\p.gif", "img/p.gif"},
        {"c:\\site\\doc.htm", "c:\\Site\\img\\p.gif", "../Site/img/p.gif"},
        // No separator after the drive part on either side: the empty link.
        {"c:doc.htm", "c:\\site\\p.gif", ""},
        {"c:\\site\\doc.htm", "c:p.gif", ""},
        // A folder on the document's own chain of folders.
        {"c:\\site\\doc.htm", "c:\\site", "./"},
        {"c:\\site\\sub\\doc.htm", "c:\\site", "../"},
        {"c:\\site\\a\\b\\doc.htm", "c:\\site", "../../"},
        {"c:\\site\\doc.htm", "c:\\", "../"},
        // A name relative to the document's folder that is the document.
        {"c:\\site\\doc.htm", "doc.htm", "doc.htm"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MakeRelativeLink(windows, c.path, c.document, true), c.link)
            << c.document << " " << c.path;
    }
    // With the document given in the call, neither the host is asked nor the user warned, not even
    // for the cases that end in an empty link.
    EXPECT_TRUE(window.boxes().empty());
    EXPECT_TRUE(dde.requests.empty());
}

// All absolute POSIX paths share the root, so there is no counterpart to the other drive: /out/
// and /work/ have only "/" in common and still give a relative link with one "../".
TEST_F(HostPathTest, PosixLinksRelativeToTheDocument) {
    const LinkCase cases[] = {
        {"/site/doc.htm", "/site/img/p.gif", "img/p.gif"},
        {"/site/sub/doc.htm", "/site/img/p.gif", "../img/p.gif"},
        {"/site/a/b/doc.htm", "/site/img/p.gif", "../../img/p.gif"},
        {"/out/outline.html", "/work/icons/page.gif", "../work/icons/page.gif"},
        {"/site/doc.htm", "http://host/p.gif", "http://host/p.gif"},
        {"/site/doc.htm", "pics/p.gif", "pics/p.gif"},
        {"/site/doc.htm", "/site/doc.htm", "doc.htm"},
        {"/site/doc.htm", "/Site/img/p.gif", "../Site/img/p.gif"},
        // A backslash is an ordinary character of a POSIX name.
        {"/site/doc.htm", "/site/a\\b.gif", "a\\b.gif"},
        {"/site/doc.htm", "/site", "./"},
        {"/site/sub/doc.htm", "/site", "../"},
        {"/site/doc.htm", "/", "../"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MakeRelativeLink(posix, c.path, c.document, true), c.link)
            << c.document << " " << c.path;
    }
    EXPECT_TRUE(window.boxes().empty());
}

// RelativePath yields a file path, not a link: Windows results keep their backslashes, and a path
// on another drive comes back unchanged instead of as a file URL.
TEST_F(HostPathTest, RelativePathUsesTheSyntaxSeparators) {
    EXPECT_EQ(RelativePath("c:\\site\\img\\p.gif", "c:\\site\\sub\\doc.htm", PathSyntax::Windows),
              "..\\img\\p.gif");
    EXPECT_EQ(RelativePath("d:\\img\\p.gif", "c:\\site\\doc.htm", PathSyntax::Windows),
              "d:\\img\\p.gif");
    EXPECT_EQ(RelativePath("img\\p.gif", "doc.htm", PathSyntax::Windows), "img\\p.gif");
    EXPECT_EQ(RelativePath("/site/img/p.gif", "/site/sub/doc.htm", PathSyntax::Posix),
              "../img/p.gif");
    EXPECT_EQ(RelativePath("img/p.gif", "doc.htm", PathSyntax::Posix), "img/p.gif");
}

TEST_F(HostPathTest, BaseSetOnceServesLaterCalls) {
    EXPECT_EQ(MakeRelativeLink(posix, "/site/a.gif", "/site/doc.htm", true), "a.gif");
    // No document and false: the base stored by the call before is used, and the host is not
    // asked.
    EXPECT_EQ(MakeRelativeLink(posix, "/site/img/b.gif", "", false), "img/b.gif");
    EXPECT_EQ(document, "/site/doc.htm");
    EXPECT_TRUE(dde.requests.empty());
}

TEST_F(HostPathTest, AsksTheHostWhenThereIsNoDocument) {
    // The explicit length of 21 keeps the NUL and the text after it: 16 characters of path, the
    // NUL, then "rest". The stored path must end at the NUL.
    dde.answer = std::string("c:\\docs\\page.htm\0rest", 21);
    EXPECT_EQ(MakeRelativeLink(windows, "c:\\docs\\img\\p.gif", "", true), "img/p.gif");
    ASSERT_EQ(dde.requests.size(), 1u);
    EXPECT_EQ(dde.requests[0].service, "kxwrite4");
    EXPECT_EQ(dde.requests[0].topic, "");
    EXPECT_EQ(dde.requests[0].item, "document-path");
    EXPECT_EQ(dde.requests[0].format, platform::CF_TEXT);
    EXPECT_EQ(dde.requests[0].timeoutMs, 1000u);
    EXPECT_EQ(document, "c:\\docs\\page.htm");
    EXPECT_TRUE(window.boxes().empty());
}

TEST_F(HostPathTest, QueryHostDocumentPathAnswers) {
    struct Case {
        // No value stands for a query that got no answer, which is distinct from an answer without
        // text; both count as not found.
        std::optional<std::string> answer;
        bool found;
        const char* path;
    };
    const Case cases[] = {
        {std::nullopt, false, "old"},
        {std::string(), false, "old"},
        {std::string("\0c:\\x.htm", 9), false, "old"},
        {std::string("c:\\x.htm"), true, "c:\\x.htm"},
        {std::string("/home/u/p.html\0", 15), true, "/home/u/p.html"},
    };
    for (const auto& c : cases) {
        dde.answer = c.answer;
        // Set anew for each case, so that a failed query can be seen to leave the caller's string
        // untouched.
        std::string path = "old";
        EXPECT_EQ(QueryHostDocumentPath(dde, path), c.found);
        EXPECT_EQ(path, c.path);
    }
}

// The fake is given no answer here. A failure is not remembered: three calls make three requests
// and three boxes. Links fall back to absolute file URLs, and the output name is returned as it
// was given.
TEST_F(HostPathTest, WithoutAHostAnswerEachCallWarnsAndFallsBack) {
    EXPECT_EQ(MakeRelativeLink(windows, "c:\\a\\p.gif", "", true), "file:///c|/a/p.gif");
    EXPECT_EQ(ResolveOutputPath(windows, "out.htm", "", true), "out.htm");
    EXPECT_EQ(MakeRelativeLink(posix, "/a/p.gif", "", true), "file:///a/p.gif");
    ASSERT_EQ(window.boxes().size(), 3u);
    for (const auto& box : window.boxes()) {
        EXPECT_EQ(box.text,
                  "The path of the current document could not be determined.   As a result, "
                  "relative paths cannot be used for anchors.\nTo avoid this problem try saving "
                  "the current document and then reinserting the Design Time Control.\n");
        EXPECT_TRUE(box.applicationModal);
        EXPECT_FALSE(box.caption);
    }
    EXPECT_EQ(dde.requests.size(), 3u);
}

// A relative name is joined to the document's folder only if the document's path is absolute. An
// absolute name wins over the document, and with docs\page.htm or c:page.htm as the document the
// name stays as it is.
TEST_F(HostPathTest, ResolveOutputPath) {
    struct Case {
        PathSyntax syntax;
        const char* document;
        const char* name;
        const char* path;
    };
    const Case cases[] = {
        {PathSyntax::Windows, "c:\\docs\\page.htm", "out.htm", "c:\\docs\\out.htm"},
        {PathSyntax::Windows, "c:\\docs\\page.htm", "sub\\out.htm", "c:\\docs\\sub\\out.htm"},
        {PathSyntax::Windows, "c:\\docs\\page.htm", "d:\\out.htm", "d:\\out.htm"},
        {PathSyntax::Windows, "docs\\page.htm", "out.htm", "out.htm"},
        {PathSyntax::Windows, "c:page.htm", "out.htm", "out.htm"},
        {PathSyntax::Posix, "/docs/page.htm", "out.htm", "/docs/out.htm"},
        {PathSyntax::Posix, "/docs/page.htm", "/tmp/out.htm", "/tmp/out.htm"},
        {PathSyntax::Posix, "docs/page.htm", "out.htm", "out.htm"},
    };
    for (const auto& c : cases) {
        // Each call has to ask the host again. Were the c:\docs\page.htm of the earlier cases
        // still the base, the docs\page.htm case would give c:\docs\out.htm instead of out.htm.
        dde.answer = c.document;
        HostLinkContext context{dde, window, document, c.syntax};
        EXPECT_EQ(ResolveOutputPath(context, c.name, "", true), c.path) << c.document;
    }
    EXPECT_TRUE(window.boxes().empty());
}

TEST_F(HostPathTest, FileURLForms) {
    // The colon of the drive becomes a bar and the backslashes become slashes. A POSIX path brings
    // its own leading slash, so both forms have three slashes after "file:".
    EXPECT_EQ(fileURLForm("c:\\a\\b.gif", PathSyntax::Windows), "file:///c|/a/b.gif");
    EXPECT_EQ(fileURLForm("/a/b.gif", PathSyntax::Posix), "file:///a/b.gif");
}

}  // namespace
