// The crawler: the add hook and the scan loop.
#include "crawl/webscan.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <typeinfo>
#include <unordered_map>
#include <utility>

#include "net/tlssockbuf.h"
#include "support/settings.h"
#include "support/text.h"
#include "support/trace.h"
#include "html/csslinks.h"
#include "fetch/fetcher.h"
#include "fetch/fileconn.h"
#include "http/httpconn.h"
#include "store/crawlstore.h"
#include "store/mimereg.h"
#include "store/validatorsource.h"

namespace {

const char* const LIB = "weblib";
const char* const MOD = "webscan";

// Trace texts of the loop, kept in one place.
const char* const T_QUEUEING = "Queueing unscanned document: $";
const char* const T_BAD_URL_DOC = "Bad URL document $";
const char* const T_REJECTED = "Strategy rejected $, moving on...";
const char* const T_SCANNING = "Scanning $";
const char* const T_NO_CONNECTION = "No connection for $, moving on...";
const char* const T_CONNECTED = "Connected";
const char* const T_REJECTED_READ = "Strategy rejected reading of document, moving on...";
const char* const T_REDIRECTED = "Redirected to $";
const char* const T_ADDING = "Adding new document";
const char* const T_REDIRECT_KNOWN = "Redirect URL already appears in collection.";
const char* const T_PARSABLE = "Document is type $ and is parsable";
const char* const T_DOCUMENT_IS = "Document is $";
const char* const T_RETRY = "Connect failed, will retry later";
const char* const T_MAX_TIMES = "Connect failed max times ($), giving up";
const char* const T_MAX_RETRIES = "Connect failed, max retries reached, giving up.";
const char* const T_GIVING_UP = "Connect failed ($), giving up";

const char* const BAD_URL_STATUS = "WebScanner: Document $ is of state $ but has a bad URL";

const char* const PROXY_SECTION = "Web Scanner";
const char* const NO_PROXY_KEY = "No proxy pattern";
const char* const PROXY_URL_KEY = "Proxy URL";
const char* const VERIFY_KEY = "Verify certificates";
const char* const TRUSTED_KEY = "Trusted certificates";

// Only a plain "off" turns the checks off; anything unclear keeps them.
bool settingIsOff(std::string_view value) {
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
    return value == "0" || equalsIgnoreCase(value, "no") || equalsIgnoreCase(value, "false") ||
           equalsIgnoreCase(value, "off");
}
const char* const CONNECT_TIMEOUT_KEY = "Connect timeout";
const char* const LOOKUP_TIMEOUT_KEY = "Lookup timeout";
const char* const DOCUMENT_TIMEOUT_KEY = "Document timeout";
const char* const CONNECTIONS_KEY = "Connections";
const char* const KEEP_ALIVE_KEY = "Keep alive";
constexpr int kMaxConnections = 64;

template <typename... Args>
void traceMessage(const char* format, const Args&... args) {
    emitTraceMessage(LIB, MOD, format, args...);
}

// A whole number of seconds; the default when the key is absent or unreadable.
int readSeconds(const char* key, int defaultValue) {
    std::string text;
    readProfileString(PROXY_SECTION, key, "", text);
    size_t used = 0;
    int value = 0;
    for (; used < text.size() && text[used] >= '0' && text[used] <= '9' && value < 1000000; ++used)
        value = value * 10 + (text[used] - '0');
    if (used == 0 || used != text.size()) return defaultValue;
    return value;
}

// Exactly ours: links an answer came with stand only for this parser's parse.
bool isOwnParser(const SharedRef<MarkupParser>& parser) {
    return parser && typeid(*parser.get()) == typeid(WebScanParser);
}

// The crawl's own parsers, whose links look only at whether a record is
// known, its state and checkOnly.
bool readsLinksOnly(const SharedRef<MarkupParser>& parser) {
    return isOwnParser(parser) || (parser && typeid(*parser.get()) == typeid(CssLinkParser));
}

SharedRef<WebConnection> defaultConnection(const URL& url) {
    return url.createConnection();
}

}  // namespace

