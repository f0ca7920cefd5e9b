// The socket half of one HTTP retrieval, kept apart from the parsing so that it
// can run on any thread (ahead of the crawl, or beside other link checks):
// open a connection (or take a kept-alive one), through a proxy open a CONNECT
// tunnel for https, send the request, and receive the response head, read as
// it comes by the one head reader (http/answerhead.h), and the body framed by
// its length, by chunks (HTTP/1.1) or by the end of the connection. Every
// http(s) retrieval goes this way, with a pool or without. The connection
// (HttpConnection) then takes the head as read here and serves the body
// through a ReplaySockbuf, exactly as if from the socket.
//
// runExchange touches nothing but the exchange itself and its sockets: no
// URL, pattern, trace, setting or collection. Everything it needs is filled
// in beforehand by the thread that made the request.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/inetaddr.h"
#include "net/inetsockstream.h"
#include "net/netwait.h"
#include "net/tlssockbuf.h"
#include "http/answerhead.h"
#include "http/retrypolicy.h"

// The exchanges of one crawl with one host (a pool key), counted by the
// retrieval threads as they run, so that an exchange can tell a connect that
// failed because this crawl crowds the host.
struct HostLoad {
    std::atomic<int> running{0};    // exchanges under way
    std::atomic<int> connected{0};  // of those, the ones holding a connection
};

// The most requests of one crawl in flight at once, in all and to one pool
// key, and the pace of each key: every exchange holds a place while it runs,
// whether on a retrieval thread or on the crawl's own (a redirect, a retry),
// so that the crawl's own requests never come on top of the retrievals
// ahead; and it starts no sooner than its key's interval after the key's
// last start, and only with a token of the key's rate. Waiting for one key
// holds only the exchange that waits: the others go on. Shared by threads.
class RequestGate {
  public:
    using Clock = std::chrono::steady_clock;
    // total and perKey at least 1; interval: the least seconds between two
    // starts to one key (0: none); rate: requests a second to one key (0: no
    // limit).
    RequestGate(int total, int perKey, double interval = 0, double rate = 0);
    // Waits for a place for key; past deadline, or once a stop is asked
    // for, it goes on without one (the exchange then ends at once anyway).
    // True when it holds a place, to be given back by leave.
    bool enter(const std::string& key, netwait::Clock::time_point deadline);
    void leave(const std::string& key);
    // A place for key now, without waiting: true when it holds one (given
    // back by leave). Otherwise false, and due is when the key's pace lets
    // its next request start (now or earlier when only the places are taken);
    // for a caller that schedules its own waits.
    bool tryEnter(const std::string& key, Clock::time_point& due);
    // Key's own least interval (a Crawl-delay, a slower pace after 429):
    // the longer of it and the gate's holds.
    void setInterval(const std::string& key, double seconds);
    int total() const { return totalLimit; }
    int perKey() const { return keyLimit; }
    // The most in flight at once so far, in all.
    int peak() const;

  private:
    struct Key {
        int running = 0;
        std::optional<Clock::time_point> lastStart;
        double interval = 0;  // its own; 0: the gate's
        std::optional<retry::TokenBucket> bucket;
    };
    // When key may start next by its interval and its rate; whether it may
    // start now (a place free too), its start then counted. Under mutex.
    bool startLocked(Key& state, Clock::time_point now, Clock::time_point& due);

    const int totalLimit;
    const int keyLimit;
    const double interval;
    const double rate;
    mutable std::mutex mutex;
    std::condition_variable freed;
    int running = 0;
    int highest = 0;
    std::map<std::string, Key, std::less<>> byKey;
};

struct HttpExchange {
    // Filled in by the thread that makes the request.
    std::string poolKey;                   // where the connection may go back to
    std::unique_ptr<InetSockStream> idle;  // a kept-alive connection to try first
    InetAddress address{"0.0.0.0", 0};     // for a new connection
    bool secure = false;                   // TLS with tlsHost as the server name
    std::string tlsHost;
    // The crawl's certificate checks; none: the process's.
    std::optional<TlsPolicy> tlsPolicy;
    std::shared_ptr<HostLoad> load;  // of poolKey; none: not counted
    std::shared_ptr<RequestGate> gate;  // none: not limited
    int idleOthers = 0;              // idle kept-alive connections to it besides idle
    // Through a proxy for https: the CONNECT request that opens a tunnel to
    // the origin, before TLS and the request inside it; empty: none.
    std::string tunnel;
    std::string request;             // every byte of the request
    bool headRequest = false;        // HEAD: no answer has a body
    // An HTTP/1.1 request: chunks understood, reuse allowed (but not of a
    // tunnel, which serves one request and is closed).
    bool keepAlive = false;
    int connectTimeout = -1;
    int receiveTimeout = 60;
    netwait::Clock::time_point deadline = netwait::never;
    // Content types whose bodies are read (none given: every one); other
    // bodies and those of answers other than 200 are left unread.
    std::vector<std::string> wantedTypes;

