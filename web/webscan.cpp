// The crawler: queue, add hook and the scan loop.
#include "web/webscan.h"

#include <algorithm>
#include <chrono>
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
#include "web/csslinks.h"
#include "web/fetchahead.h"
#include "web/fileconn.h"
#include "web/httpconn.h"
#include "web/mimereg.h"
#include "web/pageahead.h"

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
// Times a document is asked for again at once, uncounted, because this crawl
// crowded its host; beyond that its failures count as any other.
constexpr int kCrowdedRetries = 8;
constexpr std::chrono::seconds kCrowdingPause{10};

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

// Exactly ours: a page read ahead stands only for this parser's parse.
bool isOwnParser(const SharedRef<MarkupParser>& parser) {
    return parser && typeid(*parser.get()) == typeid(WebScanParser);
}

SharedRef<WebConnection> defaultConnection(const URL& url) {
    return url.createConnection();
}

// The pool key of a direct retrieval of url (HttpConnection's).
std::string directPoolKey(const URL& url) {
    return (equalsIgnoreCase(url.getProtocol(), "https") ? "https " : "http ") + url.getHost() +
           ":" + std::to_string(url.getPort());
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
    enqueue(urlText, depth, nullptr);
}

void WebScanner::enqueue(std::string_view urlText, int32_t depth, QueuedText::Record* record) {
    if (trace::anyOutputOn) {
        std::string argument = std::string(urlText) + "," + std::to_string(depth);
        traceEnter(LIB, MOD, "WebScanner::queueDocument", "$s", argument.c_str());
    }
    // The index mirrors the list, so the duplicate test does not walk a level
    // of tens of thousands of texts for every link.
    auto& queued = queuedTexts[depth];
    const std::size_t hash = hashOf(urlText);
    if (!findQueued(queued, hash, urlText)) {
        QueueLevel& level = queue[depth];
        // An entry below the walked ones: the walk goes on from there.
        if (depth < walkDepth) {
            walkDepth = depth;
            walkSkip = level.size();
        }
        if (record)
            level.emplace_back(*record);
        else
            level.emplace_back(urlText);
        queued.insert(hash, &level.back());
    }
    traceExit(LIB, MOD, "");
}

WebDocument& WebScanner::getNextDocument() {
    traceEnter(LIB, MOD, "WebScanner::getNextDocument", "$s", "");
    for (auto& [depth, level] : queue) {
        if (level.empty()) continue;
        QueuedText& next = level.front();
        // By its text, before the entry goes.
        queuedTexts[depth].erase(hashOf(next.text()),
                                 [&](const QueuedText& entry) { return &entry == &next; });
        WebDocument& document = next.own() ? getDocument(URL(*next.own())) : next.record()->second;
        level.pop_front();
        if (depth == walkDepth && walkSkip > 0) --walkSkip;
        traceExit(LIB, MOD, "");
        return document;
    }
    WebDocument& empty = emptyDocument();
    traceExit(LIB, MOD, "");
    return empty;
}

size_t WebScanner::getQueuedCount() const {
    size_t count = 0;
    for (const auto& [depth, level] : queue) count += level.size();
    return count;
}

// The collection's addDocument, queueing once the record and its key are in
// place.
template <typename Document>
void WebScanner::store(Document&& document) {
    RecordKey key = storedKey(document);
    const bool unscanned = document.state == WebDocument::Unscanned;
    const int32_t depth = document.depth;
    auto stored = storeRecord(std::move(key), std::forward<Document>(document));
    if (unscanned && !refusedOutright(stored->second.url))
        enqueue(stored->first.str(), depth, &*stored);
}

// Taken from the queue, such a record would only be refused: no visit, no
// count, no status, and no retrieval ahead. Unless a trace line says so, it
// needs no entry (a crawl meets every off-site link of its pages). A URL
// the loop treats before it asks the strategy (invalid, unsupported) is
// queued as before.
bool WebScanner::refusedOutright(const URL& url) const {
    return crawlStrategy && !trace::anyOutputOn && url.isValid() && !url.isUnsupported() &&
           crawlStrategy->refusesOutright(url);
}

void WebScanner::addDocument(const WebDocument& document) {
    store(document);
}

void WebScanner::addDocument(WebDocument&& document) {
    store(std::move(document));
}

