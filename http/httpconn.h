// The connection for "http" and "https" URLs: one HTTP/1.0 GET, directly or
// through a proxy, redirects followed, and the socket stream left at the
// start of the body. https is the same exchange over TLS on the same socket
// (through a proxy inside a CONNECT tunnel). Each failure carries a verdict on
// whether a later retry may help.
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
#include "http/httpexchange.h"
#include "http/httplines.h"
#include "http/retrypolicy.h"
#include "url/sharedref.h"
#include "http/webconn.h"

class HttpConnection : public WebConnection {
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
    // The socket stream after the headers; a stream that delivers nothing when
    // no request was made.
    std::istream& getStream() override;
    // A name or value holding CR, LF or NUL (or a name with ":") is not sent.
    void addRequestHeader(std::string_view name, std::string_view value) override;
    // The socket layer's last error text; empty without a socket stream.
    std::string getNetError() override;
    bool hasNetError() override;
    int isNetwork() override { return 1; }
    int getStatus() override { return status; }
    int getFirstStatus() override { return firstStatus; }
    // "GET" unless changed; a link check asks with "HEAD".
    void setMethod(std::string_view name) { method = std::string(name); }
    // False for a caller that reads only the status: no coding is offered
    // and a compressed body is left as it came (true unless changed).
    void setReadsBody(bool reads) { readsBody = reads; }
    void setLimits(const RetrievalLimits& newLimits) override { limits = newLimits; }
    // "Timed out after $ s" once the document's deadline came.
    std::string getReadError() override;
    // Protocol version of the request line ("1.0" at construction).
    virtual void setVersion(std::string_view version);
    // Makes the request conditional: If-None-Match with etag, If-Modified-Since
    // with lastModified (each when not empty; a value holding CR, LF or NUL is
    // not sent). Only the request for the URL itself carries them, never one
    // after a redirect: they are that URL's. Its 304 is then a success
    // (retrieve gives 1) with no body: see isNotModified.
    void setValidators(std::string_view etag, std::string_view lastModified);
    // The last answer was a 304 to a conditional request: the document is
    // the one the validators came from.
    bool isNotModified() const { return notModified; }

    // With a pool in the limits: everything of retrieve up to the request,
    // on the crawl thread, leaving the socket work as an exchange for
    // runExchange (any thread); the later retrieve call finishes it. Null
    // when there is nothing to run (an early failure, which that retrieve
    // then reports) or when this retrieval cannot run ahead.
    HttpExchange* startAhead(std::string_view proxyURL, std::string_view noProxyPattern);
    // After the exchange of startAhead is over: its connection goes back to
    // the pool when it may serve again (before retrieve reads the answer).
    void releaseConnection();
    // Started by startAhead and not yet finished by retrieve.
    bool isAhead() const { return ahead; }
    // The last retrieval failed for this crawl's crowding of the host (see
    // HttpExchange::crowded), or its connect was slow for it, with so many
    // connections to the host open besides.
    bool wasCrowded() const { return crowded; }
    bool wasSlowToConnect() const { return slowConnect; }
    int getCrowdedOthers() const { return crowdedOthers; }
    // The pool key of the last exchange; empty when none ran.
    const std::string& getPoolKey() const { return poolKey; }

    // The bytes of a compressed body as they came, before decoding; -1 when
    // the last answer's body was not decoded.
    int getTransferLength() const { return transferLength; }
    // When the last answer came in (it may have waited ahead of the crawl).
    netwait::Clock::time_point getAnsweredAt() const { return answeredAt; }
    // What the last retrieval's failure is, as far as asking again goes:
    // by its status, else a time-out or a connection closed before an answer.
    retry::Failure retryFailure() const;

    // Seconds a read waits for data after connecting (60 unless changed).
    void setReceiveTimeout(int seconds) { receiveTimeout = seconds; }
    // The stream of the current request (empty before the first retrieve).
    SharedRef<InetSockStream> getSocketStream() const { return stream; }

    // The request target as sent: control bytes and blanks percent-encoded so
    // that one URL always makes exactly one request line.
    static std::string encodeTarget(std::string_view target);

  private:
    enum class LineResult { Ok, TooLong };

    bool hostMatchesNoProxy(std::string_view noProxyPattern);
    // retrieve in its parts: up to the request (the stream connected and the
    // request sent, or an exchange made ready; -1, else the final result),
    // the end of an exchange, and the response.
    int begin(std::string_view proxyURL, std::string_view noProxyPattern);
    int finishExchange(std::string_view proxyURL, std::string_view noProxyPattern);
    int readResponse(std::string_view proxyURL, std::string_view noProxyPattern);
    int failConnect(int rc, std::string_view proxyURL);
    int failTls(const TlsHandshakeResult& tls);
    void sendRequest();
    void note(const char* format, std::string_view value);
    void note(const char* text);
    void note(const std::string& text);
    void emitDeferred();
    LineResult readLine(std::string& line);
    // The same line, in place when it is all in the buffer, else read into
    // storage; line stands until the next read.
    LineResult readLine(std::string_view& line, std::string& storage);
    void sendLine(std::string_view line);
    // 0, so that a failing retrieve can return it; false in a bool context.
    int fail(std::string text, bool permanent);
    // The empty line that ends a request, then the flush.
    void endRequest();
    struct StatusLine {
        int status = 0;  // 0 when there is no status line
        std::string code;
        std::string reason;
    };
    // Status line and headers into the header table; false after a failure,
    // the error set.
    bool readResponseHead(StatusLine& head);
    // CONNECT through the proxy for an https URL; false when the proxy did not
    // open the tunnel (its status and reason in the error).
    bool openTunnel();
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
    bool ahead = false;     // started by startAhead, not yet taken
    bool crowded = false;
    bool slowConnect = false;
    std::string poolKey;
    int crowdedOthers = 0;
    int transferLength = -1;
    netwait::Clock::time_point answeredAt{};
    bool readsBody = true;
    int aheadResult = -1;
    bool deferTrace = false;
    std::string ifNoneMatch;      // see setValidators
    std::string ifModifiedSince;
    bool notModified = false;
    std::vector<std::pair<const char*, std::optional<std::string>>> deferred;
};
