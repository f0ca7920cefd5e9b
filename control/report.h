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
#include <string>
#include <string_view>
#include <vector>

#include "control/arbormappage.h"
#include "support/json.h"
#include "web/webdoccoll.h"

enum class ReportFormat {
    Text,  // anything but the two below
    Json,  // ".json": one JSON document
    Csv,   // ".csv": a header row, then one row per finding (RFC 4180)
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
    int32_t size = -1;  // -1 when not known
    int32_t status = 0;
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
    // Filled by addExternalChecks when the crawl checked them.
    bool externalChecked = false;
    std::vector<BrokenLinkFinding> externalBroken;        // by URL
    std::vector<std::string> externalNotChecked;          // by URL
    std::vector<UncheckedLinkFinding> externalUnchecked;  // by URL
    int32_t externalOk = 0;
    // URLs robots.txt kept out; reported when robots were obeyed.
    bool robotsUsed = false;
    long robotsSkipped = 0;
};

// "done", "stopped", "failed", "outline not written", or the job's other ends
// ("not run", "refused", "validation error", "ended without crawl").
std::string crawlResultName(ScanJobResult result, bool cancelled);

// The name of one state ("Unscanned", "Scanned", ...), or the number as text.
std::string documentStateName(int32_t state);

// Walks the crawl's records in URL order; reads them only, so the collection
// and its visitors stay as they were.
CrawlReport buildCrawlReport(RAMCacheWebDocumentCollection& records, std::string_view result);

// Adds the outcome of the checks of links that leave the site, with the
// pages that link there.
struct ExternalCheck;
void addExternalChecks(CrawlReport& report, RAMCacheWebDocumentCollection& records,
                       const std::vector<ExternalCheck>& checks);

// "N pages, N broken links, N links to redirects, N case mismatches", then
// ", N missing anchors" when there are any, ", N broken external links"
// when they were checked and ", N unchecked external links" when some were
// left unchecked.
std::string reportSummaryLine(const CrawlReport& report);

std::string formatReport(const CrawlReport& report, ReportFormat format);
// The same text handed to sink part by part; false once sink answered false.
using ReportSink = std::function<bool(std::string_view)>;
bool writeReport(const CrawlReport& report, ReportFormat format, const ReportSink& sink);

// Writes formatReport in the format of the path's extension. False with a
// message in error when the file could not be written.
bool writeReportFile(const CrawlReport& report, const std::string& path, std::string& error);

// Text escaping of the CSV writer, exposed for tests (jsonQuote is in
// support/json.h).
// One RFC 4180 field: quoted (quotes doubled) when it holds a comma, a quote,
// a CR or an LF, or starts or ends with a blank; as it is otherwise. A field
// starting with '=', '+', '-', '@', a tab or a CR gets a leading apostrophe
// first, so that a spreadsheet shows it as text instead of running it.
std::string csvField(std::string_view text);

// For the command: the report of the page's last crawl, written to path, and
// the summary line on err unless quiet. When no crawl ran nothing is written
// and the answer is true; false (with the reason on err) when the file could
// not be written.
bool writePageReport(const CArbormapPropPage& page, const std::string& path, bool quiet,
                     std::FILE* err);
// The report of the page's last crawl, as writePageReport writes it.
CrawlReport buildPageReport(const CArbormapPropPage& page);
// Whether the page's last crawl found broken links, on the site or, when
// checked, leaving it.
bool pageReportListsBrokenLinks(const CArbormapPropPage& page);
