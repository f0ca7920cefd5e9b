/*
 * Builds small crawls in memory, turns them into a CrawlReport and compares the findings and the
 * written forms with exact expected text. The helpers record, redirect and failed make single
 * documents, fillSite joins them into one shared site, and buildCrawlReport reads the collection
 * before formatReport, writeReport or writeReportFile renders the result. The later tests start
 * from the hand-made report of checkReport, with no crawl behind it, for the check text, Markdown,
 * JUnit and merging. Results for external links come in through addExternalChecks, which has to
 * follow buildCrawlReport because it adds to a finished report. The disk is used just for letter
 * case and file writing, in a temporary directory per test.
 */
#include "control/report.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "control/externalcheck.h"
#include "control/reportwriters.h"

namespace {

namespace fs = std::filesystem;

// The state is set by hand, as if a crawl had ended there, so nothing is fetched. Links that
// differ only in their fragment stay separate entries here; folding them together is left to the
// report.
WebDocument record(const std::string& url, int state, std::vector<std::string> links = {}) {
    WebDocument document(URL(url), 1, "");
    document.state = state;
    for (const std::string& link : links) document.links.emplace_back(URL(link), 0);
    return document;
}

// A redirect record holds just its next hop. A chain is therefore several records, q.html to
// q2.html and q2.html to r.html, and the report has to walk them through the collection to find
// the end.
WebDocument redirect(const std::string& url, const std::string& to) {
    WebDocument document = record(url, WebDocument::Redirected);
    document.redirectURL = URL(to);
    return document;
}

// The attempt count is stored as given, and 0 is a value the report must cope with: z.html is
// stored with 0 and reported as 1 attempt. Pass RetryPending as the state for a failure that may
// still be tried again.
WebDocument failed(const std::string& url, const std::string& error, int attempts,
                   int state = WebDocument::Failed) {
    WebDocument document = record(url, state);
    document.errorText = error;
    document.failedAttempts = attempts;
    return document;
}

// A count still at 0 after buildCrawlReport shows that building a report reads the collection
// without running the visitors registered on it.
struct CountingVisitor : WebDocumentVisitor {
    int calls = 0;
    bool visit(WebDocument&, const char*) override {
        ++calls;
        return true;
    }
};

// A crawl with a page P linking straight to a 404 and through a redirect chain
// to a page that later failed, a loop of redirects, and a retry still pending.
void fillSite(WebDocumentCollection& c) {
    // Several tests rely on the exact make-up of these ten records: 1 Unscanned, 2 Scanned, 2
    // Failed, 4 Redirected and 1 RetryPending. A record added here changes the counts, the text
    // form and the summary line expected below. The records are not added in URL order, so the
    // sorted findings cannot come from the order of insertion.
    const std::string s = "http://site.example/";
    // q.html is linked twice, once with a fragment. The report lists it as one link to a redirect,
    // but both links count in linksChecked.
    c.addDocument(record(s + "p.html", WebDocument::Scanned,
                         {s + "z.html", s + "q.html", s + "loop1.html", s + "q.html#again"}));
    c.addDocument(failed(s + "z.html", "404: Not Found", 0));
    c.addDocument(redirect(s + "q.html", s + "q2.html"));
    c.addDocument(redirect(s + "q2.html", s + "r.html"));
    c.addDocument(failed(s + "r.html", "Connect failed", 3));
    // The two records point at each other, so following redirects without remembering the URLs
    // already seen would not end.
    c.addDocument(redirect(s + "loop1.html", s + "loop2.html"));
    c.addDocument(redirect(s + "loop2.html", s + "loop1.html"));
    // r.html is reached directly from here and through q.html and q2.html from p.html, which gives
    // one broken link with two kinds of referrer.
    c.addDocument(record(s + "a.html", WebDocument::Scanned, {s + "r.html", s + "t.html"}));
    c.addDocument(
        failed(s + "t.html", "Connect failed, will retry later", 1, WebDocument::RetryPending));
    // No page links here, so this record shows up in the state counts and in no finding.
    c.addDocument(record(s + "u.html", WebDocument::Unscanned));
}

// Owns one directory on disk and removes it with its contents when the test ends, also when an
// ASSERT leaves the test early.
class TempDir {
  public:
    TempDir() {
        // mkdtemp writes the final name over the X characters in place, so it needs the writable
        // buffer of this string, which then holds the real path.
        std::string pattern = (fs::temp_directory_path() / "arbormap-report-XXXXXX").string();
        path = ::mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~TempDir() {
        // The overload with an error code reports failure instead of throwing; an exception
        // leaving a destructor would end the whole test program.
        std::error_code ec;
        if (!path.empty()) fs::remove_all(path, ec);
    }
    // Creates the parent directories first, so "sub/page.html" works in an empty directory. The
    // tests look at the names, not at the content.
    void file(const std::string& name) {
        fs::create_directories(fs::path(path + "/" + name).parent_path());
        std::ofstream(path + "/" + name) << "<html></html>";
    }
    // Has no trailing slash, so callers add one. Empty when the directory could not be created.
    std::string path;
};

TEST(ReportTest, JsonQuoteEscapesEveryByteIntoValidJson) {
    // Both sides are std::string, not plain pointers, because the last case holds a NUL: built
    // with the length 3 it keeps all of "a", NUL, "b", where a C string would end after the "a".
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain http://a/b?c=d", "\"plain http://a/b?c=d\""},
        {"q\"b\\s/", "\"q\\\"b\\\\s/\""},
        {"\n\r\t\b\f\x01\x1f\x7f", "\"\\n\\r\\t\\u0008\\u000c\\u0001\\u001f\\u007f\""},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
         "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
        {"\xff", "\"\\u00ff\""},                                   // never UTF-8
        {"\x80z", "\"\\u0080z\""},                                 // a lone continuation byte
        {"\xc0\xaf", "\"\\u00c0\\u00af\""},                        // an overlong "/"
        {"\xed\xa0\x80", "\"\\u00ed\\u00a0\\u0080\""},             // a surrogate
        {"\xe2\x82", "\"\\u00e2\\u0082\""},                        // cut short at the end
        {"\xf4\x90\x80\x80", "\"\\u00f4\\u0090\\u0080\\u0080\""},  // past U+10FFFF
        {std::string("a\0b", 3), "\"a\\u0000b\""},
    };
    for (const Case& c : cases) EXPECT_EQ(jsonQuote(c.in), c.out) << c.in;
}

// Two rules apply in turn. A field that starts with =, +, - or @ gets an apostrophe so that a
// spreadsheet takes it as text, and quoting is then applied to the result: -1,2 becomes '-1,2 and,
// because of its comma, ends with the apostrophe inside the quotes. A leading space is quoted as
// well, although RFC 4180 does not ask for it.
TEST(ReportTest, CsvFieldQuotesAsRfc4180AndDisarmsFormulas) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"http://a/b", "http://a/b"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"one\ntwo", "\"one\ntwo\""},
        {"cr\r", "\"cr\r\""},
        {" lead", "\" lead\""},
        {"=HYPERLINK(1)", "'=HYPERLINK(1)"},
        {"+1", "'+1"},
        {"-1,2", "\"'-1,2\""},
        {"@x", "'@x"},
    };
    for (const Case& c : cases) EXPECT_EQ(csvField(c.in), c.out) << c.in;
}