WebScanner::WebScanner(MarkupParser* parser, bool readWholeDocuments, int32_t maxConnectAttempts)
    : readWholeDocuments(readWholeDocuments),
      maxConnectAttempts(maxConnectAttempts),
      statusMessage(""),
      connectionFactory(defaultConnection) {
    traceEnter(LIB, MOD, "WebScanner::WebScanner", "$s", "");
    // The scanner owns whichever parser it ends up with.
    SharedRef<MarkupParser> ref =
        parser ? SharedRef<MarkupParser>(parser, true)
               : SharedRef<MarkupParser>(SharedRef<WebScanParser>(new WebScanParser(), true));
    addParser(ref, MIME_TEXT_HTML);
    // Style sheets are read for their links (images, fonts, imports) too.
    const SharedRef<MarkupParser> sheets(SharedRef<CssLinkParser>(new CssLinkParser(), true));
    addParser(sheets, "text/css");
    addParser(sheets, "application/css");
    traceExit(LIB, MOD, "");
}

WebScanner::~WebScanner() = default;

void WebScanner::addParser(const SharedRef<MarkupParser>& parser, std::string_view contentType) {
    parsers[std::string(contentType)] = parser;
}

void WebScanner::setConnectionFactory(ConnectionFactory factory) {
    connectionFactory = factory ? std::move(factory) : ConnectionFactory(defaultConnection);
}

void WebScanner::queueDocument(std::string_view urlText, int32_t depth) {
    frontier.add(urlText, depth);
}

WebDocument& WebScanner::getNextDocument() {
    traceEnter(LIB, MOD, "WebScanner::getNextDocument", "$s", "");
    std::optional<QueuedText> next = frontier.takeNext();
    WebDocument& document = !next            ? emptyDocument()
                            : next->record() ? next->record()->second
                                             : records_->getDocument(URL(*next->own()));
    traceExit(LIB, MOD, "");
    return document;
}

size_t WebScanner::getQueuedCount() const {
    return frontier.size();
}


void WebScanner::setRecords(WebDocumentCollection& records) {
    records_ = &records;
    disk_ = dynamic_cast<CrawlStore*>(&records);
    backlog_.reset();
    frontier.setBacklog(nullptr);
}

// The collection's addDocument, queueing once the record and its key are in
// place while a crawl takes new records in.
template <typename Document>
void WebScanner::Memory::store(Document&& document) {
    const bool unscanned = admitting && document.state == WebDocument::Unscanned;
    const bool refused = unscanned && scanner.refusedOutright(document.url);
    // Never queued, so nothing points to it: kept light when it can be.
    if (refused && storeLight(document)) return;
    RecordKey key = storedKey(document);
    const int32_t depth = document.depth;
    auto stored = storeRecord(std::move(key), std::forward<Document>(document));
    if (unscanned && !refused) scanner.frontier.add(stored->first.str(), depth, &*stored);
}

void WebScanner::Memory::removeDocument(const URL& url) {
    auto record = documents.find(url.getStringNoRef());
    if (record == documents.end()) {
        RAMCacheWebDocumentCollection::removeDocument(url);  // one stored light, if any
        return;
    }
    // The same text from then on, so the entries keep their places in the index.
    scanner.frontier.forget(record->first.str());
    eraseRecord(record);
}

void WebScanner::Admission::flush() {
    if (!anyHanded) return;
    anyHanded = false;
    if (handed.present && handed.checkOnly != handedCheckOnly) records().addDocument(handed);
}

WebDocument& WebScanner::Admission::getDocument(const URL& url) {
    flush();
    if (linksOnly && scanner.disk_) {
        int32_t state = 0;
        bool checkOnly = false;
        if (!scanner.disk_->peek(url, state, checkOnly)) {
            missed = url.getStringNoRef();
            return emptyDocument();
        }
        missed.clear();
        // A link to follow makes a record found only to be checked one to
        // read: that record is handed whole, so that the edit is stored.
        if (!checkOnly || state != WebDocument::Unscanned) {
            peeked.present = true;
            peeked.state = state;
            peeked.checkOnly = checkOnly;
            return peeked;
        }
    }
    const WebDocument& stored = records().getDocument(url);
    if (!stored.present) {
        missed = url.getStringNoRef();
        return emptyDocument();
    }
    missed.clear();
    handed = stored;
    handedCheckOnly = handed.checkOnly;
    anyHanded = true;
    return handed;
}

