// The property page's logic: the scan job behind "Start Scanning", "Stop
// Scanning", the Browse buttons, and the exchange of the fields with the
// control's properties. The page's items live behind a PageWindow, so the
// console command, the web page and the tests can all drive it.
#pragma once

#include <chrono>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "control/arbormapctrl.h"
#include "control/crawlcontrols.h"
#include "control/externalcheck.h"
#include "control/outline.h"
#include "control/outlinestrategy.h"
#include "platform/ddeclient.h"
#include "platform/filedialog.h"
#include "platform/messagepump.h"
#include "platform/pagewindow.h"
#include "url/localpath.h"
#include "crawl/webscan.h"
#include "store/crawlstore.h"

// The job's last status texts.
inline constexpr const char* kStatusFailed = "Scan Failed.";
inline constexpr const char* kStatusDone = "Done scanning.";

// How the last scan job ended.
enum class ScanJobResult {
    NotRun,             // no job has run yet on this page
    Refused,            // a crawl was already running; nothing shown
    ValidationError,    // an empty field; its message was shown
    EndedWithoutCrawl,  // a missing item or an empty site scope
    Failed,             // "Scan Failed.": the crawl failed or was stopped
    OutlineNotWritten,  // "Done scanning.", but the outline file could not be written
    SitemapNotWritten,  // the outline written, but the sitemap could not be
    Done,               // "Done scanning." and the file written
};

// Where a crawl starts and the text every visited URL must contain, worked
// out from the site text as typed.
struct SiteTarget {
    std::string startUrl;
    std::string siteScope;  // empty: nothing to crawl
};
SiteTarget computeSiteTarget(std::string_view siteText, PathSyntax syntax);
class SiteScope;
// What a crawl store is made for: the site and every control that changes what
// the crawl finds (not how fast: connections, waits and rates are left out).
StoreIdentity crawlStoreIdentity(const std::string& startUrl, const CrawlControls& controls,
                                 bool checkOnly);
SiteScope makeSiteScope(const SiteTarget& target);
class OutlineScanStrategy;

class StoredOutline;

class CArbormapPropPage {
  public:
    struct Options {
        PathSyntax syntax = PathSyntax::Posix;
        ToggleScript toggleScript = ToggleScript::VBScript;
        // Given to every new scanner before the crawl (test seam; may be empty).
        WebScanner::ConnectionFactory connectionFactory;
        // Seconds an external link check waits for its answer.
        int externalReceiveTimeout = 60;
        // A link check: only the site is read; no outline, icons or sitemap.
        bool checkOnly = false;
        // Keep the URL the running crawl works on (currentURL), for a status
        // line that says what it waits for.
        bool trackCurrentURL = false;
        // Told of each failed document queued for another attempt (the
        // status line does not change for it).
        OutlineScanStrategy::RetryNotice retryNotice;
        // Where the start page's failure is already in front of the user, a
        // crawl that read nothing names the page without its reason again:
        // every status line stays in sight (a console's), or the output lists
        // each failed document with its reason (the check's report).
        bool statusLinesStay = false;
        bool failuresListed = false;
    };

    CArbormapPropPage(platform::PageWindow& page, platform::MessagePump& pump,
                      platform::DdeClient& dde, CArbormapCtrl& control);
    CArbormapPropPage(platform::PageWindow& page, platform::MessagePump& pump,
                      platform::DdeClient& dde, CArbormapCtrl& control, Options options);
    ~CArbormapPropPage();

    CArbormapPropPage(const CArbormapPropPage&) = delete;
    CArbormapPropPage& operator=(const CArbormapPropPage&) = delete;

    // Command 211: one synchronous crawl and, when it succeeds, the outline
    // file and the new relative link in item 215.
    void OnStartScanning();
    // Command 216: asks a running crawl to stop.
    void OnStopScanning();

    // Commands 217, 206, 207, 208: a file dialog whose chosen path goes into
    // the item. Without a dialog they do nothing.
    void setFileDialog(platform::FileDialog* dialog) { fileDialog = dialog; }
    void OnBrowseSiteUrl();
    void OnBrowsePageImage();
    void OnBrowseFolderImage();
    void OnBrowseOutlineFile();

    // Property exchange: the five items from the control's properties when the
    // page opens, and back into the control when it is applied.
    void LoadFromControl();
    void ApplyToControl();

