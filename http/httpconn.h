// The connection for "http" and "https" URLs: one HTTP/1.0 GET (HTTP/1.1 with
// keep-alive), directly or through a proxy, redirects followed. Every request
// is an exchange (http/httpexchange.h), run here or, split, on a thread of the
// caller's; https is the same exchange over TLS on the same socket (through a
// proxy inside a CONNECT tunnel). The answer's head is taken as the exchange
// read it (http/answerhead.h) and the body served from what it received.
// Each failure carries a verdict on whether a later retry may help.
#pragma once

#include <cstdint>
#include <istream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/inetsockstream.h"
#include "support/text.h"
#include "http/answerhead.h"
#include "http/httpexchange.h"
#include "http/httplines.h"
#include "http/retrypolicy.h"
#include "url/sharedref.h"
#include "http/webconn.h"

class HttpConnection : public WebConnection, private ExchangeSplit {
  public:
    // Limits that keep a broken or hostile server from exhausting memory.
    static constexpr int maxHeaderLine = httplines::kMaxHeaderLine;    // bytes of one line
    static constexpr int maxHeaderLines = httplines::kMaxHeaderLines;  // after the status line
    static constexpr int maxRedirects = 20;           // followed; the next redirect fails
    static constexpr int defaultReceiveTimeout = 60;  // seconds
    static constexpr const char* defaultUserAgent = "KX Webscanner";
    // readAll stops after this many bytes whatever the server promises.
    static constexpr int maxBodyBytes = 64 * 1024 * 1024;

    explicit HttpConnection(const URL& url);
    ~HttpConnection() override;

    // 1 success (the stream is at the body), 0 failure (see getError and
    // isRetryable). proxyURL empty means no proxy; noProxyPattern is tried on
    // the host and on host:port.
    int retrieve(std::string_view proxyURL, std::string_view noProxyPattern) override;
    bool isCaseMismatch() override { return false; }
    bool isCaseVariant() override { return false; }
    // The last failure, or the status code and reason of the last response.
    std::string getError() override { return error; }
    int getRedirectCount() override { return redirects; }
    bool isRetryable() override { return !permanentFailure; }
    // The body as one text; empty when no socket is open.
    std::string readAll() override;
    // "Content-length" as a number; -1 when absent, empty, not a number or
    // beyond 32 bits.
    int getContentLength() override;
    // "Content-type" up to its first ";".
    std::string getContentType() override;
    // 0 without "Last-modified", else the date parser's value (-1 unreadable).
    int32_t getLastModified() override;
    // Header names compare without regard to letter case.
    std::string getHeader(std::string_view name) override;
    // The body as the exchange received it (the socket's stream when the
    // connection failed to open); a stream that delivers nothing when no
    // request was made.
    std::istream& getStream() override;
    // A name or value holding CR, LF or NUL (or a name with ":") is not sent.
    void addRequestHeader(std::string_view name, std::string_view value) override;
    // The socket layer's last error text; empty without a socket stream.
    std::string getNetError() override;
    bool hasNetError() override;
    int isNetwork() override { return 1; }
    int getStatus() override { return status; }
    int getFirstStatus() override { return firstStatus; }
    void setMethod(std::string_view name) override { method = std::string(name); }
    void setReadsBody(bool reads) override { readsBody = reads; }
    void setLimits(const RetrievalLimits& newLimits) override { limits = newLimits; }
    // "Timed out after $ s" once the document's deadline came.
    std::string getReadError() override;
    // "1.0" at construction.
    void setVersion(std::string_view version) override;
    // With a pool in the limits, a retrieval can be split.
    ExchangeSplit* exchangeSplit() override { return this; }
    int getTransferLength() const override { return transferLength; }
    netwait::Clock::time_point getAnsweredAt() const override { return answeredAt; }
    // By its status, else a time-out or a connection closed before an answer.
    retry::Failure retryFailure() const override;
    // Makes the request conditional: If-None-Match with etag, If-Modified-Since
    // with lastModified (each when not empty; a value holding CR, LF or NUL is
    // not sent). Only the request for the URL itself carries them, never one
    // after a redirect: they are that URL's. Its 304 is then a success
    // (retrieve gives 1) with no body: see isNotModified.
    void setValidators(std::string_view etag, std::string_view lastModified) override;
    bool isNotModified() const override { return notModified; }

