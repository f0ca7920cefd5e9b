#include "control/arbormappage.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <sstream>
#include <streambuf>
#include <vector>

#include "control/hostpath.h"
#include "control/outlinestore.h"
#include "control/outlinestrategy.h"
#include "control/robotscache.h"
#include "control/scanflags.h"
#include "control/sitemap.h"
#include "control/sitescope.h"
#include "control/treeoutline.h"
#include "support/dt.h"
#include "support/fileio.h"
#include "support/message.h"
#include "support/regexp.h"
#include "support/text.h"
#include "url/hostcache.h"
#include "http/httpconn.h"
#include "url/url.h"
#include "store/webdoc.h"

using namespace platform;

namespace {

// Writes through to a file in blocks, so that the outline is never held whole
// in memory a second time; keeps the first write error.
class FileOutputBuffer : public std::streambuf {
  public:
    // The descriptor stays the caller's and is not closed here. Destroying the buffer does not
    // flush it either, so the user has to sync before letting it go.
    explicit FileOutputBuffer(int fd) : fd_(fd), block_(65536) { reset(); }
    int error() const { return error_; }

  protected:
    // Called when the block is full. After the flush the put area is empty again, so there is room
    // for c. With eof as c it only flushes, and not_eof turns that into a value that still reports
    // success.
    int_type overflow(int_type c) override {
        if (!flushBlock()) return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override { return flushBlock() ? 0 : -1; }

  private:
    // The size is taken before reset, which moves the write position back to the start; the bytes
    // themselves stay in block_ until they are written. Once an error is kept, later blocks are
    // dropped and each call fails, so error_ remains the first cause. EIO stands in when the write
    // fails without setting errno.
    bool flushBlock() {
        const size_t size = static_cast<size_t>(pptr() - pbase());
        reset();
        if (error_) return false;
        errno = 0;
        if (!writeAllTo(fd_, std::string_view(block_.data(), size))) error_ = errno ? errno : EIO;
        return !error_;
    }

    void reset() { setp(block_.data(), block_.data() + block_.size()); }

    int fd_;
    int error_ = 0;
    std::vector<char> block_;
};

constexpr const char* kNoSite = "Please provide a url for the site.";
constexpr const char* kNoOutline = "Please provide a file for the generated site outline.";
constexpr const char* kNoPageImage = "Please provide an image for the page icon.";
constexpr const char* kNoFolderImage = "Please provide an image for the folder icon.";
constexpr const char* kErrorCaption = "Error";
constexpr const char* kStarting = "Starting to scan.";
constexpr const char* kCannotWrite = "Could not write the outline file $: $";
constexpr const char* kCannotWriteSitemap = "Could not write the sitemap file $: $";
constexpr const char* kSitemapNeedsWebSite =
    "A sitemap lists the pages of an http or https site; $ is not one.";
constexpr const char* kNothingRead = "Nothing was read from $: $";
constexpr const char* kNothingReadToldAbove = "Nothing was read from $.";
constexpr const char* kOutsideSite = "it is not inside the site, or the crawl rules refuse it";
constexpr const char* kNotReadable = "no page could be read";

constexpr const char* kCgiPattern = ".*cgi.*";
constexpr const char* kDefaultUserAgent = HttpConnection::defaultUserAgent;
constexpr int32_t kMaxConnectAttempts = 3;

// Pairs of a description and its patterns, separated by bars; a double bar ends the list.
constexpr const char* kHtmlFilter = "HTML files (*.htm, *.html)|*.htm;*.html|All files (*.*)|*.*||";
constexpr const char* kImageFilter =
    "Image files (*.gif, *.jpg, *.png)|*.gif;*.jpg;*.png|All files (*.*)|*.*||";

// A pattern keeps its last match: one per thread, so that scan jobs on two
// threads never share one.
RegexpPattern& fullSitePattern() {
    thread_local RegexpPattern pattern(
        "http://([abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-]+)(/.*)");
    return pattern;
}

RegexpPattern& hostOnlyPattern() {
    thread_local RegexpPattern pattern(
        "http://([abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-]+)");
    return pattern;
}

// Reads one of the four fields the job needs into text. A missing item ends
// the job silently, an empty one with its message box; nothing when it holds
// a text.
std::optional<ScanJobResult> readRequiredField(PageWindow& page, int id, const char* emptyMessage,
                                               std::optional<std::string_view> caption,
                                               std::string& text) {
    // An empty optional tells the caller to go on; a value is the result the job must end with.
    if (!page.hasItem(id)) return ScanJobResult::EndedWithoutCrawl;
    text = page.getItemText(id);
    if (!text.empty()) return std::nullopt;
    page.messageBox(emptyMessage, caption, MB_OK);
    return ScanJobResult::ValidationError;
}

// Clears the running flag on every way out of the job.
struct ScanGuard {
    // The flag is global, not a member, so a job on one page also keeps another page from starting
    // its own.
    ScanGuard() { setScanInProgress(true); }
    ~ScanGuard() { setScanInProgress(false); }
    ScanGuard(const ScanGuard&) = delete;
    ScanGuard& operator=(const ScanGuard&) = delete;
};

}  // namespace

// The controls a crawl was asked to keep; each left at its default changes
// nothing.
void applyCrawlControls(WebScanner& crawler, OutlineScanStrategy& strategy,
                        const RobotsCache& robots, const CrawlControls& controls) {
    if (!controls.includes.empty() || !controls.excludes.empty())
        strategy.setURLFilters(controls.includes, controls.excludes);
    if (controls.robots)
        strategy.setPermission([&robots](const URL& url) { return robots.allows(url); });
    if (controls.maxPages > 0) crawler.setMaxPages(controls.maxPages);
    if (!controls.userAgent.empty()) crawler.setRequestHeader("User-Agent", controls.userAgent);
    if (controls.waitMs > 0) crawler.setHostWait(controls.waitMs);
    RetrievalOverrides retrieval;
    retrieval.connections = controls.connections;
    retrieval.keepAlive = controls.keepAlive;
    retrieval.insecure = controls.insecure;
    retrieval.hostConnections = controls.hostConnections;
    retrieval.retry.retries = controls.retries;
    retrieval.retry.maxRetryWait = controls.maxRetryWait;
    retrieval.rate = controls.rate;
    // Each origin's robots.txt is read as a request of its own before any
    // other goes there; its Crawl-delay paces its requests as --wait does.
    if (controls.robots)
        retrieval.robotsUserAgent =
            controls.userAgent.empty() ? kDefaultUserAgent : controls.userAgent;
    crawler.setRetrievalOverrides(retrieval);
}

StoreIdentity crawlStoreIdentity(const std::string& startUrl, const CrawlControls& controls,
                                 bool checkOnly) {
    std::string options = checkOnly ? "check" : "scan";
    options += " depth=" + std::to_string(controls.depth);
    options += " max-pages=" + std::to_string(controls.maxPages);
    if (controls.robots) options += " robots";
    if (!controls.userAgent.empty()) options += " user-agent=" + quotedValue(controls.userAgent);
    for (const std::string& pattern : controls.includes)
        options += " include=" + quotedValue(pattern);
    for (const std::string& pattern : controls.excludes)
        options += " exclude=" + quotedValue(pattern);
    return StoreIdentity{startUrl, options};
}

SiteTarget computeSiteTarget(std::string_view siteText, PathSyntax syntax) {
    SiteTarget target;
    target.startUrl = std::string(siteText);
    bool fileSite = false;
    if (fullSitePattern().matches(siteText)) {
        target.siteScope = fullSitePattern().variable(1) + fullSitePattern().variable(2);
    } else if (hostOnlyPattern().matches(siteText)) {
        target.siteScope = hostOnlyPattern().variable(1);
        return target;
    } else {
        fileSite = true;
        target.siteScope = std::string(siteText);
        for (char& c : target.siteScope)
            if (c == '\\') c = '/';
    }
    std::string& scope = target.siteScope;
    // A page of this machine is where the crawl starts, as with an http
    // page; its folder stays the scope.
    const std::string page = scope;
    if (endsWithIgnoreCase(scope, "htm") || endsWithIgnoreCase(scope, "html")) {
        size_t last = scope.rfind('/');
        if (last != std::string::npos) scope.resize(last);
    }
    if (fileSite) {
        if (scope.size() >= 2 && scope[1] == ':') {
            scope[1] = '|';
            target.startUrl = "file:///" + scope;
        } else if (syntax == PathSyntax::Posix && !scope.empty() && scope[0] == '/') {
            target.startUrl = "file://" + page;
        }
    }
    return target;
}

SiteScope makeSiteScope(const SiteTarget& target) {
    const std::string& scope = target.siteScope;
    if (scope.empty()) return SiteScope();
    if (scope.find("://") != std::string::npos) return SiteScope(URL(scope));
    const std::string& start = target.startUrl;
    size_t colon = start.find("://");
    if (colon == std::string::npos) return SiteScope();
    std::string scheme = toLowerAscii(std::string_view(start).substr(0, colon));
    if (scheme == "file")
        return SiteScope(URL("file://" + (scope[0] == '/' ? scope : "/" + scope)));
    return SiteScope(URL(scheme + "://" + scope));
}

CArbormapPropPage::CArbormapPropPage(PageWindow& page, MessagePump& pump, DdeClient& dde,
                                     CArbormapCtrl& control)
    : CArbormapPropPage(page, pump, dde, control, Options{}) {}

// The page, pump, DDE client and control are held by reference and not owned, so they must outlive
// this object. Only the options are kept by value.
CArbormapPropPage::CArbormapPropPage(PageWindow& page, MessagePump& pump, DdeClient& dde,
                                     CArbormapCtrl& control, Options options)
    : page(page), pump(pump), dde(dde), control(control), opts(std::move(options)) {}

CArbormapPropPage::~CArbormapPropPage() = default;

void CArbormapPropPage::OnStartScanning() {
    // A click dispatched from the crawl's own message pump: nothing happens.
    if (scanInProgress()) return;
    // Assigned when the job returns, so lastResult() still gives the previous job's outcome while
    // a crawl is running.
    result = runJob();
}

void CArbormapPropPage::OnStopScanning() {
    // Only raises the flag and returns. runJob lowers it at its start, so a stop pressed while
    // nothing runs does not cancel the next crawl.
    setCancelRequested(true);
}

ScanJobResult CArbormapPropPage::runJob() {
    ScanGuard guard;
    auto crawler = std::make_unique<WebScanner>(nullptr, false, kMaxConnectAttempts);
    if (opts.connectionFactory) crawler->setConnectionFactory(opts.connectionFactory);
    HostLinkContext links{dde, page, documentPath, opts.syntax};

    std::string siteText, outlineName, pageIcon, folderIcon;
    setCancelRequested(false);
    if (auto end = readRequiredField(page, item::SiteUrl, kNoSite, std::nullopt, siteText))
        return *end;
    OutputChoices choices;
    if (!opts.checkOnly) {
        if (auto end =
                readRequiredField(page, item::OutlineFile, kNoOutline, kErrorCaption, outlineName))
            return *end;
        if (auto end =
                readRequiredField(page, item::PageImage, kNoPageImage, kErrorCaption, pageIcon))
            return *end;
        // The outline file becomes the current document for both icon links.
        pageIcon = MakeRelativeLink(links, pageIcon, outlineName, true);
        if (auto end = readRequiredField(page, item::FolderImage, kNoFolderImage, kErrorCaption,
                                         folderIcon))
            return *end;
        folderIcon = MakeRelativeLink(links, folderIcon, "", false);
        // Items the original page did not have; a page without them gets the
        // classic outline and no sitemap.
        if (page.hasItem(item::OutlineStyle))
            choices.style = outlineStyleFromText(page.getItemText(item::OutlineStyle))
                                .value_or(OutlineStyle::Classic);
        if (page.hasItem(item::SitemapFile))
            choices.sitemapPath = page.getItemText(item::SitemapFile);
    }

    SiteTarget target = computeSiteTarget(siteText, opts.syntax);
    if (target.siteScope.empty()) return ScanJobResult::EndedWithoutCrawl;
    if (!choices.sitemapPath.empty() && !isWebSite(target.startUrl)) {
        Message text(kSitemapNeedsWebSite);
        text << siteText;
        page.messageBox(text.text(), kErrorCaption, MB_OK);
        return ScanJobResult::ValidationError;
    }
    choices.siteAddress = target.startUrl;

    // An hour's crawl must not end with "could not write": the folder is
    // checked before the first request.
    if (!opts.checkOnly) {
        if (auto end =
                checkOutputFolder(outlineName, kCannotWrite, ScanJobResult::OutlineNotWritten))
            return *end;
    }
    if (!choices.sitemapPath.empty()) {
        if (auto end = checkOutputFolder(choices.sitemapPath, kCannotWriteSitemap,
                                         ScanJobResult::SitemapNotWritten))
            return *end;
    }

    // The site's own short host is the one name looked up before the crawl:
    // its links then parse to the canonical name, and no other link's does.
    learnSiteHost(target.startUrl);
    const URL startUrl(target.startUrl);
    std::unique_ptr<CrawlStore> crawlStore;
    std::unique_ptr<CrawlStoreValidators> validators;
    if (!controls.storeFolder.empty()) {
        if (auto end = openStore(target.startUrl, crawlStore)) return *end;
        crawler->setRecords(*crawlStore);
        // What the last crawl kept: asked for again only if it changed.
        validators = std::make_unique<CrawlStoreValidators>(*crawlStore);
        crawler->setValidatorSource(validators.get());
    }
    // A crawl that goes on has its start document already; a new one takes
    // it in (storing a record queues nothing).
    if (!crawler->contains(startUrl)) {
        crawler->addDocument(WebDocument(startUrl, 0, ""));
        crawler->queueDocument(startUrl.getStringNoRef(), 0);
    }
    SharedRef<OutlineCollector> collector = makeSharedRef<OutlineCollector>();
    // A check keeps no outline: the records are all it reads. A crawl on disk
    // shows its records to the outline once it is done, the part read before
    // a stop included.
    if (!opts.checkOnly && !crawlStore)
        crawler->addVisitor(SharedRef<WebDocumentVisitor>(collector));

    if (!page.hasItem(item::StatusText)) return ScanJobResult::EndedWithoutCrawl;
    page.enableItem(item::StatusGroup, true);
    const SiteScope scope = makeSiteScope(target);
    const int32_t depthLimit = controls.depth > 0 ? controls.depth : CrawlControls::kNoDepthLimit;
    OutlineScanStrategy strategy(scope, kCgiPattern, depthLimit, page, item::StatusText, pump);
    // The rules the crawl's robots job reads into its host records.
    const RobotsCache robots(crawler->getHostRecords());
    applyCrawlControls(*crawler, strategy, robots, controls);
    page.setItemText(item::StatusText, kStarting);

    active = crawler.get();
    strategy.setTrackCurrent(opts.trackCurrentURL);
    if (opts.retryNotice) strategy.setRetryNotice(opts.retryNotice, kMaxConnectAttempts);
    activeStrategy = &strategy;
    const auto crawlStart = std::chrono::steady_clock::now();
    activeSince = crawlStart;
    bool crawled = crawler->scanWeb(strategy);
    crawler->setValidatorSource(nullptr);
    active = nullptr;
    activeStrategy = nullptr;
    robotsSkipped = strategy.skippedCount();
    beyondDepth = strategy.beyondDepthCount();
    crawledWith = controls;
    // What the page limit left unread that the crawl would have followed.
    notFollowed = 0;
    if (controls.maxPages > 0 && crawler->getReadCount() >= controls.maxPages) {
        crawler->forEachDocument([&](const WebDocument& record) {
            if (record.state == WebDocument::Unscanned && record.url.isValid() &&
                strategy.wouldFollow(record.url, record.depth))
                ++notFollowed;
            return true;
        });
    }
    std::unique_ptr<StoredOutline> storedOutline;
    if (crawlStore) storedOutline = outlineOnDisk(*crawlStore, choices.style, crawled);
    externalChecks.clear();
    if (controls.checkExternal && crawled) {
        externalChecks = checkExternal(*crawler, scope, crawlStore.get());
        // A stop during the checks ends the job as a stop during the crawl.
        if (cancelRequested()) {
            page.setItemText(item::StatusText, kStatusCancelled);
            crawled = false;
        }
    }
    crawlSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - crawlStart).count();
    // The crawl's documents stay available until the next crawl.
    scanner = std::move(crawler);
    store = std::move(crawlStore);
    // A crawl that read nothing has failed, whatever the reason: the old
    // outline stays, and the user learns why.
    const bool nothingRead = scanner->getReadCount() == 0;
    if (!crawled || nothingRead) {
        page.setItemText(item::StatusText, kStatusFailed);
        if (nothingRead && !cancelRequested()) {
            const std::string start = startUrl.getString();
            const std::string why = whyNothingRead(*scanner, startUrl);
            const WebDocument& record = scanner->getDocument(startUrl);
            const bool listed = opts.failuresListed && record.present &&
                                record.state == WebDocument::Failed && why == record.errorText;
            const bool told = listed || (opts.statusLinesStay && strategy.failureShown(start, why));
            Message text(told ? kNothingReadToldAbove : kNothingRead);
            text << start;
            if (!told) text << why;
            page.messageBox(text.text(), kErrorCaption, MB_OK);
        }
        return ScanJobResult::Failed;
    }
    page.setItemText(item::StatusText, kStatusDone);
    if (opts.checkOnly) return ScanJobResult::Done;
    choices.crawlTime = DT_time();
    ScanJobResult written =
        writeOutline(*collector, storedOutline.get(), outlineName, pageIcon, folderIcon, choices);
    if (written != ScanJobResult::Done || choices.sitemapPath.empty()) return written;
    return writeSitemap(choices);
}