// A record new to the store is queued once: the store's queue keeps no index.
void WebScanner::Admission::addDocument(const WebDocument& document) {
    flush();
    std::string key = document.url.getStringNoRef();
    const bool isNew = key == missed || !records().contains(document.url);
    missed.clear();
    const bool admit =
        document.state == WebDocument::Unscanned && isNew && !scanner.refusedOutright(document.url);
    records().addDocument(document);
    if (admit) scanner.frontier.add(key, document.depth);
}

// Taken from the queue, such a record would only be refused: no visit, no
// count, no status, and nothing fetched. Unless a trace line says so, it
// needs no entry (a crawl meets every off-site link of its pages). A URL
// the loop treats before it asks the strategy (invalid, unsupported) is
// queued as before.
bool WebScanner::refusedOutright(const URL& url) const {
    return crawlStrategy && !trace::anyOutputOn && url.isValid() && !url.isUnsupported() &&
           crawlStrategy->refusesOutright(url);
}

void WebScanner::addVisitor(const SharedRef<WebDocumentVisitor>& visitor) {
    visitors_.push_back(visitor);
    records_->addVisitor(visitor);
}
void WebScanner::visitAll() {
    records_->visitAll();
}
void WebScanner::forEachDocument(const std::function<bool(const WebDocument&)>& each) {
    records_->forEachDocument(each);
}
void WebScanner::forEachRecord(
    const std::function<bool(std::string_view key, const WebDocument&)>& each) {
    records_->forEachRecord(each);
}
void WebScanner::clearVisitors() {
    visitors_.clear();
    records_->clearVisitors();
}
int WebScanner::documentCount() {
    return records_->documentCount();
}
void WebScanner::addDocument(const WebDocument& document) {
    records_->addDocument(document);
}
void WebScanner::addDocument(WebDocument&& document) {
    records_->addDocument(std::move(document));
}
void WebScanner::removeDocument(const URL& url) {
    records_->removeDocument(url);
}
void WebScanner::removeDocument(const WebDocument& document) {
    records_->removeDocument(document);
}
void WebScanner::resetDepths() {
    records_->resetDepths();
}
bool WebScanner::contains(const WebDocument& document) {
    return records_->contains(document);
}
bool WebScanner::contains(const URL& url) {
    return records_->contains(url);
}
WebDocument& WebScanner::getDocument(const URL& url) {
    return records_->getDocument(url);
}
WebDocument* WebScanner::findDocument(std::string_view key) {
    return records_->findDocument(key);
}
std::shared_ptr<const WebDocument> WebScanner::viewDocument(const URL& url) {
    return records_->viewDocument(url);
}
bool WebScanner::loadDocuments(std::istream& stream) {
    return records_->loadDocuments(stream);
}
bool WebScanner::saveDocuments(std::ostream& stream) {
    return records_->saveDocuments(stream);
}
URLSet WebScanner::findReferrers(const WebDocument& document) {
    return records_->findReferrers(document);
}
URLSet WebScanner::findLinksToRedirects() {
    return records_->findLinksToRedirects();
}

// A page's links to records made from other pages' links usually hold the very
// URL those records hold (the same text against the same base): they take the
// record's instead of keeping their own. Memory only: elsewhere a record
// holds its own copy anyway.
void WebScanner::shareLinkURLs(WebDocument& page) {
    if (records_ != &memory_) return;
    for (WebLink& link : page.links) {
        if (!link.url.isValid()) continue;
        const WebDocument& record = memory_.getDocument(link.url);
        if (!record.present || record.url.sharesWith(link.url)) continue;
        if (record.url.get().isSameValue(link.url)) link.url = record.url;
    }
}

void WebScanner::setRequestHeader(std::string_view name, std::string_view value) {
    for (auto& header : requestHeaders) {
        if (equalsIgnoreCase(header.first, name)) {
            header.second = std::string(value);
            return;
        }
    }
    requestHeaders.emplace_back(std::string(name), std::string(value));
}

void WebScanner::visitEach(WebDocument& document, const char* bodyText) {
    // A copy of the list: a visitor may not change it, but the walk must not
    // depend on that.
    std::list<SharedRef<WebDocumentVisitor>> current = visitors_;
    for (const SharedRef<WebDocumentVisitor>& visitor : current) {
        if (visitor) visitor->visit(document, bodyText);
    }
}