// Just the last extension of the last path component decides, in either letter case. In
// "dir.json/report" the dot belongs to the directory and in "report.json.bak" the last extension
// is bak, so both fall back to Text, as a name with no extension does.
TEST(ReportTest, FormatFollowsTheExtension) {
    struct Case {
        const char* path;
        ReportFormat format;
    } cases[] = {
        {"r.json", ReportFormat::Json},          {"/x/R.JSON", ReportFormat::Json},
        {"out.csv", ReportFormat::Csv},          {"out.Csv", ReportFormat::Csv},
        {"report.txt", ReportFormat::Text},      {"report", ReportFormat::Text},
        {"dir.json/report", ReportFormat::Text}, {"report.json.bak", ReportFormat::Text},
    };
    for (const Case& c : cases) EXPECT_EQ(reportFormatForPath(c.path), c.format) << c.path;
}

TEST(ReportTest, CrawlResultNames) {
    EXPECT_EQ(crawlResultName(ScanJobResult::Done, false), "done");
    EXPECT_EQ(crawlResultName(ScanJobResult::Failed, false), "failed");
    // A crawl that the user stops also ends as Failed, so the second argument is what tells
    // "stopped" from "failed".
    EXPECT_EQ(crawlResultName(ScanJobResult::Failed, true), "stopped");
    EXPECT_EQ(crawlResultName(ScanJobResult::OutlineNotWritten, false), "outline not written");
    EXPECT_EQ(documentStateName(WebDocument::RetryPending), "RetryPending");
    // A state without a name is given as its number instead of an empty or misleading word.
    EXPECT_EQ(documentStateName(64), "64");
}