std::unique_ptr<StoredOutline> CArbormapPropPage::outlineOnDisk(CrawlStore& crawlStore,
                                                                OutlineStyle style,
                                                                bool& crawled) {
    // A store that could not be written stopped the crawl: the reason is told.
    if (crawlStore.failed()) {
        page.messageBox(crawlStore.error(), kErrorCaption, MB_OK);
        crawled = false;
    }
    if (!crawled || opts.checkOnly) return nullptr;
    // The outline of a crawl on disk keeps its entries (and the tree's
    // titles) on disk too and is written from them depth first. The
    // engine's write buffer is let go before it is made.
    crawlStore.flush();
    auto stored = std::make_unique<StoredOutline>(crawlStore);
    if (style == OutlineStyle::Tree) stored->keepTitles();
    crawlStore.forEachDocument([&](const WebDocument& record) {
        WebDocument shown = record;
        stored->visit(shown, nullptr);
        return true;
    });
    stored->finish();
    crawlStore.flush();
    // An outline from a table the disk took only in part would be wrong.
    if (crawlStore.failed()) {
        page.messageBox(crawlStore.error(), kErrorCaption, MB_OK);
        crawled = false;
    }
    return stored;
}

std::optional<ScanJobResult> CArbormapPropPage::openStore(const std::string& startUrl,
                                                          std::unique_ptr<CrawlStore>& opened) {
    const std::string& folder = controls.storeFolder;
    // The last crawl's store, when it is this one, is let go first: a
    // folder is open in one place at a time.
    if (store && store->folder() == folder) {
        scanner.reset();
        store.reset();
    }
    std::string error;
    opened =
        CrawlStore::open(folder, crawlStoreIdentity(startUrl, controls, opts.checkOnly), error);
    if (opened && !controls.resume && opened->holdsCrawl()) {
        // A finished crawl is crawled again, asking for what it kept only
        // if it changed; a stopped one is never thrown away unasked.
        if (!WebScanner::isFinishedCrawl(opened->crawlState())) {
            error = "The store " + folder +
                    " holds a crawl that did not finish: give --resume to go on with it, or "
                    "name an empty folder";
            opened.reset();
        } else if (!opened->startOver()) {
            error = opened->error();
            opened.reset();
        }
    }
    if (opened) return std::nullopt;
    page.messageBox(error, kErrorCaption, MB_OK);
    return ScanJobResult::ValidationError;
}

