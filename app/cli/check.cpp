// The check command: crawls each site as scan does, writes no outline, and
// reports what is broken, in a form for a person or for CI.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/cli/cli.h"
#include "app/cli/console.h"
#include "control/arbormapctrl.h"
#include "control/arbormappage.h"
#include "control/crawlcontrols.h"
#include "control/report.h"
#include "support/fileio.h"
#include "support/message.h"
#include "support/text.h"
#include "support/trace.h"
#include "fetch/fetcher.h"

using namespace cli;

namespace {

// A check serves CI: several documents at once, over connections kept
// open, and no host pressed with all of them.
constexpr int kCheckConnections = 16;
// Half of the 16, so one host alone cannot take up all the connections. parseCheckOptions puts it
// in the controls, where --host-connections replaces it.
constexpr int kCheckHostConnections = 8;

// The numbers in this text are written by hand: the defaults 16 and 8 repeat the two constants
// above, and the ranges repeat those readCrawlOption names in its errors, so they have to be
// changed together.
const char kCheckHelp[] =
    "Usage: arbormap check [options] SITE...\n"
    "\n"
    "Crawls each SITE (an http:// or https:// URL, a folder, or a page of this\n"
    "machine) as scan does, inside the part of the web it names, and reports the\n"
    "broken links, the links to parts a page does not have (missing anchors) and\n"
    "the links to redirects. It writes no outline.\n"
    "\n"
    "Options:\n"
    "  --format FORMAT        text (default: grouped by page, then a summary line),\n"
    "                         json, csv, markdown (a table for a CI job's summary)\n"
    "                         or junit (JUnit XML: a test case per page read, a\n"
    "                         failure per broken link or missing anchor)\n"
    "  -o, --output FILE      write it to FILE (default, and -: standard output)\n"
    "  --report FILE          also write the crawl report to FILE: .json, .csv, .md,\n"
    "                         .xml (JUnit), else plain text\n"
    "  --connections N        retrieve up to N documents at once (1 to 64; default 16)\n"
    "  --host-connections N   no more than N requests to one host at once (1 to 64;\n"
    "                         default 8, and never more than --connections)\n"
    "  --keep-alive           keep one connection open per server (the default)\n"
    "  --no-keep-alive        a new connection for every document\n"
    "  --check-external       also ask once for every http(s) link that leaves the\n"
    "                         site (HEAD, GET when refused)\n"
    "  --external-timeout SECONDS\n"
    "                         those checks together take at most this long, 1 to\n"
    "                         86400 (default the setting External check timeout,\n"
    "                         else 600); links not answered are reported unchecked\n"
    "  --cache-age DURATION   with a store, a good result of --check-external younger\n"
    "                         than this stands for a new check (default 1d; s, m, h,\n"
    "                         d; a bare number is seconds); a failure is always\n"
    "                         asked again\n"
    "  --include RE           follow only URLs in which RE is found (repeatable; the\n"
    "                         start page always; ^ and $ anchor it)\n"
    "  --exclude RE           do not follow URLs in which RE is found (repeatable)\n"
    "  --depth N              follow links at most N levels deep (default: no limit)\n"
    "  --max-pages N          stop after reading N documents\n"
    "  --user-agent TEXT      the User-Agent header (default \"KX Webscanner\")\n"
    "  --wait SECONDS         between two requests to the same host (one at a time\n"
    "                         there; other hosts are asked meanwhile)\n"
    "  --rate R               at most R requests a second to one host (e.g. 0.5)\n"
    "  --robots               obey each host's /robots.txt (its Crawl-delay as --wait)\n"
    "  --store DIR            keep the crawl on disk in DIR (one site); a DIR that\n"
    "                         holds a crawl only with --resume\n"
    "  --resume               with --store: go on with the crawl DIR holds\n"
    "  --insecure             accept any https certificate (a local test site)\n"
    "  --trace SPEC           trace lines to standard error, e.g. weblib/webscan=l\n"
    "  --quiet                no status line, no summary on standard error, no warnings\n"
    "  --retries N            ask again up to N times (0 to 10; default 2) after 429\n"
    "                         or 503 (after its Retry-After), 502, 504, a time-out or\n"
    "                         a connection closed before an answer (after 1 s, 2 s, ...)\n"
    "  --max-retry-wait SECONDS\n"
    "                         a longer wait than this (0 to 3600; default 60) is not\n"
    "                         waited for\n"
    "  -h, --help             this text\n"
    "\n"
    "Colour only on a terminal, and never with NO_COLOR set. The settings Connections\n"
    "and Keep alive of smart.ini are for scan; check has its own defaults.\n"
    "\n"
    "Exit status: 0 nothing broken, 3 broken links or missing anchors, 1 the check\n"
    "could not run (nothing read, an output not written), 2 bad usage, 130 stopped\n"
    "by Ctrl-C (what was found so far is still written).\n";

// What the command line asks for. parseCheckOptions fills it with names as typed; runCheck then
// replaces sites and output by their absolute forms before anything is crawled.
struct CheckOptions {
    std::vector<std::string> sites;
    ReportFormat format = ReportFormat::Text;
    std::string output = "-";
    std::optional<std::string> reportFile;
    std::optional<std::string> traceSpec;
    // Filled by crawl.applyTo once the options are read, and copied into the page anew for each
    // site.
    CrawlControls controls;
    // Given on the command line; the rest keep check's defaults.
    CrawlOptions crawl;
    bool quiet = false;
    bool help = false;
};

// Ids for getopt_long. They lie above 255 because a short option comes back as its character code,
// and readOptions takes an optopt of 256 or more for a long option. They must also stay below 400,
// where the ids of the shared crawl options begin, since one handler gets both sets.
enum CheckOptionId {
    kFormat = 300,
    kOutput,
    kReport,
    kNoKeepAlive,
    kInsecure,
    kTrace,
    kQuiet,
};

// Reads the command line into o and gives 0, or the status 2 of a usage error. check's defaults go
// in first, the options are read over them, and applyTo then carries the result into o.controls.
// --help merely sets a flag, so a bad option beside it is still refused.
int parseCheckOptions(int argc, char** argv, CheckOptions& o) {
    // Holds check's own options alone: withCrawlOptions appends the shared ones and the all-zero
    // entry at which getopt_long stops. An all-zero entry in this list would hide the shared
    // options.
    static const std::vector<option> kOptions = withCrawlOptions({
        {"format", required_argument, nullptr, kFormat},
        {"output", required_argument, nullptr, kOutput},
        {"report", required_argument, nullptr, kReport},
        {"no-keep-alive", no_argument, nullptr, kNoKeepAlive},
        {"insecure", no_argument, nullptr, kInsecure},
        {"trace", required_argument, nullptr, kTrace},
        {"quiet", no_argument, nullptr, kQuiet},
        {"help", no_argument, nullptr, 'h'},
    });
    o.controls.depth = CrawlControls::kNoDepthLimit;
    o.controls.hostConnections = kCheckHostConnections;
    // applyTo copies the retrieval values whether or not an option set them, so check's defaults
    // must be in place before the options are read.
    o.crawl.retrieval.connections = kCheckConnections;
    o.crawl.retrieval.keepAlive = 1;
    auto handle = [&](int id, const std::string& value) {
        // The shared options get the first look. An answer of -1 means the id is none of theirs
        // and falls to the switch; 0 (taken) or 2 (refused) is passed on as it is.
        if (int rc = readCrawlOption(id, value, o.crawl, true); rc >= 0) return rc;
        switch (id) {
            case kFormat:
                if (auto format = reportFormatFromName(value))
                    o.format = *format;
                else
                    return usageError("--format takes text, json, csv, markdown or junit");
                break;
            // The short -o arrives as its character, --output as kOutput.
            case 'o':
            case kOutput:
                // "--output=" arrives as an empty string, which outputPathProblem would let pass
                // as no output at all.
                if (value.empty()) return usageError("--output needs a file name, or -");
                o.output = value;
                break;
            case kReport:
                if (value.empty()) return usageError("--report needs a file name");
                o.reportFile = value;
                break;
            case kNoKeepAlive:
                // --keep-alive sets the same field to 1, so the later of the two on the command
                // line wins.
                o.crawl.retrieval.keepAlive = 0;
                break;
            case kInsecure:
                o.crawl.retrieval.insecure = true;
                break;
            case kTrace:
                o.traceSpec = value;
                break;
            case kQuiet:
                o.quiet = true;
                break;
            case 'h':
                o.help = true;
                break;
        }
        return 0;
    };
    if (int rc = readOptions(argc, argv, kOptions.data(), handle, &o.sites)) return rc;
    // Asked after the last option is read, as --store may stand behind --resume.
    if (int rc = o.crawl.check()) return rc;
    // A store holds one crawl.
    if (o.crawl.storeFolder && o.sites.size() > 1) return usageError("--store takes one site");
    // Comes last so that what was given replaces the defaults above: with --depth 3 the depth
    // becomes 3, without it kNoDepthLimit remains.
    o.crawl.applyTo(o.controls);
    return 0;
}

// Colour is for the text form on standard output (descriptor 1) when that is a terminal; a pipe, a
// file or a machine format gets none.
bool colourWanted(const std::string& output, ReportFormat format) {
    if (format != ReportFormat::Text || output != "-" || !isatty(1)) return false;
    // NO_COLOR counts when it holds something, as its convention has it.
    if (const char* noColor = std::getenv("NO_COLOR"); noColor && *noColor) return false;
    // An unset TERM does not forbid colour; the value "dumb" does.
    const char* term = std::getenv("TERM");
    return !(term && std::string(term) == "dumb");
}

// Builds the whole report in memory. A format other than text gets here when it goes to standard
// output; for a file runCheck uses writeReportFile instead.
std::string outputText(const CrawlReport& report, ReportFormat format, bool colour) {
    if (format == ReportFormat::Text) return reportCheckText(report, colour);
    return formatReport(report, format);
}

}  // namespace