TEST(ReportTest, FindingsOfACrawlAreSortedAndTheCollectionIsLeftAlone) {
    RAMCacheWebDocumentCollection site;
    fillSite(site);
    auto visitor = makeSharedRef<CountingVisitor>();
    site.addVisitor(SharedRef<WebDocumentVisitor>(visitor));

    // The result text is handed in by the caller, because the collection holds documents and not
    // how the crawl ended.
    CrawlReport report = buildCrawlReport(site, "done");
    EXPECT_EQ(visitor->calls, 0);
    EXPECT_EQ(site.documentCount(), 10);

    const std::string s = "http://site.example/";
    // documents counts the ten records, whatever their state, while pages counts the two that were
    // Scanned.
    EXPECT_EQ(report.documents, 10);
    EXPECT_EQ(report.pages, 2);
    // The comparison covers order and zeros too: the states come in a fixed order, not by name or
    // count, and BadURL is listed although no record has it.
    std::vector<std::pair<std::string, int32_t>> states = {{"Unscanned", 1}, {"Scanned", 2},
                                                           {"Failed", 2},    {"Redirected", 4},
                                                           {"BadURL", 0},    {"RetryPending", 1}};
    EXPECT_EQ(report.stateCounts, states);

    ASSERT_EQ(report.brokenLinks.size(), 3u);
    // The findings are sorted by URL, so r.html leads although z.html was added first, and the
    // referrers inside a finding are sorted by page, a.html before p.html.
    const BrokenLinkFinding& r = report.brokenLinks[0];
    EXPECT_EQ(r.url, s + "r.html");
    EXPECT_EQ(r.attempts, 3);
    ASSERT_EQ(r.referrers.size(), 2u);
    EXPECT_EQ(r.referrers[0].url, s + "a.html");
    EXPECT_FALSE(r.referrers[0].throughRedirect);
    EXPECT_EQ(r.referrers[1].url, s + "p.html");
    EXPECT_TRUE(r.referrers[1].throughRedirect);
    EXPECT_EQ(report.brokenLinks[1].url, s + "t.html");
    // A page whose retry never came is reported as broken too; its state lets the written forms
    // say "still pending" instead of "failed".
    EXPECT_EQ(report.brokenLinks[1].state, WebDocument::RetryPending);
    EXPECT_EQ(report.brokenLinks[2].url, s + "z.html");
    EXPECT_EQ(report.brokenLinks[2].attempts, 1) << "a 404 is one attempt";

    // The three links of p.html that hit a redirect give two findings, because q.html and
    // q.html#again are one target. q2.html and loop2.html redirect as well, but no page links to
    // them directly, so they are not findings.
    ASSERT_EQ(report.linksToRedirects.size(), 2u);
    EXPECT_EQ(report.linksToRedirects[0].link, s + "loop1.html");
    // The walk goes from loop1.html to loop2.html and back to loop1.html, which it has seen, and
    // stops there. A loop is therefore a link to a redirect, not a broken link.
    EXPECT_EQ(report.linksToRedirects[0].target, s + "loop1.html") << "the loop ends";
    EXPECT_EQ(report.linksToRedirects[1].page, s + "p.html");
    EXPECT_EQ(report.linksToRedirects[1].link, s + "q.html");
    EXPECT_EQ(report.linksToRedirects[1].target, s + "r.html");
    // Case findings come from file: documents, and this site is http.
    EXPECT_TRUE(report.caseMismatches.empty());

    EXPECT_EQ(reportSummaryLine(report),
              "2 pages, 3 broken links, 2 links to redirects, 0 case mismatches");
}

// Three links of the page reach r.html: q.html and q2.html through redirects and r.html directly.
// The report keeps one referrer per page, with the details of the earliest of these links, even
// though a direct link follows later.
TEST(ReportTest, ReferrerDetailIsTheFirstLinkThatLeadsThereOnSmallAndLargePages) {
    // Past some links a page is indexed instead of walked: the same answers.
    const std::string s = "http://site.example/";
    // The three sizes are there to run both ways of searching a page. The padding links lead to
    // URLs without a record, so they add length but no findings.
    for (int pad : {0, 5, 200}) {
        RAMCacheWebDocumentCollection site;
        WebDocument p = record(s + "p.html", WebDocument::Scanned);
        for (int i = 0; i < pad; ++i) p.links.emplace_back(URL(s + "ok" + std::to_string(i)), 0);
        // A link that does not parse has to be passed over without a finding, yet it still takes a
        // place in the numbering below.
        p.links.emplace_back(URL("::not a url"), 0);
        for (const char* name : {"z.html", "q.html", "z.html#again", "r.html", "q2.html"})
            p.links.emplace_back(URL(s + name), 0);
        int line = 0;
        for (WebLink& link : p.links) link.line = ++line;
        site.addDocument(p);
        site.addDocument(failed(s + "z.html", "404: Not Found", 0));
        site.addDocument(redirect(s + "q.html", s + "q2.html"));
        site.addDocument(redirect(s + "q2.html", s + "r.html"));
        site.addDocument(failed(s + "r.html", "Connect failed", 3));

        CrawlReport report = buildCrawlReport(site, "done");
        ASSERT_EQ(report.brokenLinks.size(), 2u) << pad;
        const BrokenLinkFinding& r = report.brokenLinks[0];
        ASSERT_EQ(r.referrers.size(), 1u);
        EXPECT_TRUE(r.referrers[0].throughRedirect);
        EXPECT_EQ(r.referrers[0].line, pad + 3) << "q.html, before the direct link";
        const BrokenLinkFinding& z = report.brokenLinks[1];
        ASSERT_EQ(z.referrers.size(), 1u);
        EXPECT_FALSE(z.referrers[0].throughRedirect);
        // z.html#again on line pad + 4 leads to the same record, but it comes later and so does
        // not replace this line.
        EXPECT_EQ(z.referrers[0].line, pad + 2) << pad;
    }
}

