/*
 * Checks how crawl records become sitemap files, from the choice of records to the bytes on disk.
 * Most tests fill an in-memory crawl, turn it into entries, build the file texts and paths in
 * memory, then write them and validate the result with xmllint. When the limits force a split, the
 * first file built is the index and the parts follow it, an order the checks on file positions
 * rely on. The last test runs the one-pass writer against this two-step route and expects
 * identical files and identical failures.
 */
#include "control/sitemap.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

namespace {

namespace fs = std::filesystem;

const std::string kFixtures = std::string(ARBORMAP_SOURCE_DIR) + "/tests/fixtures/";

// The shell exits with 0 only when it finds the command, so the status alone answers the question.
bool haveXmllint() {
    return std::system("command -v xmllint >/dev/null 2>&1") == 0;
}

// Empty when the file is valid against the schema, else what xmllint said.
std::string schemaErrors(const std::string& file, const std::string& schema) {
    // popen hands over standard output only, so the error stream, where xmllint reports, is merged
    // into it. The single quotes keep spaces in the paths intact, but a path must not itself
    // contain a single quote.
    std::string command =
        "xmllint --noout --schema '" + kFixtures + schema + "' '" + file + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return "cannot run xmllint";
    std::string output;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    // The output is read to its end before this call: closing the pipe earlier could kill xmllint
    // while it is still writing. Only a normal exit with status 0 counts as valid; death by a
    // signal does not.
    int status = ::pclose(pipe);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    return output.substr(0, 2000);
}

// Binary mode keeps the bytes exact for comparison. A file that cannot be opened reads as an empty
// string.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Gives each test its own empty folder and its own crawl collection, which add fills and the test
// then turns into files.
class SitemapTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test name together keep tests that run side by side in separate
        // processes out of each other's folders.
        dir = fs::temp_directory_path() /
              ("arbormap-sitemap-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // The defaults describe a page that belongs in the sitemap: scanned, HTML and undated. A test
    // passes only what should differ, and a modified time of 0 yields no lastmod.
    void add(const std::string& url, int state = WebDocument::Scanned,
             const std::string& type = "text/html", int32_t modified = 0) {
        WebDocument d{URL(url), 1, "/"};
        d.state = state;
        d.contentType = type;
        d.lastModified = modified;
        crawl.addDocument(d);
    }

    // Writing comes before the xmllint check, so the files are on disk even where validation is
    // skipped. Both the assertion and the skip return from this helper only; the calling test
    // carries on with its next line.
    void writeAndValidate(const std::vector<SitemapFile>& files) {
        std::string failed;
        ASSERT_TRUE(writeSitemapFiles(files, failed)) << failed;
        if (!haveXmllint()) GTEST_SKIP() << "xmllint is not installed (Debian: libxml2-utils)";
        for (size_t k = 0; k < files.size(); ++k) {
            // Several files mean that the first is the index, which has a schema of its own. A
            // single file is a plain urlset.
            bool index = files.size() > 1 && k == 0;
            EXPECT_EQ(schemaErrors(files[k].path, index ? "siteindex.xsd" : "sitemap.xsd"), "")
                << files[k].path;
        }
    }

    fs::path dir;
    RAMCacheWebDocumentCollection crawl;
};

// One <url> per HTML page read over http or https; the date when known.
TEST_F(SitemapTest, PagesReadWithTheirDates) {
    add("http://www.example.org/b.html", WebDocument::Scanned, "text/html", 1714566600);
    // Added after b.html yet expected before it: the output follows the order of the addresses,
    // not the order of adding. The upper-case type shows that letter case in the content type does
    // not matter.
    add("http://www.example.org/a.html", WebDocument::Scanned, "TEXT/HTML");
    add("http://www.example.org/c.pdf", WebDocument::Scanned, "application/pdf");
    // The failed, redirected and unscanned records must all be missing from the text below, like
    // the PDF above and the file address at the end.
    add("http://www.example.org/gone.html", WebDocument::Failed);
    add("http://www.example.org/moved.html", WebDocument::Redirected);
    add("http://www.example.org/later.html", WebDocument::Unscanned);
    add("http://www.example.org:8080/port.html");
    add("https://www.example.org/secure.html");
    add("file:///srv/site/local.html");

    std::string path = (dir / "sitemap.xml").string();
    // Five entries stay within the default limits, so the one file takes the path itself and the
    // base address appears nowhere in it.
    auto files = buildSitemapFiles(sitemapEntries(crawl), path, "http://www.example.org/");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].path, path);
    EXPECT_EQ(files[0].text,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n"
              "<url><loc>http://www.example.org/a.html</loc></url>\n"
              "<url><loc>http://www.example.org/b.html</loc>"
              "<lastmod>2024-05-01T12:30:00Z</lastmod></url>\n"
              "<url><loc>http://www.example.org:8080/port.html</loc></url>\n"
              "<url><loc>https://www.example.org/secure.html</loc></url>\n"
              "</urlset>\n");
    writeAndValidate(files);
}