    // 60 unless changed.
    void setReceiveTimeout(int seconds) override { receiveTimeout = seconds; }
    // The stream of the current request (empty before the first retrieve).
    SharedRef<InetSockStream> getSocketStream() const { return stream; }

    // The request target as sent: control bytes and blanks percent-encoded so
    // that one URL always makes exactly one request line.
    static std::string encodeTarget(std::string_view target);

  private:
    // ExchangeSplit: startExchange does begin on the caller's thread.
    HttpExchange* startExchange(std::string_view proxyURL,
                                std::string_view noProxyPattern) override;
    bool started() const override { return split; }
    void releaseConnection() override;
    const ExchangeCrowding& crowding() const override { return lastCrowding; }

    bool hostMatchesNoProxy(std::string_view noProxyPattern);
    // retrieve in its parts: up to the request (the exchange made ready;
    // -1, else the final result), and the end of the exchange with the
    // response.
    int begin(std::string_view proxyURL, std::string_view noProxyPattern);
    int finishExchange(std::string_view proxyURL, std::string_view noProxyPattern);
    int answer(std::string_view proxyURL, std::string_view noProxyPattern, const std::string& code,
               const std::string& reason);
    int failConnect(int rc, std::string_view proxyURL);
    int failTls(const TlsHandshakeResult& tls);
    void note(const char* format, std::string_view value);
    void note(const char* text);
    void note(const std::string& text);
    void emitDeferred();
    // The lines that wait until the connection is open, traced then.
    using Notes = std::vector<std::pair<const char*, std::optional<std::string>>>;
    void emit(Notes& notes);
    void sendLine(std::string_view line);
    // 0, so that a failing retrieve can return it; false in a bool context.
    int fail(std::string text, bool permanent);
    // The empty line that ends a request.
    void endRequest();
    // A head as the exchange read it (bytes: the answer's, from its start):
    // its lines to the trace, the last answer's headers into the header
    // table, the status line into the error text. False after a failure,
    // the error set; ended tells how the bytes ended.
    bool takeHead(const AnswerHead& head, std::string_view bytes, const HttpExchange& ended);
    int failLookup(const InetAddress& address, const char* notFound, std::string_view host);
    std::string timedOutText() const;
    // A body sent with a content coding is read and decoded here, so that the
    // parse, readAll and the stated length all see the document. 1, or 0
    // (a failure) when it cannot be decoded.
    int decodeContent();
    // Whether the caller reads the body (a HEAD check reads none).
    bool decodesBody() const { return readsBody && method != "HEAD"; }

    std::map<std::string, std::string, CaseInsensitiveLess> headers;
    std::vector<std::pair<std::string, std::string>> requestHeaders;
    std::string request;  // the lines of the request being written
    SharedRef<InetSockStream> stream;
    std::string version = "1.0";
    std::string error;
    int redirects = 0;
    int status = 0;
    int firstStatus = 0;
    std::string method = "GET";
    bool permanentFailure = false;
    // How the last answer's head failed to come: Reset (closed or reset
    // before it) or TimedOut (a receive time-out); None otherwise.
    retry::Failure headFailure = retry::Failure::None;
    int receiveTimeout = defaultReceiveTimeout;
    RetrievalLimits limits;
    // Set by the first retrieve; redirects followed inside it keep it.
    netwait::Clock::time_point deadline = netwait::never;
    bool deadlineSet = false;
    // Made when first asked for: a stream costs more to set up than most of a
    // retrieval that never needs this one.
    std::unique_ptr<std::istream> emptyStream;

    bool useGateway = false;
    bool badProxy = false;
    URL gateway;
    std::unique_ptr<HttpExchange> exchange;
    bool replayed = false;  // stream serves what an exchange received
    std::string bodyError;  // the body's framing was broken
    bool split = false;     // started by startExchange, not yet finished
    ExchangeCrowding lastCrowding;
    int transferLength = -1;
    netwait::Clock::time_point answeredAt{};
    bool readsBody = true;
    int splitResult = -1;
    bool deferTrace = false;
    std::string ifNoneMatch;      // see setValidators
    std::string ifModifiedSince;
    bool notModified = false;
    Notes deferred;
    // Without a pool, and for a tunnel, the request's lines are traced once
    // the connection is open, as they go out: the tunnel's (the CONNECT)
    // after the connect, the request's after the tunnel and TLS.
    Notes* holding = nullptr;
    Notes tunnelNotes;
    Notes requestNotes;
};
