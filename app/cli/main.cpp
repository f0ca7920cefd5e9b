// The arbormap command: the console form of the control's property page.
#include <getopt.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/cli/cli.h"
#include "app/cli/console.h"
#include "app/webui/webui.h"
#include "control/arbormapctrl.h"
#include "control/arbormappage.h"
#include "control/crawlcontrols.h"
#include "control/registration.h"
#include "control/report.h"
#include "support/fileio.h"
#include "support/message.h"
#include "support/text.h"
#include "support/trace.h"
#include "support/workdirs.h"
#include "fetch/fetcher.h"

// Printed by main for --help, with kHelp and kScanOptions after it. The qualified name defines a
// constant that namespace cli must already declare. Nothing derives this text from the option
// tables, so an option added there has to be added here by hand.
const char cli::kUsage[] =
    "Usage:\n"
    "  arbormap check [options] SITE...\n"
    "  arbormap scan --site SITE --page-image IMG --folder-image IMG --output FILE\n"
    "                [--document DOC] [--control FILE] [--toggle-script javascript|vbscript]\n"
    "                [--style classic|tree] [--sitemap FILE]\n"
    "                [--trace SPEC] [--report FILE] [--fail-on-broken] [--check-external]\n"
    "                [--external-timeout SECONDS] [--cache-age DURATION]\n"
    "                [--include RE] [--exclude RE] [--depth N] [--max-pages N]\n"
    "                [--user-agent TEXT] [--wait SECONDS] [--robots] [--quiet] [--insecure]\n"
    "                [--connections N] [--keep-alive] [--host-connections N]\n"
    "                [--retries N] [--max-retry-wait SECONDS] [--rate R]\n"
    "                [--store DIR [--resume]]\n"
    "  arbormap ui [--port N] [--document DOC] [--control FILE]\n"
    "              [--toggle-script javascript|vbscript]\n"
    "  arbormap register | unregister\n"
    "  arbormap --help | --version\n";