TEST(ReportTest, TextAndCsvForms) {
    RAMCacheWebDocumentCollection site;
    fillSite(site);
    CrawlReport report = buildCrawlReport(site, "stopped");
    const std::string s = "http://site.example/";
    // Besides the layout, this fixes the wording that depends on the data: "3 attempts" against "1
    // attempt", "still pending" for RetryPending, "through a redirect" on the one indirect
    // referrer, and "none" under a heading whose count is 0.
    EXPECT_EQ(formatReport(report, ReportFormat::Text),
              "Crawl report\n"
              "Result: stopped\n"
              "Records: 10 (Unscanned 1, Scanned 2, Failed 2, Redirected 4, BadURL 0, "
              "RetryPending 1)\n"
              "\n"
              "Broken links (3)\n"
              "  " +
                  s +
                  "r.html\n"
                  "    failed after 3 attempts: Connect failed\n"
                  "    linked from " +
                  s +
                  "a.html\n"
                  "    linked from " +
                  s +
                  "p.html, through a redirect\n"
                  "  " +
                  s +
                  "t.html\n"
                  "    still pending after 1 attempt: Connect failed, will retry later\n"
                  "    linked from " +
                  s +
                  "a.html\n"
                  "  " +
                  s +
                  "z.html\n"
                  "    failed after 1 attempt: 404: Not Found\n"
                  "    linked from " +
                  s +
                  "p.html\n"
                  "\n"
                  "Links to redirects (2)\n"
                  "  " +
                  s +
                  "p.html\n"
                  "    links to " +
                  s + "loop1.html, which leads to " + s +
                  "loop1.html\n"
                  "    links to " +
                  s + "q.html, which leads to " + s +
                  "r.html\n"
                  "\n"
                  "Case mismatches (0)\n"
                  "  none\n"
                  "\n"
                  "2 pages, 3 broken links, 2 links to redirects, 0 case mismatches\n");
    // The different kinds of finding share one header of twelve columns and leave blank what they
    // do not have, so a new column changes every row. Rows end with CR LF, while several referrers
    // share one field divided by LF, which is why the r.html row has a quoted field. The t.html
    // row has quotes because of the comma in its error text.
    EXPECT_EQ(formatReport(report, ReportFormat::Csv),
              "kind,url,state,attempts,detail,link,target,referrers,status,tags,lines,texts\r\n"
              "broken link," +
                  s + "r.html,Failed,3,Connect failed,,,\"" + s + "a.html\n" + s +
                  "p.html (through a redirect)\",,,,\r\n"
                  "broken link," +
                  s + "t.html,RetryPending,1,\"Connect failed, will retry later\",,," + s +
                  "a.html,,,,\r\n"
                  "broken link," +
                  s + "z.html,Failed,1,404: Not Found,,," + s +
                  "p.html,,,,\r\n"
                  "link to redirect," +
                  s + "p.html,,,," + s + "loop1.html," + s +
                  "loop1.html,,,,,\r\n"
                  "link to redirect," +
                  s + "p.html,,,," + s + "q.html," + s + "r.html,,,,,\r\n");
}

TEST(ReportTest, JsonFormHoldsOddBytesSafely) {
    RAMCacheWebDocumentCollection site;
    // The link and the failed record below are built from the same odd text and go through the
    // same URL parse, so they still match and the link is found broken.
    site.addDocument(record("http://site.example/", WebDocument::Scanned,
                            {"http://site.example/\xff\"x\".html"}));
    site.addDocument(failed("http://site.example/\xff\"x\".html", "bad\nline", 2));
    CrawlReport report = buildCrawlReport(site, "done");
    std::string json = formatReport(report, ReportFormat::Json);
    // The link's odd bytes are percent-encoded by the parse, as browsers send them.
    EXPECT_NE(json.find("\"url\": \"http://site.example/%FF%22x%22.html\""), std::string::npos)
        << json;
    EXPECT_NE(json.find("\"error\": \"bad\\nline\""), std::string::npos);
    EXPECT_NE(json.find("\"throughRedirect\": false"), std::string::npos);
    // This list is written as an empty array and not left out, so a reader of the JSON can rely on
    // the key.
    EXPECT_NE(json.find("\"linksToRedirects\": [],"), std::string::npos);
    // The byte 0xff cannot occur in UTF-8, so one left as it was would make the whole document
    // invalid JSON.
    EXPECT_EQ(json.find('\xff'), std::string::npos);
    // Text keeps bytes but not control characters.
    std::string text = formatReport(report, ReportFormat::Text);
    // The newline inside the error is written as \x0a, which keeps one finding on its own line.
    EXPECT_NE(text.find("failed after 2 attempts: bad\\x0aline\n"), std::string::npos) << text;
}