    // The outcome.
    std::unique_ptr<InetSockStream> live;  // the connection used (its error texts)
    int connectError = 0;                  // connect failed with this number
    bool tlsFailed = false;
    TlsHandshakeResult tls;
    bool writeFailed = false;
    // The proxy's answer to the tunnel's CONNECT, its head as read; for a
    // tunnel not opened, the exchange ends after it (live holds the socket).
    std::string tunnelBytes;
    AnswerHead tunnelHead;
    std::string bytes;      // the head as received, then the body (chunks decoded)
    AnswerHead head;        // of bytes
    std::string bodyError;  // the body's framing was broken
    // When the answer was in, set by the retrieval thread that ran it ahead;
    // unset: just now, for whoever reads it.
    std::optional<netwait::Clock::time_point> answeredAt;
    bool reusable = false;  // live may serve the next request of poolKey
    int endNumber = 0;      // how reading ended: error number, text, deadline
    std::string endText;
    bool endDeadline = false;
    // The connect was refused, reset or timed out (the request left
    // unacknowledged too), or the new connection was reset before any answer,
    // while this crawl held other connections to the host: its own crowding,
    // not the document's failure.
    bool crowded = false;
    // The connect succeeded, but only after a SYN was sent again, while this
    // crawl held other connections to the host: a sign of the same.
    bool slowConnect = false;
    int openOthers = 0;  // connections to the host open besides this one, then
};

// Carries out the exchange; any thread.
void runExchange(HttpExchange& exchange);

// How the last exchange of a connection went with its host's connections.
struct ExchangeCrowding {
    std::string poolKey;  // empty when none ran
    // Failed for this crawl's crowding of the host (see HttpExchange::crowded),
    // or its connect was slow for it, with so many connections to the host
    // open besides.
    bool crowded = false;
    bool slowConnect = false;
    int others = 0;
};

// A retrieval in two halves, for callers that run the socket work of many
// at once on threads of their own (the fetcher, the external link check):
// startExchange does everything up to the request on the caller's thread
// (names, proxy, the request, its trace lines, which wait), runExchange the
// socket work on any thread, and the connection's retrieve then reads the
// answer as if it had made the request itself. WebConnection::exchangeSplit
// gives it, for the connections that can.
class ExchangeSplit {
  public:
    // With a pool in the connection's limits: the first half, and the
    // exchange to run. Null when there is nothing to run: an early failure,
    // which retrieve then reports (started() is true), or a retrieval that
    // cannot be split (no pool: started() is false, retrieve does it all).
    virtual HttpExchange* startExchange(std::string_view proxyURL,
                                        std::string_view noProxyPattern) = 0;
    // Started by startExchange and not yet finished by retrieve.
    virtual bool started() const = 0;
    // After the exchange is over: its connection goes back to the pool when
    // it may serve again (before retrieve reads the answer).
    virtual void releaseConnection() = 0;
    virtual const ExchangeCrowding& crowding() const = 0;

  protected:
    ~ExchangeSplit() = default;
};

// Serves bytes received elsewhere, from start on (the bytes before it count
// as served), then ends the way that stream ended.
class ReplaySockbuf : public sockbuf {
  public:
    ReplaySockbuf(std::string bytes, int endNumber, const std::string& endText, bool deadline,
                  std::size_t start = 0);
    int read(char* buffer, int length) override;
    int write(const char* buffer, int length) override { return -1; }
    // The bytes served so far.
    std::size_t taken() const {
        return gptr() ? static_cast<std::size_t>(gptr() - data.data()) : position;
    }

  protected:
    // The bytes are read in place, not copied into a receive buffer.
    int_type underflow() override;

  private:
    std::string data;
    size_t position = 0;
};

// Kept-alive connections of one crawl, by host and port; crawl thread only.
class ConnectionPool {
  public:
    explicit ConnectionPool(bool keepAlive, int perKey) : keepAlive(keepAlive), perKey(perKey) {}
    bool keepsAlive() const { return keepAlive; }
    // The content types whose bodies the crawl reads; empty: every one.
    std::vector<std::string> wantedTypes;
    // An idle connection for key, or null.
    std::unique_ptr<InetSockStream> take(const std::string& key);
    // Keeps a connection for later; beyond perKey idle ones it is closed.
    void give(const std::string& key, std::unique_ptr<InetSockStream> stream);
    size_t idleCount() const;
    size_t idleCount(const std::string& key) const;
    // The counts of the exchanges with key, made when first asked for.
    std::shared_ptr<HostLoad> load(const std::string& key);
    // The limits every exchange through this pool waits for; none: no limit.
    std::shared_ptr<RequestGate> gate;

  private:
    bool keepAlive;
    int perKey;
    std::map<std::string, std::vector<std::unique_ptr<InetSockStream>>> idleStreams;
    std::map<std::string, std::shared_ptr<HostLoad>> loads;
};
