#include "fetch/fetcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>

#include "net/netwait.h"
#include "support/trace.h"
#include "fetch/fetchahead.h"
#include "http/httpexchange.h"
#include "http/origin.h"
#include "fetch/pageahead.h"
#include "frontier/robotsjob.h"
#include "store/validatorsource.h"
#include "store/webdoc.h"
#include "store/webdoccoll.h"

namespace {

// Times a document is asked for again at once, uncounted, because this crawl
// crowded its host; beyond that its failures count as any other.
constexpr int kCrowdedRetries = 8;
constexpr std::chrono::seconds kCrowdingPause{10};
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

}  // namespace

Fetcher::Fetcher(FetchPlan plan, ConnectionFactory factory, RecordLookup lookup, Frontier& frontier,
                 HostRecords& hosts, WebScanStrategy& strategy, const long& readCount)
    : plan(std::move(plan)),
      factory(std::move(factory)),
      lookup(std::move(lookup)),
      frontier(frontier),
      hosts(hosts),
      strategy(strategy),
      readCount(readCount) {
    choose(this->plan);
    const int connections = this->plan.connections;
    if (this->plan.usePool) {
        pool = std::make_unique<ConnectionPool>(this->plan.keepAlive, connections);
        pool->wantedTypes = this->plan.wantedTypes;
        // Every request of the crawl, ahead or its own, within the limits;
        // with a wait between two requests to a host, one at a time there.
        int perHost = this->plan.hostConnections > 0
                          ? std::min(this->plan.hostConnections, connections)
                          : connections;
        if (this->plan.hostWait > 0) perHost = 1;
        gate = std::make_shared<RequestGate>(connections, perHost, this->plan.hostWait,
                                             this->plan.rate);
        pool->gate = gate;
        this->plan.limits.pool = pool.get();
    }
    if (!this->plan.robotsUserAgent.empty()) {
        RobotsJob::Plan job;
        job.userAgent = this->plan.robotsUserAgent;
        job.limits = this->plan.limits;
        job.proxyURL = this->plan.proxyURL;
        job.noProxyPattern = this->plan.noProxyPattern;
        job.gate = gate;
        job.waitMs = static_cast<int>(this->plan.hostWait * 1000 + 0.5);
        robots = std::make_unique<RobotsJob>(std::move(job), this->factory, hosts);
    }
    // Hosts this crawl crowded (by origin) get fewer retrievals started
    // ahead at once, the others paused (see HostRecords).
    hosts.clearLimits();
    // While the crawl waits for a document, connections that are free again
    // start the next retrievals. Not while tracing: the lines of those starts
    // stay where the crawl itself makes them.
    if (!trace::anyOutputOn) fillMeanwhile = [this] { fillAhead(1); };
    if (this->plan.overlap)
        ahead = this->plan.keepAlive
                    ? std::make_unique<FetchAhead>(connections, connections + kAnswersAhead,
                                                   connections)
                    : std::make_unique<FetchAhead>(connections, connections + kWaitingTurn);
}

Fetcher::~Fetcher() {
    finish();
    ahead.reset();
    if (sleeper >= 0) ::close(sleeper);
}

void Fetcher::choose(FetchPlan& plan) {
    // The next documents are retrieved while the crawl parses the current
    // one, over http(s) only; one connection stays one: the next retrieval
    // starts once the current one is over.
    plan.overlap = plan.webSite;
    plan.usePool = plan.keepAlive || plan.connections > 1 || plan.overlap;
    plan.wantedTypes.clear();
    if (plan.usePool && !plan.readsWhole) plan.wantedTypes = plan.parsedTypes;
    // With several connections, a retrieval thread also reads the page
    // ahead, so that the crawl thread only offers its links. Never while
    // tracing: the trace lines come from the parse, in order.
    plan.pagesAhead = plan.overlap && plan.connections > 1 && !plan.readsWhole &&
                      !trace::anyOutputOn && plan.ownHtmlParser;
}