double CArbormapPropPage::runningSeconds() const {
    if (!active) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - activeSince).count();
}

std::string CArbormapPropPage::currentURL() const {
    return activeStrategy ? activeStrategy->currentURL() : std::string();
}

std::vector<ExternalCheck> CArbormapPropPage::checkExternal(WebScanner& crawler,
                                                            const SiteScope& scope,
                                                            CrawlStore* kept) {
    // Every record the crawl left unread outside the site is a link that
    // leaves it; records are keyed by URL, so the list is sorted already.
    // The URL patterns choose among them as they choose among the site's.
    std::vector<URL> urls;
    std::vector<URLPattern> includes = compileURLPatterns(controls.includes);
    std::vector<URLPattern> excludes = compileURLPatterns(controls.excludes);
    crawler.forEachDocument([&](const WebDocument& record) {
        if (record.state != WebDocument::Unscanned || !record.url.isValid()) return true;
        if (scope.contains(record.url)) return true;
        if (equalsIgnoreCase(record.url.getProtocol(), "file")) return true;
        if (!passesURLPatterns(record.url.getString(), includes, excludes)) return true;
        urls.push_back(record.url);
        return true;
    });
    ExternalCheckOptions options;
    options.receiveTimeout = opts.externalReceiveTimeout;
    options.limits = crawler.getLimits();
    options.userAgent = controls.userAgent;
    options.connectionFactory = opts.connectionFactory;
    options.noProxyPattern = crawler.getNoProxyPattern();
    options.proxyURL = crawler.getProxyURL();
    options.connections = crawler.getConnections();
    options.hostConnections = controls.hostConnections;
    // Each host at the crawl's pace.
    options.hostWait = controls.waitMs / 1000.0;
    options.rate = controls.rate;
    options.retry.retries = controls.retries;
    options.retry.maxRetryWait = controls.maxRetryWait;
    options.cacheAgeSeconds = controls.cacheAgeSeconds;
    // With a store, a good result younger than the cache age stands.
    std::optional<StoreExternalCache> cache;
    if (kept) options.cache = &cache.emplace(*kept);
    options.deadline = netwait::after(externalCheckSeconds(controls));
    // The page is handled between the checks as during the crawl, so that
    // Stop Scanning (Ctrl-C) reaches the job.
    options.keepGoing = [this] {
        const uint32_t start = pump.tickCount();
        while (pump.hasMessage() && pump.tickCount() - start < OutlineScanStrategy::kPumpBudgetMs)
            pump.dispatchOne();
        return !cancelRequested();
    };
    std::vector<ExternalCheck> checks = checkExternalLinks(urls, options);
    options.keepGoing();
    return checks;
}

