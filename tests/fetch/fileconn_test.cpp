/*
 * Builds small trees in a temporary folder, fetches them through file URLs with FileConnection,
 * and compares the result code, error text, body, type and final URL. As the cases show, retrieve
 * gives 1 when content was opened, 2 for a directory without a usable index document and 0 for a
 * failure. The fixture sets the configuration directory before a test body runs, because the index
 * names are read from smart.ini there, and tests rewrite that file to see when a change takes
 * effect. The last tests open no files: they pass path text to the mapping and prefix functions,
 * with the syntax as an argument.
 */
#include "fetch/fileconn.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include "tests/common/permissions.h"
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "support/workdirs.h"
#include "url/localpath.h"
#include "url/url.h"
#include "crawl/webscan.h"

namespace fs = std::filesystem;

namespace {

class FileConnectionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so this has to be a writable array and root can only
        // be copied from it after the call.
        char pattern[] = "/tmp/arbormap-fileconn-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        config = root + "/config";
        fs::create_directories(config);
        // Settings come from smart.ini in the configuration directory.
        setConfigDirectory(config);
        site = root + "/site";
        fs::create_directories(site);
    }
    void TearDown() override {
        setConfigDirectory("");
        // Passing an error code selects the filesystem overloads that report instead of throwing,
        // so a failed cleanup step cannot end the test run.
        std::error_code ignored;
        // Give back permissions a test took away, so the folder can go.
        for (auto it = fs::recursive_directory_iterator(
                 root, fs::directory_options::skip_permission_denied, ignored);
             it != fs::recursive_directory_iterator(); it.increment(ignored)) {
            // The iterator hands out a folder before it descends on the next increment, so a
            // folder locked by a test is opened up in time to be walked. Symlinks are left out
            // because fs::permissions follows them, and some tests leave dangling or looping ones.
            if (!it->is_symlink())
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
        fs::remove_all(root, ignored);
    }

    // Parent folders are made on the way, so a test needs only the file's path. The stream is a
    // temporary and closes at the end of the statement, which puts the bytes in the file before a
    // following retrieve.
    void write(const std::string& relative, const std::string& body) {
        const fs::path path = fs::path(site) / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << body;
    }
    // Opening truncates the file, so each call replaces the previous setting instead of adding to
    // it.
    void setting(const std::string& value) {
        std::ofstream(config + "/smart.ini") << "[Web Site]\nDirectoryIndex=" << value << "\n";
    }
    // The relative part is appended without escaping, so a case can carry its own %2F, query or
    // fragment exactly as a link would.
    std::string url(const std::string& relative) const { return "file://" + site + "/" + relative; }

    // Holds copies of what a connection reported, since the connection inside retrieve is gone
    // once that helper returns.
    struct Retrieved {
        int result;
        std::string error;
        std::string url;
        std::string body;
        std::string type;
        int redirects;
    };
    Retrieved retrieve(const std::string& relative) {
        FileConnection c{URL(url(relative))};
        const int result = c.retrieve("", "");
        // Braced initialisers are evaluated left to right, and retrieve has already run, so the
        // error, URL and type describe the finished request. The body is read only for result 1;
        // otherwise it stays empty.
        return {result,
                c.getError(),
                c.getURL().getString(),
                result == 1 ? c.readAll() : "",
                c.getContentType(),
                c.getRedirectCount()};
    }

    std::string root, config, site;
};

const char* const NO_INDEX =
    "No index files exist for indicated directory, getting directory listing";

}  // namespace

