// The crawl report: what a finished (or stopped, or failed) crawl found on the
// way — broken links, links to redirects and links whose letter case only
// works on one kind of disk — built from the scanner's records after the
// crawl. It reads the records; it never touches the crawl or the outline.
// The model is built in report.cpp; each format has its writer (reporttext,
// reportjson, reportcsv), and reportfile.cpp picks one by the file's name.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control/arbormappage.h"
#include "support/json.h"
#include "store/webdoccoll.h"

enum class ReportFormat {
    Text,      // anything but the ones below
    Json,      // ".json": one JSON document
    Csv,       // ".csv": a header row, then one row per finding (RFC 4180)
    Markdown,  // ".md": a table fit for a CI job's summary
    Junit,     // JUnit XML: a test case per page read, a failure per finding
};

// By the file name's extension, ignoring ASCII letter case.
ReportFormat reportFormatForPath(std::string_view path);

// A page that links to a finding.
struct ReportReferrer {
    std::string url;
    bool throughRedirect = false;  // the link reaches the finding through a redirect
    // The first link of the page that leads there: where it stood.
    std::string tag;        // "a", "img", ...; empty when not known
    std::string attribute;  // "href", "src", ...
    std::string text;       // of an a tag: collapsed, at most 200 characters
    int32_t line = 0;       // in the page, from 1; 0 when not known
};

// A record stored as Failed or still RetryPending.
struct BrokenLinkFinding {
    std::string url;
    int32_t state = 0;
    std::string errorText;
    int32_t attempts = 0;
    std::vector<ReportReferrer> referrers;
    int32_t status = 0;  // numeric HTTP status; 0 for a network or file error
};

// A scanned page linking to a Redirected record.
struct RedirectLinkFinding {
    std::string page;
    std::string link;         // the redirected record's URL
    std::string target;       // where its chain of redirects ends
    int32_t status = 0;       // of the redirect answer (301, 302, 307 ...)
    ReportReferrer linkedBy;  // the page, with where the link stood in it
};

// A link "page#part" to a page that was read and has no such id or name.
struct AnchorFinding {
    std::string url;     // the link, with its "#part"
    std::string anchor;  // "part"
    std::vector<ReportReferrer> referrers;
};

// A link that leaves the site whose check the time for the checks or a stop
// left unasked or unanswered: neither good nor broken.
struct UncheckedLinkFinding {
    std::string url;
    std::string reason;  // "not checked in time", "stopped before an answer"
    std::vector<ReportReferrer> referrers;
};

// A document read, with what its server said of it.
struct PageRead {
    std::string url;
    std::string contentType;
    int32_t size = -1;  // -1 when not known; a compressed body's decoded size
    int32_t status = 0;
    int32_t transferredSize = -1;  // a compressed body's size as sent; -1 for others
};

struct CaseFinding {
    enum Kind {
        Mismatch,         // read, but some name on its path is not stored in this case
        Variant,          // read, and some name on its path is also stored in other case
        OnlyCaseDiffers,  // broken here, but the same path in other case exists
    };
    std::string url;
    Kind kind = Mismatch;
    std::string detail;   // the sentence the text report shows
    std::string diskURL;  // OnlyCaseDiffers: the URL of the file as stored
    std::vector<ReportReferrer> referrers;
};

struct CrawlReport {
    std::string result;  // see crawlResultName
    int32_t documents = 0;
    int32_t pages = 0;  // records stored as Scanned
    // Every state name with its number of records, zero counts included.
    std::vector<std::pair<std::string, int32_t>> stateCounts;
    std::vector<BrokenLinkFinding> brokenLinks;         // by URL
    std::vector<RedirectLinkFinding> linksToRedirects;  // by page, then link
    std::vector<CaseFinding> caseMismatches;            // by URL
    std::vector<AnchorFinding> missingAnchors;          // by URL
    std::vector<PageRead> pagesRead;                    // by URL
    // Links still answered 429 after their retries, the site's then those
    // leaving it (each by URL): the host was busy, the link is not broken.
    std::vector<BrokenLinkFinding> rateLimited;
    // Filled by addExternalChecks when the crawl checked them.
    bool externalChecked = false;
    std::vector<BrokenLinkFinding> externalBroken;        // by URL
    std::vector<std::string> externalNotChecked;          // by URL
    std::vector<UncheckedLinkFinding> externalUnchecked;  // by URL
    int32_t externalOk = 0;
    // URLs robots.txt kept out; reported when robots were obeyed.
    bool robotsUsed = false;
    long robotsSkipped = 0;
    // Links on the pages read whose target was read, found broken or checked
    // outside the site.
    int64_t linksChecked = 0;
    // Seconds the crawl (and the check of external links) took; negative when
    // not measured. The check command measures it and writes its totals.
    double seconds = -1;
    // The check command's JSON adds a "totals" object of the summary's numbers.
    bool checkTotals = false;
};