ScanJobResult CArbormapPropPage::writeSitemap(const OutputChoices& choices) {
    std::string failed;
    errno = 0;
    // A crawl on disk holds one part of its sitemap at a time.
    if (store) {
        if (writeSitemapFromRecords(*scanner, choices.sitemapPath,
                                    sitemapPartBase(choices.siteAddress), failed))
            return ScanJobResult::Done;
    } else {
        std::vector<SitemapFile> files = buildSitemapFiles(
            sitemapEntries(*scanner), choices.sitemapPath, sitemapPartBase(choices.siteAddress));
        if (writeSitemapFiles(files, failed)) return ScanJobResult::Done;
    }
    Message text(kCannotWriteSitemap);
    text << failed << errnoText(errno ? errno : EIO);
    page.messageBox(text.text(), kErrorCaption, MB_OK);
    return ScanJobResult::SitemapNotWritten;
}

std::optional<ScanJobResult> CArbormapPropPage::checkOutputFolder(const std::string& outputName,
                                                                  const char* cannotWrite,
                                                                  ScanJobResult failure) {
    // A relative name lies beside the host's document, which is asked for
    // when the file is written; only a full path can be checked here.
    if (opts.syntax != PathSyntax::Posix || !isDrivePath(outputName, opts.syntax))
        return std::nullopt;
    const std::string& path = outputName;
    errno = 0;
    const int error = outputPathError(path);
    if (!error) return std::nullopt;
    Message text(cannotWrite);
    text << path << errnoText(error);
    page.messageBox(text.text(), kErrorCaption, MB_OK);
    return failure;
}