    ScanJobResult lastResult() const { return result; }
    // The outline file path of the last job that got as far as writing it.
    const std::string& lastOutputPath() const { return outputPath; }
    // The scanner of the last job that crawled, with its documents; kept until
    // the next job starts crawling. Null before that.
    WebScanner* lastScanner() const { return scanner.get(); }
    // The scanner of the crawl that is running now, for progress counts; null
    // between crawls.
    const WebScanner* runningScanner() const { return active; }
    // Seconds since the running crawl started; negative between crawls.
    double runningSeconds() const;
    // The URL the running crawl took last from its queue, with
    // Options::trackCurrentURL; empty otherwise and between crawls.
    std::string currentURL() const;
    const Options& options() const { return opts; }

    // The crawl controls the next job uses; loaded from and applied to the
    // control with the five items.
    CrawlControls& crawlControls() { return controls; }
    const CrawlControls& crawlControls() const { return controls; }
    // Of the last job that crawled: the links that leave the site, checked
    // when the controls asked for it, and the URLs robots.txt kept out.
    const std::vector<ExternalCheck>& lastExternalChecks() const { return externalChecks; }
    long lastRobotsSkipped() const { return robotsSkipped; }
    // The controls the last job that crawled ran with.
    const CrawlControls& lastCrawlControls() const { return crawledWith; }
    // Of the last job that crawled: seconds from the first request to the end
    // of the external check; the documents left unread when --max-pages
    // stopped it (0 when it did not); the distinct URLs inside the site that
    // lay beyond the depth limit.
    double lastCrawlSeconds() const { return crawlSeconds; }
    long lastNotFollowed() const { return notFollowed; }
    long lastBeyondDepth() const { return beyondDepth; }

  private:
    // What the job writes beside the classic outline file.
    struct OutputChoices {
        OutlineStyle style = OutlineStyle::Classic;
        std::string sitemapPath;  // empty: no sitemap
        std::string siteAddress;  // the start URL
        time_t crawlTime = 0;
    };
    enum class Filter { Html, Image };
    void browse(Filter filter, int targetItem);
    ScanJobResult runJob();
    // After a crawl on disk: its failure told, and its outline's entries
    // kept in the store for the writers; null when there is none to write.
    std::unique_ptr<StoredOutline> outlineOnDisk(CrawlStore& crawlStore, OutlineStyle style,
                                                 bool& crawled);
    // kept: the crawl's store, whose results of earlier checks may stand.
    std::vector<ExternalCheck> checkExternal(WebScanner& crawler, const SiteScope& scope,
                                             CrawlStore* kept);
    // The folder of an output file (the outline, the sitemap) exists and is
    // writable; otherwise the box that a failed write shows (cannotWrite,
    // filled with the path and the reason) and failure, before anything is
    // crawled.
    std::optional<ScanJobResult> checkOutputFolder(const std::string& path, const char* cannotWrite,
                                                   ScanJobResult failure);
    static std::string whyNothingRead(WebDocumentCollection& records, const URL& start);
    // The outline from stored (a crawl on disk) when given, else from collector.
    ScanJobResult writeOutline(OutlineCollector& collector, StoredOutline* stored,
                               const std::string& outlineName,
                               const std::string& pageIcon, const std::string& folderIcon,
                               const OutputChoices& choices);
    ScanJobResult writeSitemap(const OutputChoices& choices);
    // Opens the store of controls.storeFolder for this crawl; the job's end
    // (its message shown) when it is refused.
    std::optional<ScanJobResult> openStore(const std::string& startUrl,
                                           std::unique_ptr<CrawlStore>& opened);

    platform::PageWindow& page;
    platform::MessagePump& pump;
    platform::DdeClient& dde;
    CArbormapCtrl& control;
    Options opts;
    platform::FileDialog* fileDialog = nullptr;
    ScanJobResult result = ScanJobResult::NotRun;
    std::string outputPath;
    // The host editor's document, the base of relative links (control/hostpath.h).
    std::string documentPath;
    // The last crawl's store on disk (--store), which its scanner reads.
    std::unique_ptr<CrawlStore> store;
    std::unique_ptr<WebScanner> scanner;
    const WebScanner* active = nullptr;
    const OutlineScanStrategy* activeStrategy = nullptr;
    std::chrono::steady_clock::time_point activeSince{};
    CrawlControls controls;
    std::vector<ExternalCheck> externalChecks;
    long robotsSkipped = 0;
    CrawlControls crawledWith;
    double crawlSeconds = -1;
    long notFollowed = 0;
    long beyondDepth = 0;
};