TEST(ReportTest, CaseFindingsOnAFileSite) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    // The names stored on disk are what the failed links are compared with. Twin.html and
    // twin.html are two files only where the file system tells letter case apart.
    dir.file("sub/page.html");
    dir.file("Twin.html");
    dir.file("twin.html");
    const std::string base = "file://" + dir.path + "/";

    RAMCacheWebDocumentCollection site;
    // Of these four links Sub/page.html and SUB/ differ from a stored name in letter case alone,
    // twin.html exists as written, and gone.html has no counterpart, so it is a broken link
    // without a case finding.
    site.addDocument(
        record(base, WebDocument::Scanned,
               {base + "Sub/page.html", base + "twin.html", base + "gone.html", base + "SUB/"}));
    site.addDocument(failed(base + "Sub/page.html", "File does not exist", 3));
    site.addDocument(failed(base + "SUB/", "Directory does not exist", 3));
    site.addDocument(failed(base + "gone.html", "File does not exist", 3));
    WebDocument twin = record(base + "twin.html", WebDocument::Scanned);
    // No crawl runs here, so the flags it would leave on a document are set by hand.
    twin.caseVariant = true;
    site.addDocument(twin);
    // With both flags set the finding is a Mismatch, not a Variant, and its detail gives both
    // reasons joined by a semicolon.
    WebDocument odd = record(base + "sub/page.html", WebDocument::Scanned);
    odd.caseMismatch = true;
    odd.caseVariant = true;
    site.addDocument(odd);
    // Only file: documents count, whatever their flags say.
    WebDocument web = record("http://site.example/A.html", WebDocument::Scanned);
    web.caseMismatch = true;
    site.addDocument(web);

    CrawlReport report = buildCrawlReport(site, "done");
    // The order is by byte value, with capitals before small letters: SUB/, Sub/page.html,
    // sub/page.html, twin.html.
    ASSERT_EQ(report.caseMismatches.size(), 4u);
    const CaseFinding& dirLink = report.caseMismatches[0];
    EXPECT_EQ(dirLink.url, base + "SUB/");
    EXPECT_EQ(dirLink.kind, CaseFinding::OnlyCaseDiffers);
    // The suggested URL is a directory as the link was, so it keeps the trailing slash.
    EXPECT_EQ(dirLink.diskURL, base + "sub/");
    const CaseFinding& page = report.caseMismatches[1];
    EXPECT_EQ(page.url, base + "Sub/page.html");
    EXPECT_EQ(page.detail, "differs only in letter case from " + base + "sub/page.html");
    ASSERT_EQ(page.referrers.size(), 1u);
    EXPECT_EQ(page.referrers[0].url, base);
    EXPECT_EQ(report.caseMismatches[2].url, base + "sub/page.html");
    EXPECT_EQ(report.caseMismatches[2].kind, CaseFinding::Mismatch);
    EXPECT_EQ(report.caseMismatches[2].detail,
              "a name on its path is not stored in this letter case; a name on its path is "
              "also stored in other letter case");
    EXPECT_EQ(report.caseMismatches[3].url, base + "twin.html");
    EXPECT_EQ(report.caseMismatches[3].kind, CaseFinding::Variant);
    EXPECT_EQ(report.brokenLinks.size(), 3u) << "case findings stay broken links too";
}

TEST(ReportTest, WritingReportsErrors) {
    TempDir dir;
    RAMCacheWebDocumentCollection site;
    fillSite(site);
    CrawlReport report = buildCrawlReport(site, "done");
    std::string error;
    // The format is taken from the file name, here .csv. The file is read back in binary mode so
    // that the CR LF row ends are compared as written.
    EXPECT_TRUE(writeReportFile(report, dir.path + "/r.csv", error)) << error;
    std::ifstream in(dir.path + "/r.csv", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, formatReport(report, ReportFormat::Csv));

    // The writer does not create the missing directory; it returns false and puts the system's
    // message first in error. rfind with position 0 tests just the start of the string, so more
    // text may follow the message.
    EXPECT_FALSE(writeReportFile(report, dir.path + "/none/r.json", error));
    EXPECT_EQ(error.rfind("No such file or directory", 0), 0u) << error;
}