std::string CArbormapPropPage::whyNothingRead(WebDocumentCollection& records, const URL& start) {
    if (!start.isValid() || start.isUnsupported())
        return start.getError().empty() ? std::string(kNotReadable) : start.getError();
    const WebDocument& record = records.getDocument(start);
    if (!record.present) return kNotReadable;
    if (!record.errorText.empty()) return record.errorText;
    if (record.state == WebDocument::Unscanned) return kOutsideSite;
    return kNotReadable;
}

ScanJobResult CArbormapPropPage::writeOutline(OutlineCollector& collector,
                                              StoredOutline* stored,
                                              const std::string& outlineName,
                                              const std::string& pageIcon,
                                              const std::string& folderIcon,
                                              const OutputChoices& choices) {
    HostLinkContext links{dde, page, documentPath, opts.syntax};
    outputPath = ResolveOutputPath(links, outlineName, "", true);

    auto report = [&](int error) {
        Message text(kCannotWrite);
        text << outputPath << errnoText(error);
        page.messageBox(text.text(), kErrorCaption, MB_OK);
        return ScanJobResult::OutlineNotWritten;
    };

    std::string link = MakeRelativeLink(links, outlineName, "", true);

    // Through a temporary file: a failed write keeps the user's old outline.
    const int error = replaceFileContentsWithErrno(outputPath, [&](int fd) {
        FileOutputBuffer buffer(fd);
        std::ostream outline(&buffer);
        if (choices.style == OutlineStyle::Tree) {
            TreeOutlineOptions tree;
            tree.pageIcon = pageIcon;
            tree.folderIcon = folderIcon;
            tree.siteAddress = choices.siteAddress;
            tree.crawlTime = choices.crawlTime;
            if (stored) {
                WriteTreeOutlineStream(
                    *stored, tree, [&](const std::string& path) { return stored->title(path); },
                    outline);
            } else {
                tree.titles = pageTitlesByPath(*scanner);
                WriteTreeOutline(collector, tree, outline);
            }
        } else if (stored) {
            WriteOutlineStream(*stored, pageIcon, folderIcon, outline, opts.toggleScript);
        } else {
            WriteOutlineFile(collector, pageIcon, folderIcon, outline, opts.toggleScript);
        }
        buffer.pubsync();
        errno = buffer.error();
        // A store that could not be read leaves the old outline in place.
        if (errno == 0 && stored && stored->failed()) errno = EIO;
        return errno == 0;
    });
    if (error) return report(error);

    page.setItemText(item::RelPath, link);
    return ScanJobResult::Done;
}

