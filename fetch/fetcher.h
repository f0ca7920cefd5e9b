// The fetcher: where the crawl loop gets each document's answer. It owns how
// the bytes come (one connection at a time, several retrieved ahead of the
// loop on threads of their own, kept-alive connections, pages read ahead),
// and the loop neither knows nor cares which: it asks for a document's
// connection, has it retrieved, and reads the answer from it.
//
// What it owns, made with it and gone with it: the connection pool, the
// retrievals ahead (FetchAhead) and the answers' extra work (PageAhead), the
// robots job that reads each origin's robots.txt before the strategy weighs
// it (with robotsUserAgent; it writes the rules into the host records),
// the texts not worth starting ahead, and the count of in-place retries of
// documents this crawl crowded. It reads the frontier (to walk ahead) and the
// records (through the lookup it is given), and writes only the crowding
// limits of the host records. Used from the crawl thread only.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "support/text.h"
#include "frontier/frontier.h"
#include "frontier/hostrecord.h"
#include "http/retrypolicy.h"
#include "url/sharedref.h"
#include "url/url.h"
#include "http/webconn.h"
#include "frontier/webscanstrategy.h"

class AnswerWork;
class ConnectionPool;
struct ExchangeCrowding;
class RequestGate;
class FetchAhead;
class PageAhead;
class RobotsJob;
class ValidatorSource;
class WebDocumentCollection;
class WebDocument;

// A crawl's choices over the "Web Scanner" settings "Connections" and "Keep
// alive" (the command line's); 0 and -1 leave the setting in force.
struct RetrievalOverrides {
    int connections = 0;
    int keepAlive = -1;
    // Accept any certificate (--insecure): the crawl's TLS policy checks none,
    // for every handshake it makes, robots.txt and the external check included.
    bool insecure = false;
    // And beyond the settings: requests to one origin at once (0: as many
    // as connections), and asking again after "not now".
    int hostConnections = 0;
    retry::Settings retry;
    // Requests a second to one origin; 0: no limit.
    double rate = 0;
    // Obey robots.txt, read as this product token (see RobotsJob; its
    // Crawl-delay paces the origin); empty: the file is not read.
    std::string robotsUserAgent;
};

// How one crawl fetches, read when it starts.
struct FetchPlan {
    RetrievalLimits limits;  // its pool is the fetcher's own
    std::string proxyURL;
    std::string noProxyPattern;
    std::vector<std::pair<std::string, std::string>> requestHeaders;
    int connections = 1;
    // The most requests in flight to one origin at once (0: connections).
    int hostConnections = 0;
    retry::Settings retry;
    double rate = 0;      // requests a second to one origin; 0: no limit
    double hostWait = 0;  // seconds between two requests to one origin
    std::string robotsUserAgent;  // see RetrievalOverrides
    bool keepAlive = false;
    // What the crawl is, from which the fetcher chooses how answers come:
    // some document waits on the web (not a file: site, nor a queue on
    // disk, where nothing walks ahead); the crawl's own parser reads its
    // HTML pages; bodies are read whole; the types of answers it parses.
    bool webSite = false;
    bool ownHtmlParser = false;
    bool readsWhole = false;
    std::vector<std::string> parsedTypes;
    // Chosen by the fetcher from the above when it is made: retrieve the
    // next documents while the crawl parses the current one, read their
    // pages ahead too, go through a pool, and the types whose kept-alive
    // answers are read to their end.
    bool overlap = false;
    bool pagesAhead = false;
    bool usePool = false;
    std::vector<std::string> wantedTypes;
    long maxPages = 0;
    // The validators of the last crawl's answers: an http(s) request for a
    // page it kept is conditional. Null: none.
    ValidatorSource* validators = nullptr;
};

class Fetcher {
  public:
    using ConnectionFactory = std::function<SharedRef<WebConnection>(const URL&)>;
    // The stored record of a queued text (the empty record when none).
    using RecordLookup = std::function<const WebDocument&(const std::string&)>;

    Fetcher(FetchPlan plan, ConnectionFactory factory, RecordLookup lookup, Frontier& frontier,
            HostRecords& hosts, WebScanStrategy& strategy, const long& readCount);
    // Ends every retrieval still running.
    ~Fetcher();
    Fetcher(const Fetcher&) = delete;
    Fetcher& operator=(const Fetcher&) = delete;

    // Before the crawl takes its next document: starts what may be started.
    void fill();
    // Before the strategy is asked about record's URL: when it would weigh
    // the origin's robots.txt and the crawl has not read it yet, the file is
    // fetched now, before any other request goes there.
    void meet(const WebDocument& record);
    // The crawl has taken record's document from the frontier (and meets it).
    void taken(const WebDocument& record);
    // The connection for url's document, which the crawl has just taken;
    // null when its protocol has none.
    SharedRef<WebConnection> connect(const URL& url);
    // Retrieves it (1 read, 0 failed, 2 a folder without an index document),
    // asking again in place when this crawl's own retrievals crowded its
    // host; connection may be replaced.
    int retrieve(const URL& url, SharedRef<WebConnection>& connection);
    // How often the last retrieve asked again after "not now" (429, 503, ...).
    int retried() const { return retriedInPlace; }
    // The document is done with: what was kept for it goes.
    void finish();

    // The bytes the answer's body took on the wire when they differ from the
    // document's (a compressed body); -1 otherwise.
    static int transferLength(WebConnection& connection);

    // Reads the body whole into body; true when the answer came with
    // document's links already (offered to records), so that no parse is
    // needed. ownParse: the crawl's own parser would read it (another parser
    // reads the body itself).
    bool readWhole(WebConnection& connection, WebDocument& document, WebDocumentCollection& records,
                   std::string& body, bool ownParse);
    // The same for a body the crawl would parse from the stream, up to length bytes.
    bool offerStreamed(WebConnection& connection, WebDocument& document,
                       WebDocumentCollection& records, long length, bool ownParse);

  private:
    // How answers come, from what the plan says the crawl is.
    static void choose(FetchPlan& plan);
    void prepare(WebConnection& connection);
    bool startAhead(const std::string& text, bool urgent, const WebDocument* record = nullptr);
    static bool startedAhead(WebConnection& connection);
    void fillAhead(int inHand);
    void noteHostLoad(const ExchangeCrowding& last, bool answered);
    // Asks url's document again in place; false when there is no connection.
    bool askAgain(const URL& url, SharedRef<WebConnection>& connection);
    // Waits seconds, serving the page and starting retrievals ahead
    // meanwhile; false when a stop came.
    bool pause(double seconds);
    void notePace(const URL& url, bool rateLimited);

    FetchPlan plan;
    ConnectionFactory factory;
    RecordLookup lookup;
    Frontier& frontier;
    HostRecords& hosts;
    WebScanStrategy& strategy;
    const long& readCount;

    std::unique_ptr<ConnectionPool> pool;
    std::unique_ptr<FetchAhead> ahead;
    std::function<void()> fillMeanwhile;
    // Texts that were not worth starting ahead (not http, refused): asked once.
    TextSet notAhead;
    std::unordered_map<std::string, int> crowdedRetries;  // by URL text
    // Of the current document.
    std::unique_ptr<AnswerWork> answerWork;
    PageAhead* page = nullptr;
    bool prepared = false;  // and retrieved, or retrieving
    int sleeper = -1;       // an event never signalled: pause's waits
    std::shared_ptr<RequestGate> gate;  // the pool's, when there is one
    std::unique_ptr<RobotsJob> robots;  // with robotsUserAgent
    int retriedInPlace = 0;
    bool anyPaced = false;  // a host answered 429 in this crawl
};