void Fetcher::prepare(WebConnection& connection) {
    connection.setLimits(plan.limits);
    for (const auto& [name, value] : plan.requestHeaders) connection.addRequestHeader(name, value);
    if (plan.keepAlive) connection.setVersion("1.1");
    if (plan.validators) {
        const StoredValidators kept = plan.validators->validators(connection.getURL());
        if (!kept.empty()) connection.setValidators(kept.etag, kept.lastModified);
    }
}

// A host this crawl crowded gets fewer retrievals at once: no more than
// were open then, one less at least; and one more again after a pause.
void Fetcher::noteHostLoad(const ExchangeCrowding& last, bool answered) {
    const auto now = std::chrono::steady_clock::now();
    if (last.crowded || last.slowConnect)
        hosts.noteCrowded(last.poolKey, plan.connections, last.others, now);
    else if (answered)
        hosts.noteAnswered(last.poolKey, plan.connections, now, kCrowdingPause);
}

// Starts the retrieval of text's document when the crawl would retrieve it;
// record, when given, is the record the queue holds for text. False when
// it waits instead, for its host has as many retrievals as it may.
bool Fetcher::startAhead(const std::string& text, bool urgent, const WebDocument* record) {
    const WebDocument& stored = record ? *record : lookup(text);
    const URL& url = stored.url;
    bool worth = stored.present && stored.state != WebDocument::BadURL && !url.isUnsupported() &&
                 url.isValid() && URL::isWebProtocol(url.getProtocol());
    if (worth && !urgent) {
        meet(stored);
        worth = strategy.acceptURL(url, stored.depth);
    }
    if (!worth) {
        notAhead.insert(text);
        return true;
    }
    if (!urgent && anyPaced) {
        // A host that answered 429 gets fewer retrievals at once.
        const std::string key = Origin::of(url).key();
        if (const HostRecord* record = hosts.find(key);
            record && record->pace && ahead->unanswered(key) >= record->pace->connections())
            return false;
    }
    if (!urgent && hosts.anyLimited()) {
        // The key of a direct retrieval (through a proxy the pool's key is
        // the proxy's, never limited).
        const std::string key = Origin::of(url).key();
        if (const int limit = hosts.limitOf(key); limit > 0 && ahead->unanswered(key) >= limit)
            return false;
    }
    SharedRef<WebConnection> connection = factory(url);
    ExchangeSplit* split = connection ? connection->exchangeSplit() : nullptr;
    if (!split) {
        // Made once: the crawl takes it and retrieves it itself.
        notAhead.insert(text);
        if (connection) ahead->start(text, connection, nullptr, urgent);
        return true;
    }
    prepare(*connection);
    HttpExchange* exchange = split->startExchange(plan.proxyURL, plan.noProxyPattern);
    if (split->started())
        ahead->start(
            text, connection, exchange, urgent,
            plan.pagesAhead && !stored.checkOnly ? std::make_unique<PageAhead>(url) : nullptr);
    return true;
}

bool Fetcher::startedAhead(WebConnection& connection) {
    const ExchangeSplit* split = connection.exchangeSplit();
    return split && split->started();
}

// Walks the queue in the order the crawl will take it; inHand documents
// taken and not yet counted may still count against the page limit.
void Fetcher::fillAhead(int inHand) {
    ahead->releaseDone([&](WebConnection& connection) {
        if (startedAhead(connection)) connection.exchangeSplit()->releaseConnection();
    });
    // A bounded walk: what lies further is met again, nearer. It goes on
    // after the entries walked before.
    const int lookLimit = 4 * plan.connections;
    int looked = 0;
    frontier.walkAhead([&](Frontier::QueuedText& entry) {
        using Walk = Frontier::Walk;
        if (!ahead->hasRoom()) return Walk::Stop;
        // Walked before the hint went back to a lower level.
        if (entry.walkedAhead()) return Walk::Pass;
        if (++looked > lookLimit) return Walk::Stop;
        const std::string_view text = entry.text();
        if (ahead->has(text) || notAhead.contains(text)) return Walk::Walked;
        // No more than the page limit leaves room for.
        if (plan.maxPages > 0 &&
            readCount + inHand + static_cast<long>(ahead->size()) >= plan.maxPages)
            return Walk::Stop;
        // Its host paused: the walk goes on from here once it may.
        if (!startAhead(std::string(text), false,
                        entry.record() ? &entry.record()->second : nullptr))
            return Walk::Stop;
        return Walk::Walked;
    });
}