// Where both/ holds index.html and index.htm, the .html file wins. The .cgi index is served as its
// own text, typed text/plain, and is not run. Naming the directory with its slash counts no
// redirect.
TEST_F(FileConnectionTest, IndexDocuments) {
    write("htm/index.htm", "htm");
    write("default/Default.htm", "default");
    write("cgi/index.cgi", "cgi");
    write("both/index.html", "html");
    write("both/index.htm", "htm");
    // write makes folders only along with a file, so the empty one is created directly.
    fs::create_directories(site + "/empty");
    struct Case {
        const char* path;
        int result;
        const char* body;
        const char* type;
    };
    const Case cases[] = {
        {"htm/", 1, "htm", "text/html"},
        {"default/", 1, "default", "text/html"},
        {"cgi/", 1, "cgi", "text/plain"},
        {"both/", 1, "html", "text/html"},
        {"empty/", 2, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const Retrieved r = retrieve(c.path);
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.body, c.body);
        EXPECT_EQ(r.type, c.type);
        EXPECT_EQ(r.redirects, 0);
        EXPECT_EQ(r.error, c.result == 2 ? NO_INDEX : "");
    }
}

// A directory named without its slash is answered with its index, but the connection's URL gains
// the slash and one redirect is counted. Links in the page would otherwise resolve against the
// parent folder.
TEST_F(FileConnectionTest, DirectoryWithoutSlashIsRedirected) {
    write("dir/index.html", "<html>");
    FileConnection c{URL(url("dir#top"))};
    ASSERT_EQ(c.retrieve("", ""), 1);
    EXPECT_EQ(c.getRedirectCount(), 1);
    // The fragment is dropped from the new URL: dir#top becomes dir/.
    EXPECT_EQ(c.getURL().getString(), url("dir/"));
    EXPECT_EQ(c.getContentType(), "text/html");
    EXPECT_EQ(c.getContentLength(), 6);
    EXPECT_EQ(c.readAll(), "<html>");

    // A query survives, and the slash goes before it: dir?C=N#top becomes dir/?C=N.
    FileConnection withQuery{URL(url("dir?C=N#top"))};
    ASSERT_EQ(withQuery.retrieve("", ""), 1);
    EXPECT_EQ(withQuery.getURL().getString(), url("dir/?C=N"));
}

TEST_F(FileConnectionTest, DirectoryIndexSetting) {
    setting("home.html");
    write("a/home.html", "home");
    write("a/index.html", "index");
    write("b/index.html", "index");
    write("c/Default.htm", "default");
    EXPECT_EQ(retrieve("a/").body, "home");
    EXPECT_EQ(retrieve("b/").result, 2);  // index.html is not tried
    // Default.htm is still found although the setting names only home.html, so the setting
    // replaces index.html but not this name.
    EXPECT_EQ(retrieve("c/").body, "default");

    // Names are separated by blanks and tried in turn. The doubled blank yields no empty name, and
    // first.htm is absent, so second.htm is served.
    setting("first.htm  second.htm");
    write("d/second.htm", "second");
    EXPECT_EQ(retrieve("d/").body, "second");
}

// A crawl reads the setting once: what it read at its start holds to its end.
TEST_F(FileConnectionTest, DirectoryIndexReadOncePerCrawl) {
    setting("home.html");
    write("a/home.html", "home");
    write("a/index.html", "index");
    {
        // The scope has to open after home.html is set and before the file changes; what it holds
        // then outlasts both the rewrite and the removal of smart.ini.
        DirectoryIndexScope crawl;
        setting("index.html");
        EXPECT_EQ(retrieve("a/").body, "home");
        fs::remove(config + "/smart.ini");
        EXPECT_EQ(retrieve("a/").body, "home");
    }
    // With the scope closed and smart.ini gone, the built-in names apply again, so index.html is
    // chosen although home.html is still there.
    EXPECT_EQ(retrieve("a/").body, "index");
}