// A page's links to records made from other pages' links usually hold the very
// URL those records hold (the same text against the same base): they take the
// record's instead of keeping their own.
void WebScanner::shareLinkURLs(WebDocument& page) {
    for (WebLink& link : page.links) {
        if (!link.url.isValid()) continue;
        const WebDocument& record = getDocument(link.url);
        if (!record.present || record.url.sharesWith(link.url)) continue;
        if (record.url.get().isSameValue(link.url)) link.url = record.url;
    }
}

void WebScanner::removeDocument(const URL& url) {
    auto record = documents.find(url.getStringNoRef());
    if (record == documents.end()) return;
    // The same text from then on, so the entries keep their places in the index.
    const std::string_view key = record->first.str();
    const std::size_t hash = hashOf(key);
    for (auto& [depth, queued] : queuedTexts) {
        QueuedText* entry = findQueued(queued, hash, key);
        if (!entry || entry->own()) continue;
        entry->setOwn(key);
    }
    eraseRecord(record);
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

// Politeness: a host hears from this crawl at most once per hostWaitMs.
void WebScanner::waitForHost(const URL& url) {
    if (hostWaitMs <= 0 || url.getHost().empty()) return;
    const std::string key = url.getHost() + ":" + std::to_string(url.getPort());
    const auto now = std::chrono::steady_clock::now();
    auto it = lastRequest.find(key);
    if (it != lastRequest.end()) {
        const auto due = it->second + std::chrono::milliseconds(hostWaitMs);
        if (due > now) std::this_thread::sleep_until(due);
    }
    lastRequest[key] = std::chrono::steady_clock::now();
}

void WebScanner::visitEach(WebDocument& document, const char* bodyText) {
    // A copy of the list: a visitor may not change it, but the walk must not
    // depend on that.
    std::list<SharedRef<WebDocumentVisitor>> current = visitors;
    for (const SharedRef<WebDocumentVisitor>& visitor : current) {
        if (visitor) visitor->visit(document, bodyText);
    }
}

bool WebScanner::scanWeb(WebScanStrategy& strategy) {
    traceEnter(LIB, MOD, "WebScanner::scanWeb", "$s", "yourStrategy");
    // Only for this crawl, whichever way it ends.
    struct ActiveStrategy {
        WebScanStrategy*& slot;
        ~ActiveStrategy() { slot = nullptr; }
    } activeStrategy{crawlStrategy = &strategy};

    // Read anew at every call, so a changed settings file takes effect on the
    // next crawl.
    std::string noProxyPattern;
    std::string proxyURL;
    readProfileString(PROXY_SECTION, NO_PROXY_KEY, "", noProxyPattern);
    readProfileString(PROXY_SECTION, PROXY_URL_KEY, "", proxyURL);
    lastProxyURL = proxyURL;
    lastNoProxyPattern = noProxyPattern;
    std::string verify;
    TlsPolicy tls;
    readProfileString(PROXY_SECTION, VERIFY_KEY, "1", verify);
    readProfileString(PROXY_SECTION, TRUSTED_KEY, "", tls.trusted);
    tls.verify = !settingIsOff(verify);
    setTlsPolicy(tls);
    const RetrievalLimits defaults;
    RetrievalLimits limits;
    limits.connectTimeout = readSeconds(CONNECT_TIMEOUT_KEY, defaults.connectTimeout);
    limits.lookupTimeout = readSeconds(LOOKUP_TIMEOUT_KEY, defaults.lookupTimeout);
    limits.documentTimeout = readSeconds(DOCUMENT_TIMEOUT_KEY, defaults.documentTimeout);
    lastLimits = limits;
    DirectoryIndexScope indexNames;  // read once for all file documents of the crawl

    // Several documents at once and kept-alive connections: both change how
    // bytes are fetched, never what the crawl makes of them.
    const RetrievalOverrides overrides = getRetrievalOverrides();
    int connections =
        overrides.connections > 0 ? overrides.connections : readSeconds(CONNECTIONS_KEY, 1);
    connections = std::clamp(connections, 1, kMaxConnections);
    lastConnections = connections;
    std::string keepAliveText;
    readProfileString(PROXY_SECTION, KEEP_ALIVE_KEY, "0", keepAliveText);
    const bool keepAlive = overrides.keepAlive >= 0
                               ? overrides.keepAlive == 1
                               : !keepAliveText.empty() && !settingIsOff(keepAliveText);
    // The next documents are retrieved while the crawl parses the current one,
    // over http(s) only (a file: site never retrieves over the network) and not
    // when a wait between requests leaves nothing to overlap. One connection
    // stays one: the next retrieval starts once the current one is over.
    const bool webSite = std::any_of(documents.begin(), documents.end(), [](const auto& record) {
        return record.second.state == WebDocument::Unscanned &&
               URL::isWebProtocol(record.second.url.getProtocol());
    });
    const bool overlap = webSite && hostWaitMs <= 0;
    std::optional<ConnectionPool> pool;
    std::unique_ptr<FetchAhead> ahead;
    if (keepAlive || connections > 1 || overlap) {
        pool.emplace(keepAlive, connections);
        if (!readWholeDocuments)
            for (const auto& [type, parser] : parsers) pool->wantedTypes.push_back(type);
        limits.pool = &*pool;
    }
    auto prepare = [&](WebConnection& connection) {
        connection.setLimits(limits);
        for (const auto& [name, value] : requestHeaders) connection.addRequestHeader(name, value);
        if (keepAlive)
            if (auto* http = dynamic_cast<HttpConnection*>(&connection)) http->setVersion("1.1");
    };
    // With several connections, a retrieval thread also reads the page ahead,
    // so that the crawl thread only offers its links to the collection.
    // Never while tracing: the trace lines come from the parse, in order.
    const auto htmlParser = parsers.find(MIME_TEXT_HTML);
    const bool pagesAhead = overlap && connections > 1 && !readWholeDocuments &&
                            !trace::anyOutputOn && htmlParser != parsers.end() &&
                            isOwnParser(htmlParser->second);
    // Texts that were not worth starting ahead (not http, refused): asked once.
    TextSet notAhead;
    // Hosts this crawl crowded (by pool key): the most retrievals started
    // ahead with each at once, the others paused. A limit grows again by one
    // each kCrowdingPause the host was not crowded.
    struct HostLimit {
        int limit;
        std::chrono::steady_clock::time_point since;
    };
    std::map<std::string, HostLimit, std::less<>> hostLimits;
    std::unordered_map<std::string, int> crowdedRetries;  // by URL text
    // A host this crawl crowded gets fewer retrievals at once: no more than
    // were open then, one less at least; and one more again after a pause.
    auto noteHostLoad = [&](const HttpConnection& http, bool answered) {
        const auto now = std::chrono::steady_clock::now();
        if (http.wasCrowded() || http.wasSlowToConnect()) {
            HostLimit& host =
                hostLimits.try_emplace(http.getPoolKey(), HostLimit{connections, {}}).first->second;
            host.limit = std::max(1, std::min(host.limit - 1, http.getCrowdedOthers()));
            host.since = now;
        } else if (answered && !hostLimits.empty()) {
            auto host = hostLimits.find(http.getPoolKey());
            if (host != hostLimits.end() && now - host->second.since >= kCrowdingPause) {
                host->second.since = now;
                if (++host->second.limit >= connections) hostLimits.erase(host);
            }
        }
    };
    // Starts the retrieval of text's document when the crawl would retrieve it;
    // record, when given, is the record the queue holds for text. False when
    // it waits instead, for its host has as many retrievals as it may.
    auto startAhead = [&](const std::string& text, bool urgent,
                          const WebDocument* record = nullptr) {
        const WebDocument& stored = record ? *record : getDocument(URL(text));
        const URL& url = stored.url;
        if (!stored.present || stored.state == WebDocument::BadURL || url.isUnsupported() ||
            !url.isValid() || !URL::isWebProtocol(url.getProtocol()) ||
            (!urgent && !strategy.acceptURL(url, stored.depth))) {
            notAhead.insert(text);
            return true;
        }
        if (!urgent && !hostLimits.empty()) {
            const std::string key = directPoolKey(url);
            if (auto limit = hostLimits.find(key);
                limit != hostLimits.end() && ahead->unanswered(key) >= limit->second.limit)
                return false;
        }
        SharedRef<WebConnection> connection = connectionFactory(url);
        auto* http = connection ? dynamic_cast<HttpConnection*>(connection.get()) : nullptr;
        if (!http) {
            // Made once: the crawl takes it and retrieves it itself.
            notAhead.insert(text);
            if (connection) ahead->start(text, connection, nullptr, urgent);
            return true;
        }
        prepare(*connection);
        HttpExchange* exchange = http->startAhead(proxyURL, noProxyPattern);
        if (http->isAhead())
            ahead->start(
                text, connection, exchange, urgent,
                pagesAhead && !stored.checkOnly ? std::make_unique<PageAhead>(url) : nullptr);
        return true;
    };
    auto startedAhead = [](WebConnection& connection) {
        auto* http = dynamic_cast<HttpConnection*>(&connection);
        return http && http->isAhead();
    };
    // Walks the queue in the order the crawl will take it; inHand documents
    // taken and not yet counted may still count against the page limit.
    auto fillAhead = [&](int inHand) {
        ahead->releaseDone([&](WebConnection& connection) {
            if (startedAhead(connection))
                static_cast<HttpConnection&>(connection).releaseConnection();
        });
        // A bounded walk: what lies further is met again, nearer. It goes on
        // after the entries walked before (walkDepth, walkSkip).
        const int lookLimit = 4 * connections;
        int looked = 0;
        for (auto levelAt = queue.lower_bound(walkDepth); levelAt != queue.end(); ++levelAt) {
            auto& [depth, level] = *levelAt;
            if (depth != walkDepth) {
                walkDepth = depth;
                walkSkip = 0;
            }
            for (; walkSkip < level.size(); ++walkSkip) {
                QueuedText& entry = level[walkSkip];
                if (!ahead->hasRoom()) return;
                // Walked before the hint went back to a lower level.
                if (entry.walkedAhead()) continue;
                if (++looked > lookLimit) return;
                const std::string_view text = entry.text();
                if (ahead->has(text) || notAhead.contains(text)) {
                    entry.markWalkedAhead();
                    continue;
                }
                // No more than the page limit leaves room for.
                if (maxPages > 0 &&
                    readCount + inHand + static_cast<long>(ahead->size()) >= maxPages)
                    return;
                // Its host paused: the walk goes on from here once it may.
                if (!startAhead(std::string(text), false,
                                entry.record() ? &entry.record()->second : nullptr))
                    return;
                entry.markWalkedAhead();
            }
        }
    };
    // While the crawl waits for a document, connections that are free again
    // start the next retrievals. Not while tracing: the lines of those starts
    // stay where the crawl itself makes them.
    const std::function<void()> fillMeanwhile =
        trace::anyOutputOn ? std::function<void()>() : [&] { fillAhead(1); };
    // A few retrievals more than the connections wait their turn, so that a
    // connection never idles while the crawl parses or waits to be scheduled.
    // A kept-alive connection serves the next retrieval once its answer is
    // in, taken or not (but for the answer taken next): there no more than
    // the connections hold one, and answers not yet taken wait in memory
    // (no more than FetchAhead::kWaitingBytes of them): enough that the
    // connections go on while one long page is fetched and read, which takes
    // as long as a hundred others.
    constexpr int kWaitingTurn = 3;
    constexpr int kAnswersAhead = 200;
    if (overlap)
        ahead = keepAlive ? std::make_unique<FetchAhead>(connections, connections + kAnswersAhead,
                                                         connections)
                          : std::make_unique<FetchAhead>(connections, connections + kWaitingTurn);

    queue.clear();
    queuedTexts.clear();
    walkDepth = INT32_MIN;
    walkSkip = 0;
    readCount = 0;
    for (auto record = documents.begin(); record != documents.end(); ++record) {
        WebDocument& stored = record->second;
        if (stored.state != WebDocument::Unscanned) continue;
        if (!strategy.acceptURL(stored.url, stored.depth)) continue;
        stored.links.clear();
        const std::string text = stored.url.getStringNoRef();
        enqueue(text, stored.depth, text == record->first.str() ? &*record : nullptr);
        traceMessage(T_QUEUEING, record->first.str());
    }

    bool anyDocumentRead = false;
    bool anyGaveUp = false;
    bool result = true;
    bool stopped = false;

    for (;;) {
        // The rest of the queue stays Unscanned: neither read nor broken.
        if (maxPages > 0 && readCount >= maxPages) break;
        if (ahead) fillAhead(0);
        WebDocument current = getNextDocument();
        if (!current.present) break;
        URL currentURL = current.url;
        if (ahead) notAhead.erase(currentURL.getStringNoRef());

        if (currentURL.isUnsupported()) {
            visitEach(current, nullptr);
            continue;
        }
        if (currentURL.isValid()) current.contentType = lookupTypeByName(currentURL.getString());

        if (current.state == WebDocument::BadURL) {
            traceMessage(T_BAD_URL_DOC, currentURL.getString());
            visitEach(current, nullptr);
            continue;
        }
        if (!currentURL.isValid()) {
            statusMessage = Message(BAD_URL_STATUS);
            statusMessage << currentURL.getString() << current.state;
            continue;
        }
        if (!strategy.acceptURL(currentURL, current.depth)) {
            traceMessage(T_REJECTED, currentURL.getString());
            continue;
        }

        if (trace::anyOutputOn) traceMessage(T_SCANNING, currentURL.getString());
        SharedRef<WebConnection> connection;
        bool prepared = false;  // and retrieved, or retrieving
        std::unique_ptr<AnswerWork> answerWork;
        // Handed back when this document is done: a retrieval thread frees it.
        struct Discard {
            FetchAhead* ahead;
            std::unique_ptr<AnswerWork>& work;
            ~Discard() {
                if (ahead) ahead->discard(std::move(work));
            }
        } discardWork{ahead.get(), answerWork};
        if (ahead) {
            const std::string text = currentURL.getStringNoRef();
            if (!ahead->has(text)) startAhead(text, true);
            connection = ahead->take(text, &answerWork, fillMeanwhile);
            prepared = connection && startedAhead(*connection);
        }
        // Read ahead, when this is the page's own answer and our own parser reads it.
        auto* pageAhead = dynamic_cast<PageAhead*>(answerWork.get());
        if (!connection) connection = connectionFactory(currentURL);
        if (!connection) {
            // A valid URL whose protocol has no connection (an empty one, say):
            // handled like an unsupported protocol rather than dereferenced.
            traceMessage(T_NO_CONNECTION, currentURL.getString());
            visitEach(current, nullptr);
            continue;
        }

        if (!strategy.progress(*connection, WebScanStrategy::Connecting, &statusMessage)) {
            stopped = true;
            break;
        }
        // Gives the document up for good; false when the strategy stops the crawl.
        auto giveUp = [&](const std::string& reason) {
            anyGaveUp = true;
            if (!strategy.progress(*connection, WebScanStrategy::ConnectFailed, &statusMessage))
                return false;
            traceMessage(T_GIVING_UP, reason);
            current.state = WebDocument::Failed;
            visitEach(current, nullptr);
            addDocument(std::move(current));
            return true;
        };
        if (!prepared) prepare(*connection);
        waitForHost(currentURL);
        int retrieved = connection->retrieve(proxyURL, noProxyPattern);
        // A connection this crawl's own others kept from being made: asked
        // for again at once, in its place, while its host gets fewer at once,
        // so that neither the document nor the order of the crawl pays for
        // the crawl's own crowding.
        for (;;) {
            auto* http = dynamic_cast<HttpConnection*>(connection.get());
            if (!http) break;
            noteHostLoad(*http, retrieved == 1);
            if (retrieved == 1 || !http->wasCrowded() || !connection->isRetryable() ||
                ++crowdedRetries[currentURL.getStringNoRef()] > kCrowdedRetries)
                break;
            const std::string text = currentURL.getStringNoRef();
            SharedRef<WebConnection> again;
            if (ahead) {
                if (prepared) fillAhead(1);
                ahead->discard(std::move(answerWork));
                startAhead(text, true);
                again = ahead->take(text, &answerWork, fillMeanwhile);
            }
            prepared = again && startedAhead(*again);
            if (!again) again = connectionFactory(currentURL);
            if (!again) break;
            connection = again;
            if (!prepared) prepare(*connection);
            retrieved = connection->retrieve(proxyURL, noProxyPattern);
        }
        pageAhead = dynamic_cast<PageAhead*>(answerWork.get());
        // Its exchange is over and its connection given back: the next ones
        // are retrieved while this one is parsed.
        if (prepared) fillAhead(1);

        if (retrieved == 1) {
            traceMessage(T_CONNECTED);
            if (!strategy.progress(*connection, WebScanStrategy::Connected, &statusMessage)) {
                stopped = true;
                break;
            }
            current.state = WebDocument::Scanned;
            if (!strategy.acceptDocument(*connection)) {
                traceMessage(T_REJECTED_READ);
                addDocument(std::move(current));
                continue;
            }

            current.caseMismatch = connection->isCaseMismatch();
            current.caseVariant = connection->isCaseVariant();
            current.lastModified = connection->getLastModified();
            current.contentType = connection->getContentType();
            // Read from the answer's head once: nothing below reads another head.
            const int contentLength = connection->getContentLength();
            current.contentLength = contentLength;
            if (auto* http = dynamic_cast<HttpConnection*>(connection.get()))
                current.transferLength = http->getTransferLength();
            current.httpStatus = connection->getStatus();
            // How the page's URL attribute values are read; a meta tag may say later.
            current.encoding = encodingOfContentType(connection->getHeader("Content-type"));

            if (connection->getRedirectCount() != 0) {
                if (!strategy.progress(*connection, WebScanStrategy::Redirecting, &statusMessage)) {
                    stopped = true;
                    break;
                }
                URL target = connection->getURL();
                traceMessage(T_REDIRECTED, target.getString());
                current.redirectURL = target;
                current.state = WebDocument::Redirected;
                current.httpStatus = connection->getFirstStatus();
                visitEach(current, nullptr);
                traceMessage(T_ADDING);
                addDocument(current);
                if (contains(target)) {
                    traceMessage(T_REDIRECT_KNOWN);
                    anyDocumentRead = true;
                    ++readCount;
                    continue;
                }
                // From here on the record stands for the target.
                current.url = target;
                current.url.setRef("");
                current.httpStatus = connection->getStatus();
            }

            if (!strategy.progress(*connection, WebScanStrategy::Connected, &statusMessage)) {
                stopped = true;
                break;
            }
            current.state = WebDocument::Scanned;
            std::optional<std::string> bodyText;
            bool linksShared = false;  // a page read ahead shares them as it offers them

            // A document only checked is not read for links.
            auto parser = current.checkOnly ? parsers.end() : parsers.find(current.contentType);
            if (parser != parsers.end() && parser->second) {
                if (!strategy.progress(*connection, WebScanStrategy::Reading, &statusMessage)) {
                    stopped = true;
                    break;
                }
                traceMessage(T_PARSABLE, current.contentType);
                // A style sheet has no anchors for links to look for.
                current.parsed = !isStyleSheetType(current.contentType.get());
                if (!isOwnParser(parser->second)) pageAhead = nullptr;
                if (readWholeDocuments || contentLength == -1) {
                    const std::size_t bodyAt =
                        pageAhead ? PageAhead::bodyOffset(connection->getStream()) : 0;
                    bodyText = connection->readAll();
                    linksShared =
                        pageAhead && pageAhead->applyWhole(current, *this, bodyAt, *bodyText);
                    if (!linksShared) {
                        // The text ends at its first zero byte, as a C string would.
                        MemoryInputStream stream{std::string_view(bodyText->c_str())};
                        parser->second->parse(current, *this, stream,
                                              static_cast<long>(bodyText->size()));
                    }
                } else {
                    linksShared =
                        pageAhead && pageAhead->applyStreamed(
                                         current, *this, connection->getStream(), contentLength);
                    if (!linksShared)
                        parser->second->parse(current, *this, connection->getStream(),
                                              contentLength);
                }
            } else {
                traceMessage(T_DOCUMENT_IS, current.contentType);
                if (readWholeDocuments) bodyText = connection->readAll();
            }

            // A body cut short by the document's deadline is not a document
            // read: it is given up with the reason, like a failed retrieval.
            if (std::string readError = connection->getReadError(); !readError.empty()) {
                current.errorText = readError;
                if (!giveUp(readError)) {
                    stopped = true;
                    break;
                }
                continue;
            }
            anyDocumentRead = true;
            ++readCount;
            visitEach(current, bodyText ? bodyText->c_str() : nullptr);
            if (!linksShared) shareLinkURLs(current);
            addDocument(std::move(current));
            continue;
        }

        // Failed: 0, or 2 for a directory without an index document.
        current.errorText = connection->getError();
        current.httpStatus = connection->getStatus();
        if (connection->isRetryable()) {
            ++current.failedAttempts;
            current.state = WebDocument::RetryPending;
            if (current.failedAttempts < maxConnectAttempts) {
                if (!strategy.progress(*connection, WebScanStrategy::RetryLater, &statusMessage)) {
                    stopped = true;
                    break;
                }
                traceMessage(T_RETRY);
                queueDocument(currentURL.getStringNoRef(), current.depth);
                addDocument(std::move(current));
            } else {
                anyGaveUp = true;
                traceMessage(T_MAX_TIMES, connection->getError());
                traceMessage(T_MAX_RETRIES);
                current.state = retrieved == 2 ? WebDocument::Scanned : WebDocument::Failed;
                visitEach(current, nullptr);
                if (!strategy.progress(*connection, WebScanStrategy::ConnectFailed,
                                       &statusMessage)) {
                    stopped = true;
                    break;
                }
                addDocument(std::move(current));
            }
        } else if (!giveUp(connection->getError())) {
            stopped = true;
            break;
        }
    }

    if (stopped)
        result = false;
    else
        result = anyDocumentRead || !anyGaveUp;
    traceExit(LIB, MOD, "");
    return result;
}