// The settings every retrieval of the crawl reads: proxy, certificates and
// time-outs. Read anew at every crawl, so a changed settings file takes
// effect on the next one.
FetchPlan WebScanner::readRetrievalSettings() {
    FetchPlan plan;
    readProfileString(PROXY_SECTION, NO_PROXY_KEY, "", plan.noProxyPattern);
    readProfileString(PROXY_SECTION, PROXY_URL_KEY, "", plan.proxyURL);
    lastProxyURL = plan.proxyURL;
    lastNoProxyPattern = plan.noProxyPattern;
    std::string verify;
    TlsPolicy tls;
    readProfileString(PROXY_SECTION, VERIFY_KEY, "1", verify);
    readProfileString(PROXY_SECTION, TRUSTED_KEY, "", tls.trusted);
    tls.verify = !settingIsOff(verify) && !overrides.insecure;
    plan.limits.tls = tls;
    const RetrievalLimits defaults;
    RetrievalLimits& limits = plan.limits;
    limits.connectTimeout = readSeconds(CONNECT_TIMEOUT_KEY, defaults.connectTimeout);
    limits.lookupTimeout = readSeconds(LOOKUP_TIMEOUT_KEY, defaults.lookupTimeout);
    limits.documentTimeout = readSeconds(DOCUMENT_TIMEOUT_KEY, defaults.documentTimeout);
    lastLimits = limits;
    plan.requestHeaders = requestHeaders;
    plan.maxPages = maxPages;
    plan.validators = validatorSource;
    return plan;
}

// Several documents at once and kept-alive connections: both change how
// bytes are fetched, never what the crawl makes of them.
void WebScanner::planConnections(FetchPlan& plan) {
    int connections =
        overrides.connections > 0 ? overrides.connections : readSeconds(CONNECTIONS_KEY, 1);
    connections = std::clamp(connections, 1, kMaxConnections);
    lastConnections = connections;
    std::string keepAliveText;
    readProfileString(PROXY_SECTION, KEEP_ALIVE_KEY, "0", keepAliveText);
    const bool keepAlive = overrides.keepAlive >= 0
                               ? overrides.keepAlive == 1
                               : !keepAliveText.empty() && !settingIsOff(keepAliveText);
    // Whether some document waits on the web (not a file: site); a queue on
    // disk counts as none, for the fetcher then takes one at a time.
    auto waitsOnTheWeb = [](const WebDocument& record) {
        return record.state == WebDocument::Unscanned &&
               URL::isWebProtocol(record.url.getProtocol());
    };
    bool webSite = false;
    if (records_ == &memory_) {
        const RecordMap& documents = memory_.getDocuments();
        webSite = std::any_of(documents.begin(), documents.end(),
                              [&](const auto& record) { return waitsOnTheWeb(record.second); });
    } else if (frontier.inMemory()) {
        records_->forEachDocument([&](const WebDocument& record) {
            webSite = waitsOnTheWeb(record);
            return !webSite;
        });
    }
    plan.connections = connections;
    plan.hostConnections = overrides.hostConnections;
    plan.retry = overrides.retry;
    plan.rate = overrides.rate;
    plan.robotsUserAgent = overrides.robotsUserAgent;
    plan.hostWait = frontier.hostWait() / 1000.0;
    plan.keepAlive = keepAlive;
    plan.webSite = webSite;
    plan.readsWhole = readWholeDocuments;
    for (const auto& [type, parser] : parsers) plan.parsedTypes.push_back(type);
    const auto htmlParser = parsers.find(MIME_TEXT_HTML);
    plan.ownHtmlParser = htmlParser != parsers.end() && isOwnParser(htmlParser->second);
}