// Refuses whatever can be refused before the first request, then crawls the sites one after
// another with one page object, merges their reports, writes the outputs and turns the findings
// into the exit status. Refusals and --help return; once a crawl has been tried the function
// leaves through std::exit, which does not run the destructors of the locals here, so nothing may
// rely on them for output or cleanup.
int runCheck(int argc, char** argv) {
    CheckOptions o;
    if (int rc = parseCheckOptions(argc, argv, o)) return rc;
    // Stands before the test for sites, so that --help works without a SITE.
    if (o.help) {
        std::fputs(kCheckHelp, stdout);
        return 0;
    }
    if (o.sites.empty())
        return usageError("check needs a SITE: an http(s) URL, a folder or a page");
    // All sites are looked at before the first is crawled, so a mistake in the last one does not
    // cost the crawl of the others. Each is rewritten in place: a path becomes absolute, a URL
    // stays as typed.
    for (std::string& site : o.sites) {
        if (site.empty()) return usageError("a SITE is empty");
        if (std::string why = uncrawlableReason(site); !why.empty())
            return commandLineError("cannot crawl " + site + ": " + why);
        site = absolutePath(site);
    }
    // Both names are made absolute first, so that the comparison below sees out.json and
    // ./out.json as the same file.
    o.output = outputPath(o.output);
    const std::string reportFile = o.reportFile ? outputPath(*o.reportFile) : std::string();
    // Catches "-" twice as well: since the output defaults to standard output, "--report -" is
    // accepted only together with -o FILE.
    if (!reportFile.empty() && reportFile == o.output)
        return usageError("--report must not name the --output file");
    // Tried before the crawl, so that a misspelt folder is told at once and not after a long run.
    // Without --report the second path is empty, which outputPathProblem lets pass. The first
    // entry spells out its type, which the second, a bare braced pair, then takes.
    for (const auto& [what, path] :
         {std::pair<const char*, std::string>{"output", o.output}, {"report", reportFile}}) {
        if (std::string why = outputPathProblem(path); !why.empty())
            return commandLineError(std::string("cannot write the ") + what + " " + path + ": " +
                                    why);
    }
    if (o.traceSpec) {
        if (!trace::configure(*o.traceSpec)) return usageError("bad --trace setting");
        // Adds standard error to the outputs already chosen instead of replacing them.
        trace::setOutputs(trace::outputs() | trace::Stderr);
    }

    // The page is built from the window, the pump and the host, so these come first. The pump is
    // told of the page afterwards, because dispatchOne calls the page to stop a crawl.
    CArbormapCtrl control;
    ConsolePageWindow window(o.quiet);
    // With standard error sent to a file or a CI log, no status lines are written at all.
    window.setStatusOnTerminalOnly(true);
    // Status lines are wiped instead of left standing, so "done" or "failed" does not stay on the
    // screen once per site; a cancelled run still keeps its line.
    window.setPassingStatus(true);
    // From here on a first Ctrl-C asks the crawl to stop instead of ending the process, which lets
    // the findings so far be written.
    ConsoleMessagePump pump;
    CommandLineHost host(std::nullopt);
    CArbormapPropPage::Options pageOptions;
    pageOptions.checkOnly = true;
    // The current URL is wanted by ConsoleWaitNotice, which exists only when there is a status
    // line to show it on.
    pageOptions.trackCurrentURL = window.showsStatusLine();
    if (window.showsStatusLine()) pageOptions.retryNotice = retryNoticeOf(window);
    // A report on standard output lists every failure with its reason.
    pageOptions.failuresListed = o.output == "-" || reportFile == "-";
    CArbormapPropPage page(window, pump, host, control, pageOptions);
    pump.setPage(&page);
    std::optional<ConsoleWaitNotice> waits;
    // Registers itself with netwait for as long as it lives, and keeps references to the window
    // and the page, so it is declared after both.
    if (window.showsStatusLine()) waits.emplace(window, page);
    window.setProgressText(progressTextOf(page));

    std::vector<CrawlReport> reports;
    std::vector<std::string> limits;
    bool couldNotRun = false;
    for (const std::string& site : o.sites) {
        // The controls are set whole for each site, so a crawl does not start with what the one
        // before left in them.
        page.crawlControls() = o.controls;
        page.crawlControls().connections = o.crawl.retrieval.connections;
        page.crawlControls().keepAlive = o.crawl.retrieval.keepAlive;
        // The site is handed over through the window's item, not as an argument. This text is
        // stored and not printed, since setItemText shows the status item alone.
        window.setItemText(platform::item::SiteUrl, site);
        page.OnStartScanning();
        // Clears what is left of the status line before other text is written.
        window.finishStatusLine();
        const ScanJobResult result = page.lastResult();
        // A failed run that has a scanner still gives a report; a run that ended another way, or
        // never got a scanner, adds none.
        const bool crawled = page.lastScanner() &&
                             (result == ScanJobResult::Done || result == ScanJobResult::Failed);
        if (crawled) {
            reports.push_back(buildPageReport(page));
            // Kept for the end, after the summary. With --max-pages 50 and one link left over the
            // line reads "stopped by --max-pages 50: 1 link not followed".
            if (long n = page.lastNotFollowed(); n > 0)
                limits.push_back("stopped by --max-pages " + std::to_string(o.controls.maxPages) +
                                 ": " + groupedNumber(n) + (n == 1 ? " link" : " links") +
                                 " not followed");
            if (long n = page.lastBeyondDepth(); n > 0)
                limits.push_back(groupedNumber(n) + (n == 1 ? " link" : " links") +
                                 " beyond --depth " + std::to_string(o.controls.depth) +
                                 " not followed");
        }
        // Leaves out the sites not yet begun, and comes before the next test so that a stopped
        // crawl is not also counted as one that could not run.
        if (pump.interrupted()) break;
        // One such site is enough for exit status 1, whatever the others gave; the remaining sites
        // are still crawled.
        if (result != ScanJobResult::Done) couldNotRun = true;
    }

    CrawlReport report = mergeCrawlReports(std::move(reports));
    report.checkTotals = true;
    if (report.seconds < 0) report.seconds = 0;
    std::string error;
    // A file of a machine format is written part by part, as scan writes its
    // report: a report of many findings held whole would outweigh the crawl.
    const bool outputWritten =
        o.output != "-" && o.format != ReportFormat::Text
            ? writeReportFile(report, o.output, o.format, error)
            : writeOutput(o.output, outputText(report, o.format, colourWanted(o.output, o.format)),
                          error);
    // A failure here does not end the run: the --report file is still tried, so one bad output
    // does not cost the other.
    if (!outputWritten)
        std::fprintf(stderr, "arbormap: error: could not write %s: %s\n",
                     o.output == "-" ? "to standard output" : o.output.c_str(), error.c_str());
    bool written = outputWritten;
    // This report takes its format from its file name, not from --format, and it is written beside
    // the main output.
    if (o.reportFile &&
        !(reportFile == "-"
              ? writeOutput(reportFile, formatReport(report, reportFormatForPath(reportFile)),
                            error)
              : writeReportFile(report, reportFile, error))) {
        std::fprintf(stderr, "arbormap: error: could not write the report %s: %s\n",
                     reportFile.c_str(), error.c_str());
        written = false;
    }
    if (!o.quiet) {
        // The text on standard output ends with the summary already, once
        // it could be written.
        if (!(o.format == ReportFormat::Text && o.output == "-" && outputWritten))
            std::fprintf(stderr, "%s\n", checkSummaryLine(report).c_str());
        // Printed even where the summary was left out above, as these lines are not handed to the
        // report.
        for (const std::string& line : limits) std::fprintf(stderr, "%s\n", line.c_str());
    }
    certificateHint(o.quiet, report);
    std::fflush(stderr);
    // Ends the way scan does: freeing the records one by one costs as much as
    // the report.
    if (pump.interrupted()) std::exit(130);
    // Tested before the findings: with five broken links and an output that could not be written
    // the status is 1, not 3, so that CI does not take an incomplete run for a result.
    if (!written || couldNotRun) std::exit(1);
    // Missing anchors alone are enough for 3.
    std::exit(brokenCount(report) > 0 || !report.missingAnchors.empty() ? 3 : 0);
}