// A report of many findings reaches its sink in parts, together exactly the
// whole text; a sink that fails stops the writer with false.
TEST(ReportTest, WrittenInPartsAsTheWholeText) {
    RAMCacheWebDocumentCollection site;
    const std::string s = "http://site.example/";
    std::vector<std::string> links;
    // Three thousand findings make each of the three forms longer than two parts; with a short
    // report the test could pass without the writer ever dividing its output.
    for (int i = 0; i < 3000; ++i) links.push_back(s + "missing" + std::to_string(i) + ".html");
    site.addDocument(record(s, WebDocument::Scanned, links));
    for (const std::string& link : links) site.addDocument(failed(link, "404: Not Found", 1));
    const CrawlReport report = buildCrawlReport(site, "done");
    for (ReportFormat format : {ReportFormat::Text, ReportFormat::Json, ReportFormat::Csv}) {
        const std::string whole = formatReport(report, format);
        ASSERT_GT(whole.size(), 2 * kReportPart) << static_cast<int>(format);
        std::string joined;
        int parts = 0;
        std::size_t largest = 0;
        // The sink returns true to ask for more. Joining the parts and comparing them with
        // formatReport shows that nothing is lost, repeated or reordered at the borders.
        EXPECT_TRUE(writeReport(report, format, [&](std::string_view part) {
            joined += part;
            ++parts;
            largest = std::max(largest, part.size());
            return true;
        }));
        EXPECT_EQ(joined, whole);
        EXPECT_GT(parts, 2);
        // A part is a little more than the part size, never the whole.
        EXPECT_LT(largest, 2 * kReportPart);
        int calls = 0;
        // This sink takes the first part and refuses the second, so exactly two calls mean that
        // the writer stopped at the refusal.
        EXPECT_FALSE(writeReport(report, format, [&](std::string_view) { return ++calls < 2; }));
        EXPECT_EQ(calls, 2) << "nothing more after the refused part";
    }
}

// Checks the time or a stop left without an answer are a finding of their
// own in every format, never a broken link.
TEST(ReportTest, UncheckedExternalLinksAreNotBroken) {
    RAMCacheWebDocumentCollection site;
    const std::string s = "http://site.example/";
    const std::string gone = "http://other.example/gone", late = "http://other.example/late";
    // The two outside URLs have records but were not read by the crawl. Unscanned records give no
    // finding by themselves, so the findings below come from the checks handed to
    // addExternalChecks.
    site.addDocument(record(s, WebDocument::Scanned, {gone, late}));
    site.addDocument(record(gone, WebDocument::Unscanned));
    site.addDocument(record(late, WebDocument::Unscanned));
    CrawlReport report = buildCrawlReport(site, "done");
    // The fields left at their defaults make this a check that was carried out and failed, as "1
    // of 1 checked" in the text form shows.
    ExternalCheck broken;
    broken.url = gone;
    broken.status = 404;
    broken.method = "HEAD";
    broken.error = "404: Not Found";
    ExternalCheck unchecked;
    unchecked.url = late;
    // Both flags are needed: the link was not checked, and it belongs in externalUnchecked, which
    // is separate from externalNotChecked.
    unchecked.checked = false;
    unchecked.unchecked = true;
    unchecked.error = "not checked in time";
    // The site is passed again because the referrers of an external URL are found among the links
    // of its pages.
    addExternalChecks(report, site, {broken, unchecked});
    ASSERT_EQ(report.externalBroken.size(), 1u);
    EXPECT_EQ(report.externalBroken[0].url, gone);
    ASSERT_EQ(report.externalUnchecked.size(), 1u);
    EXPECT_EQ(report.externalUnchecked[0].url, late);
    ASSERT_EQ(report.externalUnchecked[0].referrers.size(), 1u);
    EXPECT_EQ(report.externalUnchecked[0].referrers[0].url, s);
    EXPECT_TRUE(report.externalNotChecked.empty());
    // The external counts are added at the end when there are such findings; the summary line of
    // the fillSite report has none. Unlike checkSummaryLine, this line keeps the plural after a
    // count of 1.
    EXPECT_EQ(reportSummaryLine(report),
              "1 pages, 0 broken links, 0 links to redirects, 0 case mismatches, 1 broken "
              "external links, 1 unchecked external links");
    const std::string text = formatReport(report, ReportFormat::Text);
    EXPECT_NE(text.find("Broken external links (1 of 1 checked)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nUnchecked external links (1)\n  " + late +
                        "\n    not checked in time\n    linked from " + s + "\n"),
              std::string::npos)
        << text;
    const std::string csv = formatReport(report, ReportFormat::Csv);
    EXPECT_NE(csv.find("\r\nunchecked external link," + late + ",,,not checked in time,,," + s +
                       ",,,,\r\n"),
              std::string::npos)
        << csv;
    const std::string json = formatReport(report, ReportFormat::Json);
    EXPECT_NE(json.find("\"externalUnchecked\": [\n    {\n      \"url\": \"" + late +
                        "\",\n      \"reason\": \"not checked in time\","),
              std::string::npos)
        << json;
    // Without unchecked links the formats are as they were.
    CrawlReport plain = buildCrawlReport(site, "done");
    // With nothing unchecked, the JSON key and the text heading are absent altogether, not written
    // as an empty list or a count of 0.
    addExternalChecks(plain, site, {broken});
    EXPECT_EQ(formatReport(plain, ReportFormat::Json).find("externalUnchecked"), std::string::npos);
    EXPECT_EQ(formatReport(plain, ReportFormat::Text).find("Unchecked"), std::string::npos);
}

}  // namespace

