/*
 * Checks how a file name or URL text is mapped to a MIME type, through both the static member and
 * the free function, and that a registered extension keeps its first type. Both forms read one
 * table shared by the whole process, so an entry added in one test is still there for tests run
 * after it.
 */
#include "store/mimereg.h"

#include <gtest/gtest.h>

TEST(MimeRegistry, LookupTypeByName) {
    struct Case {
        const char* name;
        const char* type;
    };
    // The text after the last dot decides, whatever its case: archive.tar.gz is judged by gz, not
    // tar. Names without an extension fall back to text/plain, and a dot in a folder name does not
    // count as one.
    const Case cases[] = {
        {"index.html", "text/html"},
        {"index.HTML", "text/html"},
        {"page.htm", "text/html"},
        {"logo.GIF", "image/gif"},
        {"photo.jpe", "image/jpeg"},
        {"style.css", "application/css"},
        {"doc.dxe", "text/x-vnd.kx.dox"},
        {"prog.class", "application/octet-stream"},
        {"world.vrml", "x-world/x-vrml"},
        {"archive.tar.gz", "text/plain"},
        {"archive.tar", "application/x-tar"},
        {"index.cgi", "text/plain"},
        {"README", "text/plain"},
        {"", "text/plain"},
        {"name.", "text/plain"},
        {"D:\\site.old\\readme", "text/plain"},
        {"/home/u/site.d/readme", "text/plain"},
        {"/home/u/site/a.html", "text/html"},
        {"http://site.example/a.html#top", "text/plain"},
        {"http://site.example/a.html", "text/html"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MimeRegistry::lookupTypeByName(c.name), c.type) << c.name;
        EXPECT_EQ(lookupTypeByName(c.name), c.type) << c.name;
    }
}

TEST(MimeRegistry, AddTypeKeepsExistingEntries) {
    MimeRegistry::addType("xyzzy", "application/x-xyzzy");
    EXPECT_EQ(lookupTypeByName("a.XYZZY"), "application/x-xyzzy");
    // The same extension in other case, so the first type stays.
    MimeRegistry::addType("XYZZY", "text/other");
    EXPECT_EQ(lookupTypeByName("a.xyzzy"), "application/x-xyzzy");
    MimeRegistry::addType("html", "text/plain");
    EXPECT_EQ(lookupTypeByName("a.html"), "text/html");
}

TEST(MimeRegistry, SharedConstants) {
    EXPECT_STREQ(MIME_TEXT_HTML, "text/html");
    EXPECT_STREQ(MIME_TEXT_SGML, "text/x-sgml");
    EXPECT_STREQ(MIME_TEXT_PLAIN, "text/plain");
    EXPECT_STREQ(MIME_IMAGE_JPEG, "image/jpeg");
    EXPECT_STREQ(MIME_IMAGE_GIF, "image/gif");
    EXPECT_STREQ(MIME_IMAGE_PNG, "image/png");
}