// The frontier starts with the Unscanned records the strategy accepts.
void WebScanner::queueStored(WebScanStrategy& strategy, Fetcher& fetcher) {
    frontier.clear();
    readCount = 0;
    if (records_ == &memory_) {
        RecordMap& documents = memory_.map();
        for (auto record = documents.begin(); record != documents.end(); ++record) {
            WebDocument& stored = record->second;
            if (stored.state != WebDocument::Unscanned) continue;
            fetcher.meet(stored);
            if (!strategy.acceptURL(stored.url, stored.depth)) continue;
            stored.links.clear();
            const std::string text = stored.url.getStringNoRef();
            frontier.add(text, stored.depth, text == record->first.str() ? &*record : nullptr);
            traceMessage(T_QUEUEING, record->first.str());
        }
        return;
    }
    std::vector<std::pair<std::string, int32_t>> start;
    records_->forEachDocument([&](const WebDocument& stored) {
        if (stored.state != WebDocument::Unscanned) return true;
        fetcher.meet(stored);
        if (strategy.acceptURL(stored.url, stored.depth))
            start.emplace_back(stored.url.getStringNoRef(), stored.depth);
        return true;
    });
    for (const auto& [text, depth] : start) {
        frontier.add(text, depth);
        traceMessage(T_QUEUEING, text);
    }
}

// "read anyRead anyGaveUp queued finished": what the loop keeps between
// documents, and whether the crawl ran to its end.
void WebScanner::saveCrawlState(bool finished) {
    if (!disk_) return;
    disk_->setCrawlState(std::to_string(readCount) + " " + std::to_string(anyDocumentRead) + " " +
                         std::to_string(anyGaveUp) + " " + std::to_string(frontier.size()) + " " +
                         std::to_string(finished));
}

bool WebScanner::isFinishedCrawl(const std::string& state) {
    long read = 0;
    int anyRead = 0, gaveUp = 0, finished = 0;
    unsigned long queued = 0;
    return std::sscanf(state.c_str(), "%ld %d %d %lu %d", &read, &anyRead, &gaveUp, &queued,
                       &finished) == 5 &&
           finished == 1;
}

bool WebScanner::loadCrawlState() {
    if (!disk_ || disk_->crawlState().empty()) return false;
    long read = 0;
    int anyRead = 0, gaveUp = 0;
    unsigned long queued = 0;
    if (std::sscanf(disk_->crawlState().c_str(), "%ld %d %d %lu", &read, &anyRead, &gaveUp,
                    &queued) != 4)
        return false;
    readCount = read;
    anyDocumentRead = anyRead != 0;
    anyGaveUp = gaveUp != 0;
    backlog_ = std::make_unique<StoreBacklog>(*disk_, queued);
    frontier.setBacklog(backlog_.get());
    return true;
}

// Between two documents: a crawl store commits here only, so that what it
// holds is always the state between two documents.
void WebScanner::endDocument() {
    if (!disk_) return;
    admission_.flush();
    saveCrawlState();
    if (disk_->commitDue()) disk_->commit();
}

bool WebScanner::scanWeb(WebScanStrategy& strategy) {
    traceEnter(LIB, MOD, "WebScanner::scanWeb", "$s", "yourStrategy");
    // Only for this crawl, whichever way it ends.
    struct ActiveStrategy {
        WebScanStrategy*& slot;
        ~ActiveStrategy() { slot = nullptr; }
    } activeStrategy{crawlStrategy = &strategy};
    // This crawl's strategy may fetch what the last one refused outright.
    memory_.storeLightWhole();
    FetchPlan plan = readRetrievalSettings();
    DirectoryIndexScope indexNames;  // read once for all file documents of the crawl
    // A crawl store that holds a crawl's counters holds its queue: it goes on.
    const bool resumed = loadCrawlState();
    if (!resumed) {
        anyDocumentRead = false;
        anyGaveUp = false;
        if (disk_) {
            backlog_ = std::make_unique<StoreBacklog>(*disk_, 0);
            frontier.setBacklog(backlog_.get());
        }
    }
    planConnections(plan);
    Fetcher fetcher(
        std::move(plan), connectionFactory,
        [this](const std::string& text) -> const WebDocument& { return getDocument(URL(text)); },
        frontier, hosts, strategy, readCount);
    if (!resumed) queueStored(strategy, fetcher);
    if (disk_) {
        disk_->holdCommits(true);
        saveCrawlState();
        disk_->commit();
    }
    struct Admitting {
        bool& flag;
        ~Admitting() { flag = false; }
    } admitting{memory_.admitting = records_ == &memory_};

    bool stopped = false;
    for (;;) {
        // The rest of the queue stays Unscanned: neither read nor broken.
        if (maxPages > 0 && readCount >= maxPages) break;
        fetcher.fill();
        if (disk_) disk_->beginDocument();
        WebDocument current = getNextDocument();
        if (!current.present) break;
        fetcher.taken(current);
        if (mayFetch(current, strategy) &&
            crawlDocument(current, fetcher, strategy) == Step::Stop) {
            stopped = true;
            break;
        }
        endDocument();
        // A store that cannot be written ends the crawl; its error says why.
        if (disk_ && disk_->failed()) {
            stopped = true;
            break;
        }
    }
    if (disk_) {
        // Stopped in the middle of a document: the store keeps what came
        // before it, the document queued, for a crawl that goes on. A
        // store that failed keeps its last commit.
        if (stopped && !disk_->failed()) disk_->rollbackDocument();
        if (!stopped) saveCrawlState(true);
        disk_->commit();
        disk_->holdCommits(false);
    }
    traceExit(LIB, MOD, "");
    return !stopped && (anyDocumentRead || !anyGaveUp);
}