// "done", "stopped", "failed", "outline not written", or the job's other ends
// ("not run", "refused", "validation error", "ended without crawl").
std::string crawlResultName(ScanJobResult result, bool cancelled);

// The name of one state ("Unscanned", "Scanned", ...), or the number as text.
std::string documentStateName(int32_t state);

// Walks the crawl's records in URL order; reads them only, so the collection
// and its visitors stay as they were.
CrawlReport buildCrawlReport(WebDocumentCollection& records, std::string_view result);

// Adds the outcome of the checks of links that leave the site, with the
// pages that link there.
struct ExternalCheck;
void addExternalChecks(CrawlReport& report, WebDocumentCollection& records,
                       const std::vector<ExternalCheck>& checks);

// "N pages, N broken links, N links to redirects, N case mismatches", then
// ", N missing anchors" when there are any, ", N broken external links"
// when they were checked and ", N unchecked external links" when some were
// left unchecked.
std::string reportSummaryLine(const CrawlReport& report);

// The line a check ends with: "1,169 pages, 22,426 links checked in 0.41 s:
// 3 broken, 2 missing anchors, 5 redirects" (broken counts the external links
// found broken too; without a time, no "in ... s").
std::string checkSummaryLine(const CrawlReport& report);
// Broken links, site and external (never the rate-limited ones).
size_t brokenCount(const CrawlReport& report);
// The status that makes a link rate-limited rather than broken.
inline constexpr int32_t kRateLimitedStatus = 429;
// 1234567 as "1,234,567".
std::string groupedNumber(int64_t number);

// One crawl report from several (the check of several sites): lists and counts
// added up in the order given; the result is the worst of them.
CrawlReport mergeCrawlReports(std::vector<CrawlReport> reports);

std::string formatReport(const CrawlReport& report, ReportFormat format);
// The check command's outputs. Text: grouped by referring page, broken links,
// then missing anchors, then links to redirects, then the summary line; colour
// adds terminal escapes.
std::string reportCheckText(const CrawlReport& report, bool colour);
std::string reportMarkdown(const CrawlReport& report);
std::string reportJunit(const CrawlReport& report);
// "text", "json", "csv", "markdown" or "junit"; nothing for another name.
std::optional<ReportFormat> reportFormatFromName(std::string_view name);
// The same text handed to sink part by part; false once sink answered false.
using ReportSink = std::function<bool(std::string_view)>;
bool writeReport(const CrawlReport& report, ReportFormat format, const ReportSink& sink);

// Writes formatReport in the format of the path's extension. False with a
// message in error when the file could not be written.
bool writeReportFile(const CrawlReport& report, const std::string& path, std::string& error);
// The same in the format given, whatever the file's name.
bool writeReportFile(const CrawlReport& report, const std::string& path, ReportFormat format,
                     std::string& error);

// Text escaping of the CSV writer, exposed for tests (jsonQuote is in
// support/json.h).
// One RFC 4180 field: quoted (quotes doubled) when it holds a comma, a quote,
// a CR or an LF, or starts or ends with a blank; as it is otherwise. A field
// starting with '=', '+', '-', '@', a tab or a CR gets a leading apostrophe
// first, so that a spreadsheet shows it as text instead of running it.
std::string csvField(std::string_view text);

// The report of the page's last crawl (with its time), for the command's
// --report and summary line.
CrawlReport buildPageReport(const CArbormapPropPage& page);
// Whether the page's last crawl found broken links, on the site or, when
// checked, leaving it.
bool pageReportListsBrokenLinks(const CArbormapPropPage& page);