void Fetcher::fill() {
    if (ahead) fillAhead(0);
}

void Fetcher::meet(const WebDocument& record) {
    if (robots && record.state != WebDocument::BadURL && !record.url.isUnsupported() &&
        robots->due(record.url) && strategy.weighsRobots(record.url, record.depth))
        robots->run(record.url);
}

void Fetcher::taken(const WebDocument& record) {
    if (ahead) notAhead.erase(record.url.getStringNoRef());
    meet(record);
}

SharedRef<WebConnection> Fetcher::connect(const URL& url) {
    SharedRef<WebConnection> connection;
    prepared = false;
    if (ahead) {
        const std::string text = url.getStringNoRef();
        if (!ahead->has(text)) startAhead(text, true);
        connection = ahead->take(text, &answerWork, fillMeanwhile);
        prepared = connection && startedAhead(*connection);
    }
    // Read ahead, when this is the page's own answer.
    page = dynamic_cast<PageAhead*>(answerWork.get());
    if (!connection) connection = factory(url);
    return connection;
}

bool Fetcher::askAgain(const URL& url, SharedRef<WebConnection>& connection) {
    const std::string text = url.getStringNoRef();
    SharedRef<WebConnection> again;
    if (ahead) {
        if (prepared) fillAhead(1);
        ahead->discard(std::move(answerWork));
        startAhead(text, true);
        again = ahead->take(text, &answerWork, fillMeanwhile);
    }
    prepared = again && startedAhead(*again);
    if (!again) again = factory(url);
    if (!again) return false;
    connection = again;
    if (!prepared) prepare(*connection);
    return true;
}

bool Fetcher::pause(double seconds) {
    if (seconds <= 0) return true;
    if (sleeper < 0) sleeper = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    const auto until = netwait::Clock::now() + std::chrono::duration_cast<netwait::Clock::duration>(
                                                   std::chrono::duration<double>(seconds));
    while (netwait::Clock::now() < until) {
        // The retrievals ahead go on meanwhile, other hosts' and this one's.
        if (ahead) fillAhead(1);
        const auto slice =
            netwait::earlier(until, netwait::Clock::now() + std::chrono::milliseconds(50));
        if (sleeper < 0) {
            std::this_thread::sleep_until(slice);
            if (netwait::stopRequested()) return false;
            continue;
        }
        // Waiting through netwait serves the page and notices a stop.
        if (netwait::waitFor(sleeper, POLLIN, slice) == netwait::Result::Stopped) return false;
    }
    return true;
}

// A 429 halves the host's pace; each answer since gives back one step.
void Fetcher::notePace(const URL& url, bool rateLimited) {
    if (!rateLimited && !anyPaced) return;
    HostRecord* record =
        rateLimited ? &hosts.at(Origin::of(url)) : hosts.find(Origin::of(url).key());
    if (!record) return;
    if (rateLimited) {
        const int full = plan.hostConnections > 0 ? std::min(plan.hostConnections, plan.connections)
                                                  : plan.connections;
        if (!record->pace) record->pace.emplace(full, 0.0);
        record->pace->rateLimited();
        anyPaced = true;
    } else if (record->pace && record->pace->steps() > 0) {
        record->pace->succeeded();
    } else {
        return;
    }
    // Past one at a time the pace is an interval between starts.
    if (gate) {
        // Never below the origin's Crawl-delay, when the crawl obeys it.
        const double delay =
            robots && record->robots ? record->robots->crawlDelay().value_or(0.0) : 0.0;
        gate->setInterval(Origin::of(url).key(), std::max(record->pace->interval(), delay));
    }
}