// Whether current is to be fetched: the documents that cannot be are shown
// to the visitors or passed over here.
bool WebScanner::mayFetch(WebDocument& current, WebScanStrategy& strategy) {
    const URL& currentURL = current.url;
    if (currentURL.isUnsupported()) {
        visitEach(current, nullptr);
        return false;
    }
    if (currentURL.isValid()) current.contentType = lookupTypeByName(currentURL.getString());

    if (current.state == WebDocument::BadURL) {
        traceMessage(T_BAD_URL_DOC, currentURL.getString());
        visitEach(current, nullptr);
        return false;
    }
    if (!currentURL.isValid()) {
        statusMessage = Message(BAD_URL_STATUS);
        statusMessage << currentURL.getString() << current.state;
        return false;
    }
    if (!strategy.acceptURL(currentURL, current.depth)) {
        traceMessage(T_REJECTED, currentURL.getString());
        return false;
    }
    return true;
}

// One document: its connection, its retrieval, and what comes of it.
WebScanner::Step WebScanner::crawlDocument(WebDocument& current, Fetcher& fetcher,
                                           WebScanStrategy& strategy) {
    const URL currentURL = current.url;
    if (trace::anyOutputOn) traceMessage(T_SCANNING, currentURL.getString());
    SharedRef<WebConnection> connection = fetcher.connect(currentURL);
    // What the fetcher kept for this document goes when it is done.
    struct Finish {
        Fetcher& fetcher;
        ~Finish() { fetcher.finish(); }
    } finish{fetcher};
    if (!connection) {
        // A valid URL whose protocol has no connection (an empty one, say):
        // handled like an unsupported protocol rather than dereferenced.
        traceMessage(T_NO_CONNECTION, currentURL.getString());
        visitEach(current, nullptr);
        return Step::Next;
    }
    if (!strategy.progress(*connection, WebScanStrategy::Connecting, &statusMessage))
        return Step::Stop;
    const int retrieved = fetcher.retrieve(currentURL, connection);
    if (retrieved == 1) return readDocument(current, *connection, fetcher, strategy);
    if (const int retried = fetcher.retried(); retried > 0) {
        // Asked again in its place already, as often as allowed: given up now,
        // every ask counted.
        current.errorText = connection->getError();
        current.httpStatus = connection->getStatus();
        current.failedAttempts += 1 + retried;
        return giveUp(current, *connection, connection->getError(), strategy);
    }
    return failed(current, *connection, retrieved, strategy);
}

// Gives the document up for good.
WebScanner::Step WebScanner::giveUp(WebDocument& current, WebConnection& connection,
                                    const std::string& reason, WebScanStrategy& strategy) {
    anyGaveUp = true;
    ++hosts.at(Origin::of(current.url)).failures;
    if (!strategy.progress(connection, WebScanStrategy::ConnectFailed, &statusMessage))
        return Step::Stop;
    traceMessage(T_GIVING_UP, reason);
    current.state = WebDocument::Failed;
    visitEach(current, nullptr);
    addDocument(std::move(current));
    return Step::Next;
}