// The scanner holds such a scope for the whole crawl.
TEST_F(FileConnectionTest, CrawlReadsDirectoryIndexOnce) {
    struct ChangingStrategy : WebScanStrategy {
        // Must be set before scanWeb, since calling an empty std::function throws.
        std::function<void()> onConnecting;
        bool acceptURL(const URL&, int32_t) override { return true; }
        bool progress(WebConnection&, ScanEvent event, Message*) override {
            if (event == Connecting) onConnecting();
            return true;
        }
    } strategy;
    setting("home.html");
    write("home.html", "<a href=\"a/\">a</a> <a href=\"b/\">b</a>");
    write("a/home.html", "<a href=\"from-home.html\">");
    write("b/home.html", "<a href=\"from-home.html\">");
    write("b/index.html", "<a href=\"from-index.html\">");
    // The setting changes at each connection, the first included, so a scanner that read it again
    // for a/ or b/ would look for index.html there.
    strategy.onConnecting = [&] { setting("index.html"); };
    WebScanner scanner;
    scanner.addDocument(WebDocument(URL(url("")), 0));
    scanner.scanWeb(strategy);
    for (const char* dir : {"a/", "b/"}) {
        // The recorded links show which index was parsed. On a fresh read, a/ would have no index
        // and b/ would give from-index.html.
        EXPECT_TRUE(scanner.contains(URL(url(dir + std::string("from-home.html"))))) << dir;
        EXPECT_FALSE(scanner.contains(URL(url(dir + std::string("from-index.html"))))) << dir;
    }
}