int Fetcher::retrieve(const URL& url, SharedRef<WebConnection>& connection) {
    if (!prepared) prepare(*connection);
    // Through the pool its gate holds the wait, on the thread that asks.
    if (!gate) frontier.waitTurn(url);
    int retrieved = connection->retrieve(plan.proxyURL, plan.noProxyPattern);
    // A connection this crawl's own others kept from being made: asked for
    // again at once, in its place, while its host gets fewer at once, so
    // that neither the document nor the order of the crawl pays for the
    // crawl's own crowding.
    for (;;) {
        const ExchangeSplit* split = connection->exchangeSplit();
        if (!split) break;
        noteHostLoad(split->crowding(), retrieved == 1);
        if (retrieved == 1 || !split->crowding().crowded || !connection->isRetryable() ||
            ++crowdedRetries[url.getStringNoRef()] > kCrowdedRetries)
            break;
        if (!askAgain(url, connection)) break;
        retrieved = connection->retrieve(plan.proxyURL, plan.noProxyPattern);
    }
    // A host that says "not now" (429, 503), a gateway that failed, a time-out
    // or a connection closed before an answer: the document is asked again
    // in its place after the wait, so the order of the crawl stays its own.
    retriedInPlace = 0;
    for (int made = 0;; ++made) {
        if (!connection->isNetwork()) break;
        if (retrieved == 1) {
            notePace(url, false);
            break;
        }
        const retry::Failure failure = connection->retryFailure();
        if (failure == retry::Failure::None) break;
        if (failure == retry::Failure::RateLimited) notePace(url, true);
        const retry::Decision decision = retry::decide(
            plan.retry, failure, made,
            retry::parseRetryAfter(connection->getHeader("Retry-After"), std::time(nullptr)));
        if (!decision.retry) break;
        // The wait counts from the answer, which may have come ahead of the crawl.
        const double since =
            std::chrono::duration<double>(netwait::Clock::now() - connection->getAnsweredAt())
                .count();
        if (!pause(decision.waitSeconds - std::max(0.0, since))) break;
        if (!askAgain(url, connection)) break;
        retriedInPlace = made + 1;
        if (!gate) frontier.waitTurn(url);
        retrieved = connection->retrieve(plan.proxyURL, plan.noProxyPattern);
    }
    page = dynamic_cast<PageAhead*>(answerWork.get());
    // Its exchange is over and its connection given back: the next ones are
    // retrieved while this one is parsed.
    if (prepared) fillAhead(1);
    return retrieved;
}

void Fetcher::finish() {
    // A retrieval thread frees it.
    if (ahead) ahead->discard(std::move(answerWork));
    page = nullptr;
    prepared = false;
}

bool Fetcher::readWhole(WebConnection& connection, WebDocument& document,
                        WebDocumentCollection& records, std::string& body, bool ownParse) {
    // A page read ahead stands only for the crawl's own parser.
    if (!ownParse) page = nullptr;
    const std::size_t bodyAt = page ? PageAhead::bodyOffset(connection.getStream()) : 0;
    body = connection.readAll();
    return page && page->applyWhole(document, records, bodyAt, body);
}

bool Fetcher::offerStreamed(WebConnection& connection, WebDocument& document,
                            WebDocumentCollection& records, long length, bool ownParse) {
    if (!ownParse) page = nullptr;
    return page && page->applyStreamed(document, records, connection.getStream(), length);
}

int Fetcher::transferLength(WebConnection& connection) {
    return connection.getTransferLength();
}