// A retrieved document: its head, a redirect, its body and links.
WebScanner::Step WebScanner::readDocument(WebDocument& current, WebConnection& connection,
                                          Fetcher& fetcher, WebScanStrategy& strategy) {
    traceMessage(T_CONNECTED);
    if (!strategy.progress(connection, WebScanStrategy::Connected, &statusMessage))
        return Step::Stop;
    current.state = WebDocument::Scanned;
    if (!strategy.acceptDocument(connection)) {
        traceMessage(T_REJECTED_READ);
        addDocument(std::move(current));
        return Step::Next;
    }

    current.caseMismatch = connection.isCaseMismatch();
    current.caseVariant = connection.isCaseVariant();
    current.lastModified = connection.getLastModified();
    current.contentType = connection.getContentType();
    // Read from the answer's head once: nothing below reads another head.
    const int contentLength = connection.getContentLength();
    current.contentLength = contentLength;
    current.transferLength = Fetcher::transferLength(connection);
    current.httpStatus = connection.getStatus();
    // How the page's URL attribute values are read; a meta tag may say later.
    current.encoding = encodingOfContentType(connection.getHeader("Content-type"));
    if (connection.isNotModified())
        return readUnchanged(current, connection, strategy);

    if (connection.getRedirectCount() != 0) {
        if (!strategy.progress(connection, WebScanStrategy::Redirecting, &statusMessage))
            return Step::Stop;
        URL target = connection.getURL();
        traceMessage(T_REDIRECTED, target.getString());
        current.redirectURL = target;
        current.state = WebDocument::Redirected;
        current.httpStatus = connection.getFirstStatus();
        visitEach(current, nullptr);
        traceMessage(T_ADDING);
        addDocument(current);
        if (contains(target)) {
            traceMessage(T_REDIRECT_KNOWN);
            anyDocumentRead = true;
            ++readCount;
            return Step::Next;
        }
        // From here on the record stands for the target.
        current.url = target;
        current.url.setRef("");
        current.httpStatus = connection.getStatus();
    }

    if (!strategy.progress(connection, WebScanStrategy::Connected, &statusMessage))
        return Step::Stop;
    current.state = WebDocument::Scanned;
    std::optional<std::string> bodyText;
    bool linksShared = false;  // the answer came with its links, offered as it offers them

    // A document only checked is not read for links.
    auto parser = current.checkOnly ? parsers.end() : parsers.find(current.contentType);
    if (parser != parsers.end() && parser->second) {
        if (!strategy.progress(connection, WebScanStrategy::Reading, &statusMessage))
            return Step::Stop;
        traceMessage(T_PARSABLE, current.contentType);
        // A style sheet has no anchors for links to look for.
        current.parsed = !isStyleSheetType(current.contentType.get());
        const bool ownParse = isOwnParser(parser->second);
        admission_.linksOnly = readsLinksOnly(parser->second);
        if (readWholeDocuments || contentLength == -1) {
            bodyText.emplace();
            // Only the records in memory take links an answer came with.
            linksShared = fetcher.readWhole(connection, current, memory_, *bodyText, ownParse);
            if (!linksShared) {
                // The text ends at its first zero byte, as a C string would.
                MemoryInputStream stream{std::string_view(bodyText->c_str())};
                parser->second->parse(current, linkSink(), stream,
                                      static_cast<long>(bodyText->size()));
            }
        } else {
            linksShared =
                fetcher.offerStreamed(connection, current, memory_, contentLength, ownParse);
            if (!linksShared)
                parser->second->parse(current, linkSink(), connection.getStream(), contentLength);
        }
        admission_.linksOnly = false;
    } else {
        traceMessage(T_DOCUMENT_IS, current.contentType);
        if (readWholeDocuments) bodyText = connection.readAll();
    }

    // A body cut short by the document's deadline is not a document read: it
    // is given up with the reason, like a failed retrieval.
    if (std::string readError = connection.getReadError(); !readError.empty()) {
        current.errorText = readError;
        return giveUp(current, connection, readError, strategy);
    }
    anyDocumentRead = true;
    ++readCount;
    visitEach(current, bodyText ? bodyText->c_str() : nullptr);
    if (!linksShared) shareLinkURLs(current);
    // What the next crawl asks conditionally; a page only checked was not read.
    if (validatorSource && connection.isNetwork() && !current.checkOnly &&
        current.httpStatus == 200)
        validatorSource->keepAnswer(current, {connection.getHeader("ETag"),
                                              connection.getHeader("Last-Modified")});
    addDocument(std::move(current));
    return Step::Next;
}