void CArbormapPropPage::browse(Filter filter, int targetItem) {
    if (!fileDialog) return;
    FileDialogRequest request;
    request.open = true;
    request.flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT;
    request.defaultExtension = filter == Filter::Html ? "htm" : "gif";
    request.filter = filter == Filter::Html ? kHtmlFilter : kImageFilter;
    std::optional<std::string> chosen = fileDialog->run(request);
    // A cancelled dialog returns no path and leaves the item as it was. A chosen path goes into
    // the item only; the control gets it with ApplyToControl.
    if (chosen) page.setItemText(targetItem, *chosen);
}

void CArbormapPropPage::OnBrowseSiteUrl() {
    browse(Filter::Html, item::SiteUrl);
}
void CArbormapPropPage::OnBrowsePageImage() {
    browse(Filter::Image, item::PageImage);
}
void CArbormapPropPage::OnBrowseFolderImage() {
    browse(Filter::Image, item::FolderImage);
}
void CArbormapPropPage::OnBrowseOutlineFile() {
    browse(Filter::Html, item::OutlineFile);
}

// The crawl controls are not copied into page items but into the controls member. The scan job
// reads the items and this member, not the control, so it runs with what the page currently holds,
// applied or not.
void CArbormapPropPage::LoadFromControl() {
    page.setItemText(item::SiteUrl, control.GetSiteURL());
    page.setItemText(item::PageImage, control.GetPageImage());
    page.setItemText(item::FolderImage, control.GetFolderImage());
    page.setItemText(item::OutlineFile, control.GetOutlineFileName());
    page.setItemText(item::RelPath, control.GetRelPath());
    page.setItemText(item::OutlineStyle, control.GetOutlineStyle());
    page.setItemText(item::SitemapFile, control.GetSitemapFile());
    controls = control.GetCrawlControls();
}

// After a successful scan the RelPath item holds the link that writeOutline put there, so applying
// the page is what hands the new link to the control.
void CArbormapPropPage::ApplyToControl() {
    control.SetSiteURL(page.getItemText(item::SiteUrl));
    control.SetPageImage(page.getItemText(item::PageImage));
    control.SetFolderImage(page.getItemText(item::FolderImage));
    control.SetOutlineFileName(page.getItemText(item::OutlineFile));
    control.SetRelPath(page.getItemText(item::RelPath));
    control.SetOutlineStyle(page.getItemText(item::OutlineStyle));
    control.SetSitemapFile(page.getItemText(item::SitemapFile));
    control.SetCrawlControls(controls);
}