TEST_F(SitemapTest, LocationsAreEscaped) {
    // Holds characters that XML reserves. The ampersands and the apostrophe in the path come out
    // as entities, while the apostrophes in the query are already %27 by then.
    add("http://www.example.org/fish&chip's.html?a=1&b='2'");
    add("http://www.example.org/caf\xc3\xa9 menu.html");
    // The address is 23 + 2100 + 5 = 2128 characters long. It has to be left out whole, since a
    // shortened one would name another page.
    add("http://www.example.org/" + std::string(2100, 'x') + ".html");  // past the schema's bound
    auto files = buildSitemapFiles(sitemapEntries(crawl), (dir / "map.xml").string(), "");
    ASSERT_EQ(files.size(), 1u);
    const std::string& text = files[0].text;
    // A "'" in the query is encoded by the parse, as browsers send it.
    EXPECT_NE(text.find("<loc>http://www.example.org/fish&amp;chip&apos;s.html?a=1&amp;b=%272%27"
                        "</loc>"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("<loc>http://www.example.org/caf%C3%A9%20menu.html</loc>"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("xxxxx"), std::string::npos);
    writeAndValidate(files);
}

// Past the limits, numbered parts beside the file and an index in its place.
TEST_F(SitemapTest, SplitsByCountAndBySize) {
    for (int k = 0; k < 5; ++k) add("http://www.example.org/page" + std::to_string(k) + ".html");
    std::string path = (dir / "sitemap.xml").string();
    auto entries = sitemapEntries(crawl);

    SitemapLimits byCount;
    byCount.urls = 2;
    auto files = buildSitemapFiles(entries, path, "http://www.example.org/docs/", byCount);
    // Five pages at two per part make three parts, and the index brings the count to four. Each
    // location in the index is the base address followed by the part's file name.
    ASSERT_EQ(files.size(), 4u);
    EXPECT_EQ(files[0].path, path);
    EXPECT_EQ(files[0].text,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<sitemapindex xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n"
              "<sitemap><loc>http://www.example.org/docs/sitemap-1.xml</loc></sitemap>\n"
              "<sitemap><loc>http://www.example.org/docs/sitemap-2.xml</loc></sitemap>\n"
              "<sitemap><loc>http://www.example.org/docs/sitemap-3.xml</loc></sitemap>\n"
              "</sitemapindex>\n");
    EXPECT_EQ(files[1].path, (dir / "sitemap-1.xml").string());
    EXPECT_EQ(files[3].path, (dir / "sitemap-3.xml").string());
    // The third part holds the odd page out: page0 and page1 fill the first part, page2 and page3
    // the second.
    EXPECT_NE(files[3].text.find("page4.html"), std::string::npos);
    EXPECT_EQ(files[3].text.find("page3.html"), std::string::npos);
    writeAndValidate(files);

    // Each file holds as many records as fit in the byte limit.
    SitemapLimits bySize;
    // The size is that of a complete file, so the limit covers the header and the closing tag as
    // well as the records. All five addresses have the same length, so any two records fit exactly
    // and a third does not.
    bySize.bytes = files[1].text.size();  // exactly two records
    // A path without an extension still gives parts that end in .xml.
    auto sized = buildSitemapFiles(entries, (dir / "sized").string(), "http://h.example/", bySize);
    ASSERT_EQ(sized.size(), 4u);
    EXPECT_EQ(sized[1].path, (dir / "sized-1.xml").string());
    for (size_t k = 1; k < sized.size(); ++k) EXPECT_LE(sized[k].text.size(), bySize.bytes);
}

// A generated site of 60,000 pages: 50,000 in the first part, the rest in the
// second, both valid, and the index valid against its own schema.
TEST_F(SitemapTest, SixtyThousandPages) {
    // Odd pages carry a date and even ones do not, so both shapes of record go through the schema.
    // The highest value, 1700059999, still fits in 32 bits.
    for (int k = 0; k < 60000; ++k)
        add("http://www.example.org/section" + std::to_string(k / 1000) + "/page" +
                std::to_string(k) + ".html",
            WebDocument::Scanned, "text/html", k % 2 ? 1700000000 + k : 0);
    std::string path = (dir / "sitemap.xml").string();
    auto files = buildSitemapFiles(sitemapEntries(crawl), path, "http://www.example.org/");
    ASSERT_EQ(files.size(), 3u);
    // Searching for the closed tag keeps the <urlset line out of the count.
    auto count = [](const std::string& text) {
        size_t n = 0;
        for (size_t at = text.find("<url>"); at != std::string::npos;
             at = text.find("<url>", at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count(files[1].text), 50000u);
    EXPECT_EQ(count(files[2].text), 10000u);
    writeAndValidate(files);
    EXPECT_EQ(readFile(dir / "sitemap-2.xml"), files[2].text);
}

TEST_F(SitemapTest, FailedWriteKeepsTheOldFile) {
    std::string path = (dir / "sitemap.xml").string();
    std::ofstream(path) << "old";
    // A file cannot take the place of a folder, so the write fails even for a user whom file
    // permissions would not stop.
    fs::create_directories(dir / "sitemap-1.xml");  // a folder where a part should go
    add("http://www.example.org/a.html");
    add("http://www.example.org/b.html");
    SitemapLimits one;
    // One address per part turns two pages into an index and two parts, and the first part is the
    // blocked one.
    one.urls = 1;
    auto files = buildSitemapFiles(sitemapEntries(crawl), path, "http://www.example.org/", one);
    std::string failed;
    EXPECT_FALSE(writeSitemapFiles(files, failed));
    EXPECT_EQ(failed, (dir / "sitemap-1.xml").string());
    // The index must not be replaced when a part fails, or it would point to parts that were not
    // written.
    EXPECT_EQ(readFile(path), "old");
    // Finished names end in .xml, so a further dot after it marks a temporary name.
    for (const auto& entry : fs::directory_iterator(dir))
        EXPECT_EQ(entry.path().filename().string().find(".xml."), std::string::npos)
            << "temporary file left: " << entry.path();
}

TEST(Sitemap, PartBaseAndWebSites) {
    struct Case {
        const char* start;
        const char* base;
    };
    // The base is everything up to the last slash of the path. A bare host gains a slash, and in
    // the last case the slash inside the query does not count: the cut falls after /a/.
    const Case cases[] = {
        {"http://h.example/docs/index.html", "http://h.example/docs/"},
        {"http://h.example/docs/", "http://h.example/docs/"},
        {"http://h.example", "http://h.example/"},
        {"http://h.example:8080/a/b.html?x=/y#z", "http://h.example:8080/a/"},
    };
    for (const Case& c : cases) EXPECT_EQ(sitemapPartBase(c.start), c.base) << c.start;
    EXPECT_TRUE(isWebSite("http://h/"));
    // The scheme matches in any letter case, but a scheme with no host after it, as in the next
    // check, is not a site.
    EXPECT_TRUE(isWebSite("HTTPS://h/"));
    EXPECT_FALSE(isWebSite("http://"));
    EXPECT_FALSE(isWebSite("file:///srv/site/"));
    EXPECT_FALSE(isWebSite("/srv/site/"));
}

// Locations the schema takes, whatever bytes the crawl stored: "]]>" never
// ends anything, brackets only stay around an IPv6 host.
TEST_F(SitemapTest, LocationsTheSchemaTakes) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://www.example.org/a]]>b.html", "http://www.example.org/a%5D%5D%3Eb.html"},
        {"http://www.example.org/q.html?x=]]>&y=[2]",
         "http://www.example.org/q.html?x=%5D%5D%3E&y=%5B2%5D"},
        {"http://www.example.org/p<![CDATA[x]]>.html",
         "http://www.example.org/p%3C!%5BCDATA%5Bx%5D%5D%3E.html"},
        {"http://www.example.org/c[1].html", "http://www.example.org/c%5B1%5D.html"},
        {"http://[::1]:8080/v6[1].html", "http://[::1]:8080/v6%5B1%5D.html"},
        {"http://[2001:db8::7]/", "http://[2001:db8::7]/"},
        {"http://www.example.org/fish&chips.html?a=1&b='2'",
         "http://www.example.org/fish&chips.html?a=1&b='2'"},
        {"http://www.example.org/caf\xc3\xa9 \xe2\x82\xac.html",
         "http://www.example.org/caf%C3%A9%20%E2%82%AC.html"},
        {"http://www.example.org/100%.html?p=%zz&q=%4",
         "http://www.example.org/100%25.html?p=%25zz&q=%254"},
        {"http://www.example.org/kept%20escape%C3%A9",
         "http://www.example.org/kept%20escape%C3%A9"},
        {"http://www.example.org/a#b#c", "http://www.example.org/a#b%23c"},
    };
    for (const auto& [url, location] : cases) EXPECT_EQ(sitemapLocation(url), location) << url;

    // The same through the file, validated against the schema.
    std::string path = (dir / "sitemap.xml").string();
    std::vector<SitemapEntry> entries;
    // The raw addresses go straight into entries, past the URL parse that add would apply and that
    // would already have encoded some of these bytes.
    for (const auto& [url, location] : cases) entries.push_back({url, 1714566600});
    auto files = buildSitemapFiles(entries, path, "");
    ASSERT_EQ(files.size(), 1u);
    // XML escaping follows the percent-encoding, so the apostrophes that sitemapLocation left
    // alone come out as &apos; here.
    EXPECT_NE(files[0].text.find(
                  "<loc>http://www.example.org/fish&amp;chips.html?a=1&amp;b=&apos;2&apos;</loc>"),
              std::string::npos);
    EXPECT_EQ(files[0].text.find("]]>"), std::string::npos);
    writeAndValidate(files);
}

// A <lastmod> only for a real date: none for a date that did not parse (-1),
// one past the 32-bit range (held at its end), or none at all.
TEST_F(SitemapTest, DatesOnlyWhenReal) {
    // The cases sit on both sides of each bound: 1 is the earliest date accepted and INT32_MAX - 1
    // the latest. A null pointer means that no date is expected.
    const std::pair<int32_t, const char*> cases[] = {
        {1714566600, "2024-05-01T12:30:00Z"},
        {1, "1970-01-01T00:00:01Z"},
        {INT32_MAX - 1, "2038-01-19T03:14:06Z"},
        {0, nullptr},
        {-1, nullptr},
        {INT32_MAX, nullptr},
        {INT32_MIN, nullptr},
    };
    std::vector<SitemapEntry> entries;
    for (const auto& [seconds, date] : cases) {
        // The seconds are part of the address, so each case can find its own record in the text.
        entries.push_back(
            {"http://www.example.org/p" + std::to_string(seconds) + ".html", seconds});
        EXPECT_EQ(isKnownModificationTime(seconds), date != nullptr) << seconds;
    }
    auto files = buildSitemapFiles(entries, (dir / "dates.xml").string(), "");
    ASSERT_EQ(files.size(), 1u);
    const std::string& text = files[0].text;
    for (const auto& [seconds, date] : cases) {
        const std::string loc =
            "<loc>http://www.example.org/p" + std::to_string(seconds) + ".html</loc>";
        // The closing tag belongs to the match. An undated record must close right after its
        // location, so an unwanted lastmod makes the search fail.
        const std::string expected =
            loc + (date ? std::string("<lastmod>") + date + "</lastmod>" : "") + "</url>";
        EXPECT_NE(text.find(expected), std::string::npos) << seconds << "\n" << text;
    }
    // One second before the epoch falls in 1969, which is the year a formatted -1 would show.
    EXPECT_EQ(text.find("1969"), std::string::npos);
    writeAndValidate(files);
}

// Standard output holds one urlset; an index with parts cannot go there, and
// nothing is written when it would.
TEST_F(SitemapTest, OneFileIntoAStreamButNoParts) {
    for (int k = 0; k < 3; ++k) add("http://www.example.org/page" + std::to_string(k) + ".html");
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    // Names the write end of the pipe as a path, so the writer opens a stream in place of a
    // regular file.
    const std::string stream = "/dev/fd/" + std::to_string(ends[1]);
    std::string failed;
    auto one = buildSitemapFiles(sitemapEntries(crawl), stream, "http://www.example.org/");
    ASSERT_EQ(one.size(), 1u);
    // Nothing reads until this call returns, so the text has to fit in the pipe's buffer; a much
    // longer one would block here.
    ASSERT_TRUE(writeSitemapFiles(one, failed)) << failed;
    // One byte larger than the text, so surplus output would show up in the count that read
    // returns.
    std::string got(one[0].text.size() + 1, '\0');
    EXPECT_EQ(::read(ends[0], got.data(), got.size()), static_cast<ssize_t>(one[0].text.size()));
    got.resize(one[0].text.size());
    EXPECT_EQ(got, one[0].text);

    SitemapLimits small;
    // Three pages at two per part need two parts and an index, three files in all.
    small.urls = 2;
    auto split = buildSitemapFiles(sitemapEntries(crawl), stream, "http://www.example.org/", small);
    ASSERT_EQ(split.size(), 3u);
    // Cleared so that the EFBIG checked below can only come from the call.
    errno = 0;
    EXPECT_FALSE(writeSitemapFiles(split, failed));
    EXPECT_EQ(errno, EFBIG);
    EXPECT_EQ(failed, stream);
    for (size_t k = 1; k < split.size(); ++k) EXPECT_FALSE(fs::exists(split[k].path));
    ::close(ends[1]);
    char byte;
    // With the write ends closed, an empty pipe reads as end of file. A byte from the refused
    // write would be returned here instead, and a write end left open would make this call wait.
    EXPECT_EQ(::read(ends[0], &byte, 1), 0);  // nothing more came
    ::close(ends[0]);
}

}  // namespace

namespace {

// The files in dir, by name, with their texts.
std::map<std::string, std::string> filesIn(const fs::path& dir) {
    // Comparing two such maps checks the names and the contents at once, so a missing or surplus
    // file is a difference too.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(dir))
        files[entry.path().filename().string()] = readFile(entry.path());
    return files;
}

}  // namespace

// Written in one pass over the records, the files of the two steps: one file,
// parts by count and by size, and the same failures.
TEST_F(SitemapTest, FromTheRecordsTheFilesOfTheTwoSteps) {
    // Every third page, from p0 to p21, has no date, so records of two lengths meet the byte
    // limits.
    for (int k = 0; k < 23; ++k)
        add("http://www.example.org/p" + std::to_string(k) + ".html", WebDocument::Scanned,
            "text/html", k % 3 ? 1700000000 + k : 0);
    // Both routes have to skip this record. If one counted it, the limit of 23 would force a split
    // there.
    add("http://www.example.org/image.gif", WebDocument::Scanned, "image/gif");
    // 23 is the exact number of pages and still gives one file, while 22 leaves a second part with
    // a single page. A limit of 5 gives parts of 5, 5, 5, 5 and 3, and a limit of 1 gives 23
    // parts. With 50000 addresses and 400 bytes only the size can split.
    const std::vector<std::pair<size_t, size_t>> limits = {
        {50000, 52428800}, {23, 52428800}, {22, 52428800}, {5, 52428800},
        {1, 52428800},     {50000, 400},   {3, 300}};
    for (const auto& [urls, bytes] : limits) {
        SCOPED_TRACE(std::to_string(urls) + " urls, " + std::to_string(bytes) + " bytes");
        SitemapLimits limit;
        limit.urls = urls;
        limit.bytes = bytes;
        const fs::path two = dir / "two", one = dir / "one";
        // Both folders start empty in each round, or parts from a limit that made more of them
        // would remain and be compared.
        fs::remove_all(two);
        fs::remove_all(one);
        fs::create_directories(two);
        fs::create_directories(one);
        std::string failed;
        ASSERT_TRUE(
            writeSitemapFiles(buildSitemapFiles(sitemapEntries(crawl), (two / "map.xml").string(),
                                                "http://h/", limit),
                              failed));
        // Same file name and base address as in the two steps, so the part names and the index
        // texts can match exactly.
        ASSERT_TRUE(
            writeSitemapFromRecords(crawl, (one / "map.xml").string(), "http://h/", failed, limit))
            << failed;
        EXPECT_EQ(filesIn(one), filesIn(two));
    }

    SitemapLimits five;
    five.urls = 5;
    // A part that cannot be written: the same file named, the old index kept.
    std::string path = (dir / "sitemap.xml").string();
    std::ofstream(path) << "old";
    // Five pages per part make five parts of the 23 pages, and this folder blocks the second, so
    // the failure comes after a part that can be written.
    fs::create_directories(dir / "sitemap-2.xml");
    std::string failed, failedToo;
    EXPECT_FALSE(writeSitemapFiles(
        buildSitemapFiles(sitemapEntries(crawl), path, "http://h/", five), failed));
    EXPECT_FALSE(writeSitemapFromRecords(crawl, path, "http://h/", failedToo, five));
    // Both routes must stop at the same file, so a caller can report the failure alike whichever
    // route it took.
    EXPECT_EQ(failedToo, failed);
    EXPECT_EQ(readFile(path), "old");

    // Parts into a stream: refused before anything is written.
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const std::string stream = "/dev/fd/" + std::to_string(ends[1]);
    errno = 0;
    // With 23 pages and a limit of five this needs parts, which a stream cannot take. The error
    // and the path reported are those of the two-step writer.
    EXPECT_FALSE(writeSitemapFromRecords(crawl, stream, "http://h/", failed, five));
    EXPECT_EQ(errno, EFBIG);
    EXPECT_EQ(failed, stream);
    ::close(ends[0]);
    ::close(ends[1]);
}