// A 304: the page is the one the kept answer gave, its links offered again
// as its parse offered them, so the crawl goes on as after a full answer.
WebScanner::Step WebScanner::readUnchanged(WebDocument& current, WebConnection& connection,
                                           WebScanStrategy& strategy) {
    WebDocument kept;
    if (!validatorSource || !validatorSource->keptPage(current.url, kept)) {
        current.errorText = "Not modified, and nothing kept of it";
        return giveUp(current, connection, current.errorText, strategy);
    }
    if (!strategy.progress(connection, WebScanStrategy::Connected, &statusMessage))
        return Step::Stop;
    current.state = WebDocument::Scanned;
    current.contentType = kept.contentType;
    current.contentLength = kept.contentLength;
    current.transferLength = kept.transferLength;
    current.lastModified = kept.lastModified;
    current.httpStatus = kept.httpStatus;
    current.encoding = kept.encoding;
    // A document only checked is not read for links, as after a full answer.
    const auto parser = current.checkOnly ? parsers.end() : parsers.find(current.contentType);
    if (parser != parsers.end() && parser->second) {
        current.parsed = kept.parsed;
        current.links = std::move(kept.links);
        current.meta = std::move(kept.meta);
        current.anchors = std::move(kept.anchors);
        current.anchorsTruncated = kept.anchorsTruncated;
        current.title = std::move(kept.title);
        current.baseURL = std::move(kept.baseURL);
        offerKeptLinks(current);
    }
    anyDocumentRead = true;
    ++readCount;
    visitEach(current, nullptr);
    shareLinkURLs(current);
    addDocument(std::move(current));
    return Step::Next;
}

// As the parse offers a page's links when it is done (PageLinks::offer).
void WebScanner::offerKeptLinks(WebDocument& page) {
    // Where the parse offers them: the records, queueing what is new.
    WebDocumentCollection& sink = linkSink();
    WebDocument found{URL(), page.depth + 1, page.url.getPath()};
    for (const WebLink& link : page.links) {
        if (!link.url.isValid()) continue;
        const bool followed = !isCheckOnlyKind(link.kind);
        WebDocument& stored = sink.getDocument(link.url);
        if (stored.present) {
            if (followed && stored.checkOnly && stored.state == WebDocument::Unscanned)
                stored.checkOnly = false;
            continue;
        }
        found.url = link.url;
        found.url.setRef("");
        found.checkOnly = !followed;
        sink.addDocument(found);
    }
}

// Failed: 0, or 2 for a directory without an index document. Tried again
// later while attempts are left, else given up.
WebScanner::Step WebScanner::failed(WebDocument& current, WebConnection& connection, int retrieved,
                                    WebScanStrategy& strategy) {
    current.errorText = connection.getError();
    current.httpStatus = connection.getStatus();
    if (!connection.isRetryable())
        return giveUp(current, connection, connection.getError(), strategy);
    ++current.failedAttempts;
    current.state = WebDocument::RetryPending;
    if (current.failedAttempts < maxConnectAttempts) {
        if (!strategy.progress(connection, WebScanStrategy::RetryLater, &statusMessage))
            return Step::Stop;
        traceMessage(T_RETRY);
        frontier.requeue(current.url.getStringNoRef(), current.depth);
        addDocument(std::move(current));
        return Step::Next;
    }
    anyGaveUp = true;
    ++hosts.at(Origin::of(current.url)).failures;
    traceMessage(T_MAX_TIMES, connection.getError());
    traceMessage(T_MAX_RETRIES);
    current.state = retrieved == 2 ? WebDocument::Scanned : WebDocument::Failed;
    visitEach(current, nullptr);
    if (!strategy.progress(connection, WebScanStrategy::ConnectFailed, &statusMessage))
        return Step::Stop;
    addDocument(std::move(current));
    return Step::Next;
}