namespace {

// A check's findings: a broken link on two pages, a missing anchor, a link to
// a redirect, with hostile text in a URL and an error.
CrawlReport checkReport() {
    CrawlReport r;
    // The totals are set independently of the lists: the summary line uses pages, 1234, while the
    // JUnit form counts the three entries of pagesRead.
    r.pages = 1234;
    r.linksChecked = 22426;
    r.seconds = 0.41;
    BrokenLinkFinding b;
    // Carries characters that are special in one form or another: the bar in a Markdown table, the
    // angle brackets, ampersand and quote in XML, and a control byte in all of them.
    b.url = "http://s/m|<x>&\"y\x01.html";
    b.errorText = "404: Not \xff Found";
    b.status = 404;
    ReportReferrer one;
    one.url = "http://s/b.html";
    one.tag = "a";
    one.attribute = "href";
    one.line = 7;
    ReportReferrer two = one;
    two.url = "http://s/a.html";
    two.line = 3;
    // b.html comes before a.html here, so output that lists a.html first has sorted the pages
    // itself.
    b.referrers = {one, two};
    r.brokenLinks.push_back(b);
    AnchorFinding a;
    a.url = "http://s/a.html#gone";
    a.anchor = "gone";
    a.referrers = {two};
    r.missingAnchors.push_back(a);
    RedirectLinkFinding d;
    d.page = "http://s/a.html";
    d.link = "http://s/old";
    d.target = "http://s/new";
    d.status = 301;
    d.linkedBy = two;
    d.linkedBy.line = 9;
    r.linksToRedirects.push_back(d);
    // c.html has no finding, which gives the JUnit form one passing case.
    r.pagesRead = {{"http://s/a.html", "text/html", 10, 200},
                   {"http://s/b.html", "text/html", 10, 200},
                   {"http://s/c.html", "text/html", 10, 200}};
    return r;
}

}  // namespace

TEST(ReportTest, CheckSummaryLineGroupsThousandsAndCountsInWords) {
    CrawlReport r = checkReport();
    EXPECT_EQ(
        checkSummaryLine(r),
        "1,234 pages, 22,426 links checked in 0.41 s: 1 broken, 1 missing anchor, 1 redirect");
    // Broken external links are added to the same "broken" figure, so one inside and one outside
    // give 2.
    r.externalBroken.push_back(r.brokenLinks[0]);
    r.pages = 1;
    r.linksChecked = 1;
    // A negative time means that it is not known, and the line then leaves out "in ... s"
    // entirely.
    r.seconds = -1;
    r.missingAnchors.clear();
    EXPECT_EQ(checkSummaryLine(r),
              "1 page, 1 link checked: 2 broken, 0 missing anchors, 1 redirect");
    for (auto [n, text] : std::vector<std::pair<int64_t, const char*>>{
             {0, "0"}, {999, "999"}, {1000, "1,000"}, {1234567, "1,234,567"}})
        EXPECT_EQ(groupedNumber(n), text);
}

TEST(ReportTest, CheckTextGroupsByPageAndColoursOnlyWhenAsked) {
    // The report stores a broken link with its referrers, and this form turns that round: findings
    // are listed under the page to be edited, so the one broken link appears under a.html and
    // again under b.html. The control byte is shown as \x01, while 0xff passes through as it is.
    const std::string text = reportCheckText(checkReport(), false);
    EXPECT_EQ(text,
              "Broken links\n"
              "http://s/a.html\n"
              "  line 3, a href: http://s/m|<x>&\"y\\x01.html (404: Not \xff Found)\n"
              "http://s/b.html\n"
              "  line 7, a href: http://s/m|<x>&\"y\\x01.html (404: Not \xff Found)\n"
              "\n"
              "Missing anchors\n"
              "http://s/a.html\n"
              "  line 3, a href: http://s/a.html#gone (no element with id or name \"gone\")\n"
              "\n"
              "Links to redirects\n"
              "http://s/a.html\n"
              "  line 9, a href: http://s/old -> http://s/new (301)\n"
              "\n"
              "1,234 pages, 22,426 links checked in 0.41 s: 1 broken, 1 missing anchor, "
              "1 redirect\n");
    EXPECT_EQ(text.find('\033'), std::string::npos);
    const std::string coloured = reportCheckText(checkReport(), true);
    // The escape sequence for red stands directly before the reason in brackets.
    EXPECT_NE(coloured.find("\033[31m(404"), std::string::npos);
    // Without findings no headings are printed, just the summary line.
    CrawlReport clean;
    EXPECT_EQ(reportCheckText(clean, false),
              "0 pages, 0 links checked: 0 broken, 0 missing anchors, 0 redirects\n");
}