TEST_F(FileConnectionTest, Failures) {
    write("a.html", "page");
    write("dir/x.txt", "x");
    // The link itself exists but its target does not; it must be reported like a missing file.
    fs::create_symlink(site + "/missing.html", site + "/dangling.html");
    // Two links pointing at each other never resolve to a file, which also has to end as a missing
    // file.
    fs::create_symlink(site + "/loop2.html", site + "/loop1.html");
    fs::create_symlink(site + "/loop1.html", site + "/loop2.html");
    // A blocking open of a FIFO for reading waits for a writer, and none comes here, so the
    // connection must refuse it without hanging.
    ASSERT_EQ(::mkfifo((site + "/fifo.html").c_str(), 0600), 0);
    struct Case {
        const char* path;
        int result;
        const char* error;
    };
    // A.html relies on a case-sensitive file system. In a.html%00.gif the decoded zero byte must
    // not cut the name short, or the existing a.html would be opened. a.html/ asks for a
    // directory, so the file of that name does not count.
    const Case cases[] = {
        {"missing.html", 0, "File does not exist"},
        {"A.html", 0, "File does not exist"},
        {"a.html%00.gif", 0, "File does not exist"},
        {"dangling.html", 0, "File does not exist"},
        {"loop1.html", 0, "File does not exist"},
        {"nodir/", 0, "Directory does not exist"},
        {"a.html/", 0, "Directory does not exist"},
        {"dir", 2, NO_INDEX},
        {"fifo.html", 0, "File open failed: Not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        FileConnection conn{URL(url(c.path))};
        EXPECT_EQ(conn.retrieve("", ""), c.result);
        EXPECT_EQ(conn.getError(), c.error);
        EXPECT_TRUE(conn.isRetryable());
        // After a failure, or a directory without an index, reading must still work and find
        // nothing.
        EXPECT_EQ(conn.readAll(), "");
        EXPECT_EQ(conn.getStream().get(), std::char_traits<char>::eof());
    }

    FileConnection invalid{URL("file:")};
    // getURL gives a reference to the connection's own URL, so this assignment replaces the one it
    // was built with by an empty URL.
    invalid.getURL() = URL();
    EXPECT_EQ(invalid.retrieve("", ""), 0);
    EXPECT_EQ(invalid.getError(), "Invalid URL");
    FileConnection http{URL("http://site.example/a.html")};
    EXPECT_EQ(http.retrieve("", ""), 0);
    EXPECT_EQ(http.getError(), "URL is not file!");
}

// Runs only where permission bits restrain the process; root, for example, usually reads files
// regardless of them.
TEST_F(FileConnectionTest, PermissionDenied) {
    if (!permissionsBindUs()) GTEST_SKIP() << "permissions do not bind this process";
    write("secret.html", "s");
    fs::permissions(site + "/secret.html", fs::perms::none);
    write("locked/index.html", "i");
    // Locked only after its index was written, since nothing could be created inside afterwards.
    fs::permissions(site + "/locked", fs::perms::none);

    FileConnection file{URL(url("secret.html"))};
    EXPECT_EQ(file.retrieve("", ""), 0);
    // rfind with position 0 is a prefix test, so text after the system's reason is left open.
    EXPECT_EQ(file.getError().rfind("File open failed: Permission denied", 0), 0u)
        << file.getError();
    // The index exists but cannot be reached, and the answer is the same as for a directory
    // without one.
    EXPECT_EQ(retrieve("locked/").result, 2);
}

TEST_F(FileConnectionTest, BlanksAndEscapes) {
    write("a b.html", "blank");
    EXPECT_EQ(retrieve("a%20b.html").body, "blank");
    EXPECT_EQ(retrieve("a b.html").body, "blank");
    // An escape cut off after one digit is not an error of its own; it simply names no existing
    // file.
    EXPECT_EQ(retrieve("a%2").error, "File does not exist");
}

// The path opened is the path the scope tests: an escaped "/" or "\\"
// inside a name never becomes a separator, escaped dots are dot segments.
TEST_F(FileConnectionTest, EscapedSeparatorsNameNoFile) {
    write("sub/a.html", "inside");
    // This name really contains a percent sign. The URL ..%252Fa.html reaches it because %25 is
    // decoded once to %, and the resulting %2F is not decoded again.
    write("..%2Fa.html", "literal name");
    // Placed beside the site folder so that an escape would succeed: sub/..%2F..%2Foutside.html,
    // if decoded before splitting, would lead exactly here.
    std::ofstream(root + "/outside.html") << "secret";
    const struct {
        const char* relative;
        const char* body;  // nullptr: "File does not exist"
    } cases[] = {
        {"sub/a.html", "inside"},
        {"sub%2Fa.html", nullptr},
        {"sub%2fa.html", nullptr},
        {"sub%5Ca.html", nullptr},
        {"sub/..%2F..%2Foutside.html", nullptr},
        {"sub/..%5C..%5Coutside.html", nullptr},
        {"%2e%2e%2Foutside.html", nullptr},
        {"..%252Fa.html", "literal name"},
        {"sub/%2e%2e/sub/a.html", "inside"},
    };
    for (const auto& c : cases) {
        const Retrieved r = retrieve(c.relative);
        if (c.body) {
            EXPECT_EQ(r.body, c.body) << c.relative;
        } else {
            EXPECT_EQ(r.result, 0) << c.relative;
            EXPECT_EQ(r.error, "File does not exist") << c.relative;
        }
    }
}

TEST_F(FileConnectionTest, SizeTimeAndStreams) {
    std::string body(600, 'y');
    // A zero byte early in the file separates the two ways of reading: readAll loses bytes after
    // it, the stream does not.
    body[10] = '\0';
    write("data.gif", body);
    struct timeval times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimes((site + "/data.gif").c_str(), times), 0);

    FileConnection c{URL(url("data.gif"))};
    ASSERT_EQ(c.retrieve("", ""), 1);
    EXPECT_EQ(c.getContentLength(), 600);
    EXPECT_EQ(c.getLastModified(), 1000000000);
    EXPECT_EQ(c.getContentType(), "image/gif");
    // The type was reported above without any header behind it, so asking for the header gives an
    // empty string.
    EXPECT_EQ(c.getHeader("Content-Type"), "");
    EXPECT_FALSE(c.hasNetError());
    EXPECT_EQ(c.getNetError(), "");
    EXPECT_FALSE(c.isCaseMismatch());
    EXPECT_FALSE(c.isCaseVariant());
    // The figures fit a first block of 255 bytes: 10 are kept before the zero byte, 245 are lost,
    // and the other 345 follow, 355 in all.
    EXPECT_EQ(c.readAll().size(), 600u - 245u);  // the first block ends at its zero byte
    std::istream& in = c.getStream();            // positioned at the start again
    // Braces keep this from being parsed as a function declaration, and the iterators carry the
    // zero byte through.
    const std::string all{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(all, body);
}

TEST_F(FileConnectionTest, LengthBeyondThirtyTwoBitsIsClamped) {
    const std::string path = site + "/huge.bin";
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // off_t makes the shift 64 bits wide where files can be that large. 5 GiB cut to 32 bits would
    // read as 1073741824, a believable but wrong length, hence the clamp to INT_MAX.
    const int rc = ::ftruncate(fd, off_t{5} << 30);  // sparse
    ::close(fd);
    if (rc != 0) GTEST_SKIP() << "no room for a sparse 5 GiB file";
    FileConnection c{URL(url("huge.bin"))};
    ASSERT_EQ(c.retrieve("", ""), 1);
    EXPECT_EQ(c.getContentLength(), INT_MAX);
}

// A mismatch means the exact spelling is not stored; a variant means that another spelling is. The
// two are independent, and the test goes through all four combinations. It needs a case-sensitive
// file system.
TEST_F(FileConnectionTest, CaseCheck) {
    write("Page.html", "p");
    write("page.html", "q");
    write("Only.html", "o");
    FileConnection both{URL(url("page.html"))};
    ASSERT_EQ(both.retrieve("", ""), 1);
    EXPECT_FALSE(both.isCaseMismatch());
    EXPECT_TRUE(both.isCaseVariant());  // Page.html is stored too

    FileConnection exact{URL(url("Only.html"))};
    ASSERT_EQ(exact.retrieve("", ""), 1);
    EXPECT_FALSE(exact.isCaseMismatch());
    EXPECT_FALSE(exact.isCaseVariant());

    // A name present only in other letter case (as a case-insensitive file
    // system would still open it).
    CaseCheckResult other = checkLocalPathCase(site + "/only.html");
    EXPECT_TRUE(other.mismatch);
    EXPECT_TRUE(other.variant);
    other = checkLocalPathCase(site + "/absent.html");
    EXPECT_TRUE(other.mismatch);
    EXPECT_FALSE(other.variant);
    other = checkLocalPathCase(site + "/Only.html");
    EXPECT_FALSE(other.mismatch);

    // A crawl's listings are reused between checks, but a renamed file is seen at once.
    DirectoryIndexScope crawl;
    // Checks the old spelling inside the scope before the rename, so the next check would fail if
    // it relied on a listing kept from here.
    EXPECT_FALSE(checkLocalPathCase(site + "/Only.html").mismatch);
    std::filesystem::rename(site + "/Only.html", site + "/ONLY.html");
    other = checkLocalPathCase(site + "/Only.html");
    EXPECT_TRUE(other.mismatch);
    EXPECT_TRUE(other.variant);
    EXPECT_FALSE(checkLocalPathCase(site + "/ONLY.html").mismatch);

    // So is a new spelling of a folder higher up the path, between two pages.
    write("Sub/a.html", "a");
    FileConnection first{URL(url("Sub/a.html"))};
    ASSERT_EQ(first.retrieve("", ""), 1);
    EXPECT_FALSE(first.isCaseVariant());
    std::filesystem::create_directory(site + "/SUB");
    FileConnection second{URL(url("Sub/a.html"))};
    ASSERT_EQ(second.retrieve("", ""), 1);
    // Sub still exists as spelled, so there is no mismatch; the new SUB beside it is what makes
    // the path a variant.
    EXPECT_FALSE(second.isCaseMismatch());
    EXPECT_TRUE(second.isCaseVariant());
}

TEST(LocalPath, PosixMapping) {
    struct Case {
        const char* urlPath;
        const char* local;
    };
    // Dot segments cannot climb past the root: from /home/u/site, three steps up reach / and the
    // fourth changes nothing. A final .. leaves a directory, so it keeps a slash. Decoding happens
    // once, so %252e%252e stays the name %2e%2e.
    const Case cases[] = {
        {"///home/u/a.html", "/home/u/a.html"},
        {"///home/u/site/", "/home/u/site/"},
        {"///home/u/a%20b.html", "/home/u/a b.html"},
        {"/home/u/a.html", "/home/u/a.html"},
        {"///", "/"},
        // Decoded, then resolved, never above the root.
        {"///home/u/site/../a.html", "/home/u/a.html"},
        {"///home/u/site/%2e%2e/a.html", "/home/u/a.html"},
        {"///home/u/site/%2E%2E/%2e%2e/%2e%2e/%2e%2e/a.html", "/a.html"},
        {"///home/u/./a.html", "/home/u/a.html"},
        {"///home/u/site/..", "/home/u/"},
        {"///home/u/%252e%252e/a.html", "/home/u/%2e%2e/a.html"},
        {"///home/u/...", "/home/u/..."},
        // An escaped separator inside a segment: no file.
        {"///home/u/site/..%2F..%2Fa.html", ""},
        {"///home/u/site/..%2f..%2fa.html", ""},
        {"///home/u/site/..%5C..%5Ca.html", ""},
        {"///home/u/sub%2Fa.html", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fileURLPathToLocalPath(c.urlPath, PathSyntax::Posix), c.local) << c.urlPath;
    }
    // The zero byte survives the mapping. The expected value needs its length, 7 + 1 + 4 = 12,
    // because a plain C string would end at /a.html.
    EXPECT_EQ(fileURLPathToLocalPath("///a.html%00.gif", PathSyntax::Posix),
              std::string("/a.html\0.gif", 12));
}

TEST(LocalPath, WindowsMappingAsText) {
    struct Case {
        const char* urlPath;
        const char* local;
    };
    const Case cases[] = {
        {"///D|/site/a.htm", "D:\\site\\a.htm"},
        {"///D|/site/", "D:\\site\\"},
        {"///D|//|site/x%20y.htm", "D:\\site\\x y.htm"},
        {"/////srv/share/a.htm", "\\\\srv\\share\\a.htm"},
        {"/dir/a.htm", "\\dir\\a.htm"},
        {"///D|", "\\\\\\D|"},  // too short for the drive form
        {"///D|/site/../../x.htm", "D:\\x.htm"},
        {"/////srv/share/../../x.htm", "\\\\srv\\share\\x.htm"},
        {"///D|/site/..%5Cx.htm", ""},
        {"///D|/site/..%2Fx.htm", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fileURLPathToLocalPath(c.urlPath, PathSyntax::Windows), c.local) << c.urlPath;
    }
}

// Prefixes grow by one component, giving each folder and then the file for a spelling check. A
// drive or the POSIX root is not listed, as it has no name to compare.
TEST(LocalPath, CasePrefixes) {
    using V = std::vector<std::string>;
    EXPECT_EQ(casePrefixes("D:\\site\\a.htm", PathSyntax::Windows),
              (V{"D:\\site", "D:\\site\\a.htm"}));
    // The cut falls before each backslash, so the two leading ones of a share yield an empty
    // prefix and a lone backslash.
    EXPECT_EQ(casePrefixes("\\\\srv\\share\\a.htm", PathSyntax::Windows),
              (V{"", "\\", "\\\\srv", "\\\\srv\\share", "\\\\srv\\share\\a.htm"}));
    EXPECT_EQ(casePrefixes("/home/u/a.html", PathSyntax::Posix),
              (V{"/home", "/home/u", "/home/u/a.html"}));
    // A trailing slash adds no prefix, and a doubled one stays in the text without adding an
    // entry.
    EXPECT_EQ(casePrefixes("/home//u/", PathSyntax::Posix), (V{"/home", "/home//u"}));
    EXPECT_EQ(casePrefixes("/", PathSyntax::Posix), V{});
    EXPECT_EQ(lastPathComponent("D:\\site\\a.htm", PathSyntax::Windows), "a.htm");
    // In Windows syntax the drive's colon ends a component too, even with no backslash after it.
    EXPECT_EQ(lastPathComponent("D:site", PathSyntax::Windows), "site");
    EXPECT_EQ(lastPathComponent("/home/u", PathSyntax::Posix), "u");
}