namespace {

using namespace cli;

// Printed in two places: after kScanHelp for scan --help, and after kHelp for the general help.
// The ranges and defaults named here are only words; the code that reads the options enforces its
// own, so both have to change together.
const char kScanOptions[] =
    "Options of scan:\n"
    "  --site SITE            an http or https URL, or a folder or page of this\n"
    "                         machine\n"
    "  --page-image IMG       image shown beside every page\n"
    "  --folder-image IMG     image shown beside every page that leads further\n"
    "  --output FILE          the outline file to write\n"
    "  --document DOC         the page being edited; links are made relative to it\n"
    "  --control FILE         load the control's settings (the four fields, the style\n"
    "                         and the sitemap file) from FILE, save them back\n"
    "  --toggle-script KIND   the classic outline's click handler: javascript (the\n"
    "                         default, for today's browsers) or vbscript (the\n"
    "                         original file byte for byte; no current browser runs it)\n"
    "  --style STYLE          classic (default): the original outline file; tree: an\n"
    "                         HTML5 page with page titles, folders that open without\n"
    "                         script, Expand all / Collapse all and a filter box\n"
    "  --sitemap FILE         also write the crawl as an XML sitemap (http and https\n"
    "                         sites only); past 50,000 URLs or 50 MB, FILE becomes a\n"
    "                         sitemap index of parts beside it (for sitemap.xml:\n"
    "                         sitemap-1.xml, sitemap-2.xml, ...; - is standard\n"
    "                         output, for one file)\n"
    "  --trace SPEC           trace lines to standard error, e.g. weblib/webscan=l\n"
    "  --report FILE          after the crawl, even a stopped or failed one, write what\n"
    "                         was found broken to FILE: .json, .csv, .md, .xml (JUnit),\n"
    "                         else plain text (- is standard output)\n"
    "  --fail-on-broken       exit 3 when the crawl is done but found broken links or\n"
    "                         missing anchors\n"
    "  --check-external       after the crawl, ask once for every http(s) link that\n"
    "                         leaves the site (HEAD, GET when refused); report the broken\n"
    "                         ones; up to 8 checks at once (more with --connections),\n"
    "                         no more than --connections to one host\n"
    "  --external-timeout SECONDS\n"
    "                         the checks together take at most this long, 1 to 86400\n"
    "                         (default the setting External check timeout, else 600);\n"
    "                         links not answered by then are reported as unchecked\n"
    "  --cache-age DURATION   with a store, a good result of --check-external younger\n"
    "                         than this stands for a new check (default 1d; s, m, h,\n"
    "                         d; a bare number is seconds); a failure is always\n"
    "                         asked again\n"
    "  --include RE           follow only URLs in which RE is found (repeatable; the\n"
    "                         start page always; ^ and $ anchor it); after the site\n"
    "                         and cgi rules; with --check-external, for its links too\n"
    "  --exclude RE           do not follow URLs in which RE is found (repeatable)\n"
    "  --depth N              follow links N levels deep, 1 to 10 (default 10)\n"
    "  --max-pages N          stop after reading N documents\n"
    "  --user-agent TEXT      the User-Agent header (default \"KX Webscanner\")\n"
    "  --wait SECONDS         between two requests to the same host (e.g. 0.5), one\n"
    "                         at a time there; other hosts are asked meanwhile\n"
    "  --robots               obey each host's /robots.txt; skipped URLs are counted;\n"
    "                         its Crawl-delay paces the host as --wait does\n"
    "  --quiet                no status lines, no summary line, no warnings\n"
    "  --insecure             for this run, accept any https certificate (a local\n"
    "                         test site); anyone on the way could read and alter\n"
    "                         the pages\n"
    "  --connections N        retrieve up to N documents at once (1 to 64; default\n"
    "                         the setting Connections, else 1); the outline and the\n"
    "                         report stay those of the one-at-a-time crawl (with\n"
    "                         --wait, one at a time)\n"
    "  --keep-alive           HTTP/1.1 with one connection kept open per server for\n"
    "                         the next documents (default the setting Keep alive,\n"
    "                         else off)\n"
    "  --host-connections N   no more than N requests to one host at once (1 to 64;\n"
    "                         default --connections)\n"
    "  --retries N            ask again up to N times (0 to 10; default 2) after 429\n"
    "                         or 503 (after its Retry-After, seconds or a date), 502,\n"
    "                         504, a time-out or a connection closed before an\n"
    "                         answer (after 1 s, then 2 s, ...); a host that answers\n"
    "                         429 gets fewer requests at once until it answers again\n"
    "  --max-retry-wait SECONDS\n"
    "                         a retry that asks for a longer wait (0 to 3600; default\n"
    "                         60) is not waited for: the link is reported as it was\n"
    "                         answered\n"
    "  --rate R               at most R requests a second to one host (e.g. 0.5; up\n"
    "                         to 1000; default no limit)\n"
    "  --store DIR            keep the crawl on disk in DIR (made when missing): the\n"
    "                         records, the queue and the counters, so that memory\n"
    "                         stays bounded; a DIR that holds a crawl is refused\n"
    "                         without --resume, one of another site or with other\n"
    "                         options always (exit 2)\n"
    "  --resume               with --store: go on with the crawl DIR holds, stopped\n"
    "                         in any way (Ctrl-C, kill, power loss), and write what\n"
    "                         the whole crawl writes; a finished one is written again\n"
    "  -h, --help             this text\n"
    "\n"
    "Example (from the project's folder):\n"
    "  arbormap scan --site examples/site --page-image examples/icons/page.gif \\\n"
    "      --folder-image examples/icons/folder.gif --output out/outline.html \\\n"
    "      --document out/index.html --style tree\n"
    "  prints the anchor to paste into out/index.html:\n"
    "  <a href=\"outline.html\">outline.html</a>\n"
    "\n"
    "After the crawl, unless --quiet, standard error gets the summary line (pages,\n"
    "links checked, broken links, missing anchors, redirects) and which limit, if\n"
    "any, stopped the crawl.\n"
    "\n"
    "Exit status: 0 done, 1 scan failed (nothing read, stopped) or a file not\n"
    "written, 2 bad input (a missing option, a site URL that cannot be crawled, an\n"
    "output that is a folder or in a missing folder, --sitemap for a site that is not\n"
    "http or https), 3 done but --fail-on-broken was given and links are broken.\n"
    "To check links without an outline: arbormap check --help.\n"
    "Settings (proxy, certificates, index documents) live in smart.ini in the\n"
    "configuration directory: $ARBORMAP_HOME, else $XDG_CONFIG_HOME/arbormap.\n";

// Ends with an empty line because runScan prints kScanOptions straight after it.
const char kScanHelp[] =
    "Usage: arbormap scan --site SITE --page-image IMG --folder-image IMG --output FILE\n"
    "                     [options]\n"
    "\n"
    "Crawls a web site (http:// or https://) or a local folder, level by level down\n"
    "to link depth 10 inside the part of the web SITE names, and writes an HTML\n"
    "outline of it.\n"
    "\n";

// Stands alone, unlike the scan texts: runUi prints nothing else for --help, so it lists its
// options itself.
const char kUiHelp[] =
    "Usage: arbormap ui [--port N] [--document DOC] [--control FILE]\n"
    "                   [--toggle-script javascript|vbscript]\n"
    "\n"
    "Serves the property page on 127.0.0.1 (port N, or a free one) and prints its\n"
    "address, with a random token, until Ctrl-C. Open it in a browser.\n"
    "  --port N               the port to listen on\n"
    "  --document DOC         the page being edited; links are made relative to it\n"
    "  --control FILE         load the control's settings from FILE, save them on Apply\n"
    "  --toggle-script KIND   the classic outline's click handler: javascript (the\n"
    "                         default) or vbscript (the original, which no current\n"
    "                         browser runs)\n"
    "  -h, --help             this text\n"
    "The page also offers the outline style and a sitemap file (see scan --help).\n";

// Sits between kUsage and kScanOptions in the general help, which is why it starts and ends with
// an empty line.
const char kHelp[] =
    "\n"
    "check crawls a web site or a local folder and reports its broken links,\n"
    "missing anchors and links to redirects (arbormap check --help).\n"
    "scan crawls a web site or a local folder and writes an HTML outline of it\n"
    "(arbormap scan --help for its options). ui serves the property page on\n"
    "127.0.0.1 (arbormap ui --help). register and unregister add the control to, or\n"
    "remove it from, the registry file of the configuration directory and print the\n"
    "result.\n"
    "\n";

// What parseScanOptions gathers and runScan acts on. An unset optional means the option was not
// given, so a value loaded from the control file stays in force; a set one replaces it.
struct ScanOptions {
    // The keys are the option names without dashes: site, page-image, folder-image and output. The
    // table kItems in runScan looks them up by the same spelling. A missing key means "take the
    // control's value", and an option given twice keeps its last value.
    std::map<std::string, std::string> fields;  // option name -> value
    std::optional<std::string> document;
    std::optional<std::string> controlFile;
    ToggleScript script = ToggleScript::JavaScript;
    // Already checked by outlineStyleFromText while parsing, but kept as text because it goes into
    // a page item, which holds text.
    std::optional<std::string> style;
    std::optional<std::string> sitemap;
    std::optional<std::string> traceSpec;
    std::optional<std::string> reportFile;
    // Affects only the exit status, 3 instead of 0, and has the report built even under --quiet.
    bool failOnBroken = false;
    // Crawl controls given on the command line; the rest keep the control's.
    CrawlOptions crawl;
    bool quiet = false;
    bool help = false;
};

// Shared by scan and ui. Returns 0 when the value is known, else the code of usageError with
// script left as it was. The comparison is exact, so "JavaScript" with capitals is refused.
int readToggleScript(const std::string& value, ToggleScript& script) {
    if (value == "vbscript")
        script = ToggleScript::VBScript;
    else if (value == "javascript")
        script = ToggleScript::JavaScript;
    else
        return usageError("--toggle-script takes javascript or vbscript");
    return 0;
}

// Ids for the long options of both scan and ui. They start at 256, above any single-character id,
// so none can collide with 'h' (104), which stands for --help in both tables.
enum OptionId {
    kSite = 256,
    kPageImage,
    kFolderImage,
    kOutput,
    kDocument,
    kControl,
    kToggleScript,
    kTrace,
    kReport,
    kQuiet,
    kInsecure,
    kPort,
    kStyle,
    kSitemap,
    kFailOnBroken,
};

// Fills o from the command line and returns 0, or the exit code of the first error. It checks
// single values only; whether the required options are there, and whether the output files clash,
// is decided in runScan, once the control file has been read too.
int parseScanOptions(int argc, char** argv, ScanOptions& o) {
    // Built once, on the first call. Being static, the vector keeps the array behind data() alive
    // for as long as readOptions uses it.
    static const std::vector<option> kOptions = withCrawlOptions({
        {"site", required_argument, nullptr, kSite},
        {"page-image", required_argument, nullptr, kPageImage},
        {"folder-image", required_argument, nullptr, kFolderImage},
        {"output", required_argument, nullptr, kOutput},
        {"document", required_argument, nullptr, kDocument},
        {"control", required_argument, nullptr, kControl},
        {"toggle-script", required_argument, nullptr, kToggleScript},
        {"trace", required_argument, nullptr, kTrace},
        {"report", required_argument, nullptr, kReport},
        {"quiet", no_argument, nullptr, kQuiet},
        {"style", required_argument, nullptr, kStyle},
        {"sitemap", required_argument, nullptr, kSitemap},
        {"insecure", no_argument, nullptr, kInsecure},
        {"fail-on-broken", no_argument, nullptr, kFailOnBroken},
        {"help", no_argument, nullptr, 'h'},
    });
    // The callback runs with an option's id and value. It returns 0 for an option it took and the
    // code of usageError for a value it refuses.
    return readOptions(argc, argv, kOptions.data(), [&](int id, const std::string& value) {
        // The crawl options are tried first. A negative answer means the id is not one of them and
        // the switch must handle it; 0 means taken and a positive number is an error code, so both
        // end the callback here. Testing for nonzero instead would send accepted options on into
        // the switch and unknown ids back as errors.
        if (int rc = readCrawlOption(id, value, o.crawl, false); rc >= 0) return rc;
        switch (id) {
            case kFailOnBroken:
                o.failOnBroken = true;
                break;
            case kSite:
                o.fields["site"] = value;
                break;
            case kPageImage:
                o.fields["page-image"] = value;
                break;
            case kFolderImage:
                o.fields["folder-image"] = value;
                break;
            case kOutput:
                o.fields["output"] = value;
                break;
            case kDocument:
                o.document = value;
                break;
            case kControl:
                o.controlFile = value;
                break;
            case kTrace:
                o.traceSpec = value;
                break;
            case kQuiet:
                o.quiet = true;
                break;
            case kInsecure:
                // Kept with the crawl controls, not as a flag of its own, so it reaches the page
                // through applyTo like the other retrieval settings.
                o.crawl.retrieval.insecure = true;
                break;
            case 'h':
                o.help = true;
                break;
            case kReport:
                // An empty name is refused at once because runScan takes an empty report path to
                // mean that no report is wanted, while the set optional would still make it write
                // one.
                if (value.empty()) return usageError("--report needs a file name");
                o.reportFile = outputPathArgument(value);
                break;
            case kToggleScript:
                return readToggleScript(value, o.script);
            case kStyle:
                // Checked while parsing, so a wrong style is reported before any file is read or
                // crawl begun.
                if (!outlineStyleFromText(value))
                    return usageError("--style takes classic or tree");
                o.style = value;
                break;
            case kSitemap:
                // A given sitemap replaces the one from the control file, whatever that file
                // holds.
                o.sitemap = outputPathArgument(value);
                break;
        }
        return 0;
    });
}

// A warning, not an error: the outline works without its pictures.
void warnAboutMissingIcon(bool quiet, const char* what, const std::string& path) {
    // Only a path on this machine can be looked up on disk. A URL is left alone, and so is an
    // empty path.
    if (path.empty() || looksLikeURL(path)) return;
    // With an error code passed in, exists does not throw, so a path that cannot be looked at does
    // not end the scan with an exception.
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        warning(quiet, std::string("the ") + what + " " + path + " does not exist");
}

// Ends the process once a crawl is over: its records are many small blocks
// that the end of the process frees at once, while freeing them one by one
// costs as much as writing the outline. exit still runs what is registered
// for the end (the host cache file) and flushes the standard streams.
[[noreturn]] void finish(int rc) {
    // exit does not unwind the stack: the destructors of the locals in runScan, such as control,
    // window and page, do not run. Whatever has to reach the disk or the terminal through them
    // must be done before this call.
    std::exit(rc);
}

// What the last crawl's limits left out, as lines for standard error.
std::vector<std::string> limitLines(const CArbormapPropPage& page) {
    // Stays empty when no limit left anything out. Both limits can apply to the same crawl, so
    // there may be two lines.
    std::vector<std::string> lines;
    // The controls the last crawl ran with, so the numbers printed are those that did the
    // limiting.
    const CrawlControls& c = page.lastCrawlControls();
    // With maxPages at 200 and one link left over, the line reads "stopped by --max-pages 200: 1
    // link not followed". The count decides between "link" and "links".
    if (long n = page.lastNotFollowed(); n > 0)
        lines.push_back("stopped by --max-pages " + std::to_string(c.maxPages) + ": " +
                        groupedNumber(n) + (n == 1 ? " link" : " links") + " not followed");
    if (long n = page.lastBeyondDepth(); n > 0)
        lines.push_back(groupedNumber(n) + (n == 1 ? " link" : " links") + " beyond --depth " +
                        std::to_string(c.depth) + " not followed");
    return lines;
}

// Whether the last job got as far as crawling, so that its records are its own.
bool pageCrawled(const CArbormapPropPage& page) {
    // A scanner alone is not proof enough, so the result is tested as well. A failed crawl, or one
    // whose outline or sitemap could not be written, still has records worth reporting; a
    // validation error does not.
    const ScanJobResult result = page.lastResult();
    return page.lastScanner() &&
           (result == ScanJobResult::Done || result == ScanJobResult::Failed ||
            result == ScanJobResult::OutlineNotWritten ||
            result == ScanJobResult::SitemapNotWritten);
}

// Works in stages: read the options, load the control file, fill the page's items with the command
// line over the control's values, check every path, crawl, report, save. Until the crawl starts,
// errors leave by return; after it, each way out goes through finish. The order matters because
// the checks must see the merged values, and must come before a crawl that may take long.
int runScan(int argc, char** argv) {
    ScanOptions o;
    if (int rc = parseScanOptions(argc, argv, o)) return rc;
    // Comes before the help test, so crawl options that check refuses give an error even when
    // --help is there too.
    if (int rc = o.crawl.check()) return rc;
    if (o.help) {
        std::fputs(kScanHelp, stdout);
        std::fputs(kScanOptions, stdout);
        return 0;
    }
    if (o.traceSpec) {
        if (!trace::configure(*o.traceSpec)) return usageError("bad --trace setting");
        // Adds standard error to the trace outputs already switched on instead of replacing them.
        trace::setOutputs(trace::outputs() | trace::Stderr);
    }
    if (o.controlFile) {
        // The file is saved only after the crawl, so a path that cannot be written is caught now,
        // before the time is spent.
        if (std::string why = outputPathProblem(*o.controlFile); !why.empty())
            return commandLineError("cannot keep the control file " + *o.controlFile + ": " + why);
    }

    CArbormapCtrl control;
    // Must come before the page's LoadFromControl, which passes the loaded values on to the page.
    if (o.controlFile) control.LoadFromFile(*o.controlFile);
    // A value the option would refuse is refused from the file too.
    for (const std::string& problem : control.LoadProblems())
        std::fprintf(stderr, "arbormap: error: bad value in the control file %s: %s\n",
                     o.controlFile->c_str(), problem.c_str());
    // The loop above has printed every problem, so the user can mend them all in one go. It reads
    // o.controlFile without a test, which holds only while LoadProblems is empty when no file was
    // loaded.
    if (!control.LoadProblems().empty()) return 2;

    // The window, pump, host and control are declared before the page built on them, so they
    // outlive it. Keep this order when adding objects.
    ConsolePageWindow window(o.quiet);
    ConsoleMessagePump pump;
    std::optional<std::string> document;
    // The optional stays empty without --document, and the host then gives no answer to the page's
    // request for the document path.
    if (o.document) document = absolutePath(*o.document);
    CommandLineHost host(document);
    CArbormapPropPage::Options pageOptions;
    pageOptions.toggleScript = o.script;
    // The current URL is tracked under the same condition that creates the wait notice below, the
    // part that names the server being waited for.
    pageOptions.trackCurrentURL = window.showsStatusLine();
    if (window.showsStatusLine()) pageOptions.retryNotice = retryNoticeOf(window);
    // Every status line stays on the console, its failures' reasons with them.
    pageOptions.statusLinesStay = !o.quiet;
    CArbormapPropPage page(window, pump, host, control, pageOptions);
    // Page and pump need each other: the page's constructor takes the pump, so the pump can learn
    // of the page only afterwards. Until this line its pointer is null.
    pump.setPage(&page);
    // An optional, so that the notice exists only where a status line is shown. It holds
    // references to window and page and is therefore declared after both, to be destroyed first.
    std::optional<ConsoleWaitNotice> waits;
    if (window.showsStatusLine()) waits.emplace(window, page);

    // The control's values go in first and the command line is laid over them. Called any later,
    // this would overwrite the options with the control's values.
    page.LoadFromControl();
    // A reference to the page's own controls, so applyTo changes what the crawl will use. Only the
    // options given on the command line are replaced.
    CrawlControls& controls = page.crawlControls();
    o.crawl.applyTo(controls);
    // Ties each required option to its page item. The order here is also the order in which
    // missing options are named in the error.
    static const std::pair<const char*, int> kItems[] = {
        {"site", platform::item::SiteUrl},
        {"page-image", platform::item::PageImage},
        {"folder-image", platform::item::FolderImage},
        {"output", platform::item::OutlineFile}};
    std::vector<std::string> missing;
    for (const auto& [name, item] : kItems) {
        auto it = o.fields.find(name);
        // The command line wins over the item loaded from the control. An option given with an
        // empty value wins as well, and then counts as missing even when the control file has a
        // value.
        std::string value = it != o.fields.end() ? it->second : window.getItemText(item);
        window.setItemText(item, absolutePath(value));
        // Tests the value as it was before absolutePath, so the result does not depend on what
        // that makes of an empty string. The names are collected: without a site and an output,
        // one message names both --site and --output.
        if (value.empty()) missing.push_back(std::string("--") + name);
    }
    if (!missing.empty())
        return usageError("scan needs " + listInWords(missing) +
                          (o.controlFile ? " (the control file holds no value for them)" : ""));

    // Set only when given, since the item already holds the control's style.
    if (o.style) window.setItemText(platform::item::OutlineStyle, *o.style);
    if (o.sitemap) window.setItemText(platform::item::SitemapFile, absolutePath(*o.sitemap));

    // Read back from the window, not from the options, so the checks below see the merged and
    // absolute values, including those that came from the control file.
    const std::string site = window.getItemText(platform::item::SiteUrl);
    if (std::string why = uncrawlableReason(site); !why.empty())
        return commandLineError("cannot crawl " + site + ": " + why);
    const std::string outlineFile = window.getItemText(platform::item::OutlineFile);
    const std::string sitemapFile = window.getItemText(platform::item::SitemapFile);
    const std::string reportFile = o.reportFile ? outputPath(*o.reportFile) : std::string();
    // Both would be written at the end of the same run, and one would replace the other.
    if (!reportFile.empty() && reportFile == outlineFile)
        return usageError("--report must not name the outline file");
    // The test for an empty sitemap has to come first: when neither a sitemap nor a report is
    // wanted, both paths are empty, would compare equal, and a plain scan would be refused.
    if (!sitemapFile.empty() && (sitemapFile == outlineFile || sitemapFile == reportFile))
        return usageError("--sitemap must name a file of its own");
    // An hour's crawl must not end with "could not write".
    for (const auto& [what, path] : {std::pair<const char*, std::string>{"outline", outlineFile},
                                     {"sitemap", sitemapFile},
                                     {"report", reportFile}}) {
        // The sitemap and report paths can be empty here, when not wanted, so outputPathProblem
        // must find no fault with an empty path. The first problem ends the run.
        if (std::string why = outputPathProblem(path); !why.empty())
            return commandLineError(std::string("cannot write the ") + what + " " + path + ": " +
                                    why);
    }
    // Taken from the window, so icons that came from the control file are looked up too.
    warnAboutMissingIcon(o.quiet, "page icon", window.getItemText(platform::item::PageImage));
    warnAboutMissingIcon(o.quiet, "folder icon", window.getItemText(platform::item::FolderImage));
    // Without a document the host leaves the page's request unanswered, which is what leads to the
    // page's warning. The new wording has to be in place before the crawl starts.
    if (!o.document)
        window.replaceNoDocumentWarning(
            "without --document, the outline's icons and the printed anchor are absolute file: "
            "links; give --document PAGE to make them relative to PAGE");
    window.setProgressText(progressTextOf(page));

    // Returns only when the job is over, since everything below reads its result. A Ctrl-C during
    // it reaches the page through the pump as a stop.
    page.OnStartScanning();
    window.finishStatusLine();
    // The report covers stopped and failed crawls too; a job that never
    // crawled leaves the file alone.
    bool reportWritten = true;
    // Stays false when no report is built, so the exit status can become 3 only after a crawl that
    // was looked at.
    bool broken = false;
    // Building the report is skipped when nobody would use it: no report file, no summary because
    // of --quiet, and no --fail-on-broken.
    if (pageCrawled(page) && (o.reportFile || !o.quiet || o.failOnBroken)) {
        // One report feeds the file, the summary line and the exit status, so the three cannot
        // disagree.
        const CrawlReport report = buildPageReport(page);
        if (o.reportFile) {
            std::string error;
            // "-" puts it on standard output, before the anchor. A file is
            // written part by part: a report of a few hundred thousand links
            // held whole (and grown by doubling) would outweigh the crawl.
            reportWritten =
                reportFile == "-"
                    ? writeOutput(reportFile, formatReport(report, reportFormatForPath(reportFile)),
                                  error)
                    : writeReportFile(report, reportFile, error);
            // A failure is only told and remembered here. The summary is still printed, and the
            // switch below turns it into exit status 1.
            if (!reportWritten)
                std::fprintf(stderr, "arbormap: error: could not write the report %s: %s\n",
                             reportFile.c_str(), error.c_str());
        }
        if (!o.quiet) {
            std::fprintf(stderr, "%s\n", checkSummaryLine(report).c_str());
            for (const std::string& line : limitLines(page))
                std::fprintf(stderr, "%s\n", line.c_str());
        }
        certificateHint(o.quiet, report);
        // Only a finished crawl can count as broken; a stopped or failed one ends with 1 whatever
        // it found. Missing anchors count as well: no broken links but two missing anchors still
        // give true.
        broken = o.failOnBroken && page.lastResult() == ScanJobResult::Done &&
                 (brokenCount(report) > 0 || !report.missingAnchors.empty());
    }

    // Only a finished crawl whose report, if wanted, was written gets past this switch. finish
    // never returns, so the last two branches need no break.
    switch (page.lastResult()) {
        case ScanJobResult::Done:
            if (!reportWritten) finish(1);
            break;
        // The page itself refused its input, which gets the same status as a bad command line.
        case ScanJobResult::ValidationError:
            finish(2);
        // Covers the stopped and failed crawls, and those whose outline or sitemap could not be
        // written.
        default:
            finish(1);
    }
    // Copies the page's values into the control, which both SaveToFile and GetRuntimeText then
    // work from, so it has to come before them.
    page.ApplyToControl();
    // Having no control file counts as saved. The test on the left also guards the dereference on
    // the right.
    bool saved = !o.controlFile || control.SaveToFile(*o.controlFile);
    if (!saved) {
        std::fprintf(stderr, "arbormap: error: could not save the control settings to %s: %s\n",
                     o.controlFile->c_str(), errnoText().c_str());
    }
    // The outline is written either way, so its anchor is still worth having.
    std::printf("%s\n", control.GetRuntimeText().c_str());
    // A file that could not be written outranks the findings.
    if (!saved) finish(1);
    // A finished crawl with two broken links gives 3 under --fail-on-broken and 0 without it.
    finish(broken ? 3 : 0);
}

// Reads the options, works out the path of the running program and hands over to runWebUi, whose
// result becomes the exit status. Document and control file are both optional.
int runUi(int argc, char** argv) {
    WebUiOptions options;
    std::optional<std::string> document;
    bool help = false;
    // Ends in an all-zero entry, as getopt_long needs to find the end of its table. New options go
    // above it.
    static const option kOptions[] = {
        {"port", required_argument, nullptr, kPort},
        {"document", required_argument, nullptr, kDocument},
        {"control", required_argument, nullptr, kControl},
        {"toggle-script", required_argument, nullptr, kToggleScript},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    int rc = readOptions(argc, argv, kOptions, [&](int id, const std::string& value) {
        switch (id) {
            case kPort: {
                char* end = nullptr;
                unsigned long port = std::strtoul(value.c_str(), &end, 10);
                // Three tests, since strtoul reports little itself. An empty value would leave end
                // at the terminator and pass as 0; "80x" stops at the x, so *end is not zero;
                // 70000 is above the highest port. A number too large for unsigned long comes back
                // as the largest one and fails the last test too.
                if (value.empty() || *end || port > 65535) return usageError("bad --port " + value);
                // The cast loses nothing, because the line above lets through 65535 at most.
                options.port = static_cast<uint16_t>(port);
                break;
            }
            case kDocument:
                document = absolutePath(value);
                break;
            case kControl:
                options.controlFile = value;
                break;
            case kToggleScript:
                return readToggleScript(value, options.toggleScript);
            case 'h':
                help = true;
                break;
        }
        return 0;
    });
    // Comes before the help test, so a wrong option beside --help is still an error.
    if (rc) return rc;
    if (help) {
        std::fputs(kUiHelp, stdout);
        return 0;
    }
    char self[4096];
    // readlink writes no terminating zero, so the string below is built from the returned length.
    // When the link cannot be read, n is -1 and argv[0] is used instead.
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    options.modulePath = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string(argv[0]);
    CommandLineHost host(document);
    return runWebUi(options, host);
}

// Handles both commands, as they differ only in the function called and the wording. The result
// text goes to standard output on success and failure alike; the exit status tells them apart.
int runRegistration(bool registering, int argc) {
    // argc counts the program and the command itself, so "arbormap register" gives 2 and any
    // further word makes it 3.
    if (argc > 2) return usageError("register and unregister take no arguments");
    platform::HRESULT hr = registering ? DllRegisterServer() : DllUnregisterServer();
    std::printf("%s\n", registrationResultText(hr, registering).c_str());
    return platform::SUCCEEDED(hr) ? 0 : 1;
}

}  // namespace

// Sets up the process and then picks the command by its first argument. The commands get argc and
// argv unchanged, so the command name is still at argv[1] when they read their options.
int main(int argc, char** argv) {
    // A file size limit then fails the write with EFBIG, which is reported,
    // instead of killing the process half-way.
    std::signal(SIGXFSZ, SIG_IGN);
    // Done before any command is picked, so that each one starts with the directories taken from
    // the environment.
    setWorkingDirectories(processEnvironment());
    // Runs before the options are read, so --trace of scan is applied after the environment's
    // setting.
    trace::configureFromEnvironment();
    // Protects the next line: without arguments argv[1] is a null pointer, from which no string
    // may be built.
    if (argc < 2)
        return cli::usageError("missing command: check, scan, ui, register or unregister");
    std::string command = argv[1];
    if (command == "--version") {
        std::printf("arbormap %s\n", ARBORMAP_VERSION);
        return 0;
    }
    // Matches only as the first argument; "scan --help" goes to runScan and gets the shorter help.
    // The three texts are written to follow one another in this order.
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(cli::kUsage, stdout);
        std::fputs(kHelp, stdout);
        std::fputs(kScanOptions, stdout);
        return 0;
    }
    if (command == "check") return runCheck(argc, argv);
    if (command == "scan") return runScan(argc, argv);
    if (command == "ui") return runUi(argc, argv);
    if (command == "register") return runRegistration(true, argc);
    if (command == "unregister") return runRegistration(false, argc);
    // Commands are matched exactly, without abbreviations or other spellings in capitals, so
    // anything else ends here.
    return cli::usageError("unknown command '" + command + "'");
}