TEST(ReportTest, MarkdownCellsCannotBreakTheTable) {
    // The bar becomes \| so that it does not end the cell, and angle brackets and the ampersand
    // become entities so that they are not taken as HTML. The control byte turns into \x01 first,
    // and its backslash is doubled so that Markdown shows it.
    const std::string md = reportMarkdown(checkReport());
    EXPECT_NE(md.find("| broken link | http://s/a.html | 3 | a href | "
                      "http://s/m\\|&lt;x&gt;&amp;\"y\\\\x01.html | 404: Not \xff Found |\n"),
              std::string::npos)
        << md;
    size_t rows = 0;
    // Counts the lines that begin with a bar and a space. A cell that let a line break or a row
    // start through would raise the number.
    for (size_t at = md.find("\n| "); at != std::string::npos; at = md.find("\n| ", at + 1)) ++rows;
    EXPECT_EQ(rows, 2u + 2u + 1u + 1u);  // head, rule, two broken, an anchor, a redirect
}

TEST(ReportTest, JunitIsWellFormedWithOneCasePerPage) {
    const std::string xml = reportJunit(checkReport());
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", 0), 0u);
    // The failures attribute counts pages, not findings: a.html and b.html fail and c.html passes.
    EXPECT_NE(xml.find("tests=\"3\" failures=\"2\""), std::string::npos) << xml;
    // Markup characters as references, a control byte as text, a stray byte
    // as U+FFFD: what an XML parser takes.
    EXPECT_NE(xml.find("http://s/m|&lt;x&gt;&amp;&quot;y\\x01.html: 404: Not \xEF\xBF\xBD Found"),
              std::string::npos)
        << xml;
    EXPECT_EQ(xml.find('\x01'), std::string::npos);
    EXPECT_EQ(xml.find("\xff"), std::string::npos);
    EXPECT_NE(xml.find("<testcase classname=\"links\" name=\"http://s/c.html\" time=\"0\"/>"),
              std::string::npos);
    size_t failures = 0;
    for (size_t at = xml.find("<failure "); at != std::string::npos;
         at = xml.find("<failure ", at + 1))
        ++failures;
    // a.html has a broken link and a missing anchor, b.html has the broken link. The link to a
    // redirect is no failure.
    EXPECT_EQ(failures, 3u);  // two referrers of the broken link, one of the anchor
}

TEST(ReportTest, MergedReportsAddUpAndKeepTheWorstResult) {
    CrawlReport a = checkReport();
    a.result = "done";
    a.stateCounts = {{"Scanned", 2}};
    CrawlReport b = checkReport();
    b.result = "stopped";
    b.stateCounts = {{"Scanned", 3}};
    // Lists are joined without removing duplicates, so the same broken link from both reports is
    // there twice. State counts are added under their name, 2 + 3 = 5, and "stopped" wins over
    // "done".
    CrawlReport m = mergeCrawlReports({a, b});
    EXPECT_EQ(m.result, "stopped");
    EXPECT_EQ(m.pages, 2 * 1234);
    EXPECT_EQ(m.linksChecked, 2 * 22426);
    EXPECT_EQ(m.brokenLinks.size(), 2u);
    EXPECT_EQ(m.pagesRead.size(), 6u);
    EXPECT_EQ(m.stateCounts[0].second, 5);
    EXPECT_DOUBLE_EQ(m.seconds, 0.82);
}

TEST(ReportTest, LinksCheckedCountOnlyTargetsTheCrawlReachedOrTheExternalCheckAsked) {
    RAMCacheWebDocumentCollection site;
    fillSite(site);
    // p.html: z (Failed), q (Redirected), loop1 (Redirected), q#again; a.html:
    // r (Failed), t (RetryPending). u.html is never linked.
    CrawlReport report = buildCrawlReport(site, "done");
    EXPECT_EQ(report.linksChecked, 6);
    // Adds two more links, both to records that stay Unscanned, so the number does not move until
    // an external check answers for one of them.
    site.addDocument(record("http://site.example/o.html", WebDocument::Scanned,
                            {"http://other.example/x", "http://site.example/u.html"}));
    site.addDocument(record("http://other.example/x", WebDocument::Unscanned));
    report = buildCrawlReport(site, "done");
    EXPECT_EQ(report.linksChecked, 6) << "links to records left unread are not checked";
    ExternalCheck check;
    check.url = "http://other.example/x";
    check.checked = true;
    // A check that succeeds adds no finding but still counts as a link checked. u.html stays
    // uncounted, so 6 becomes 7 and not 8.
    check.ok = true;
    addExternalChecks(report, site, {check});
    EXPECT_EQ(report.linksChecked, 7);
}
