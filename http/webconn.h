// Retrieval of one URL: a connection is made for a URL, retrieves it once and
// then answers questions about the result. Connections travel in a SharedRef
// (URL::createConnection) and live while one document is handled.
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <string_view>

#include "net/netwait.h"
#include "net/tlssockbuf.h"
#include "http/retrypolicy.h"
#include "url/sharedref.h"
#include "url/url.h"

class ConnectionPool;
class ExchangeSplit;

// How long one retrieval may take, in seconds; 0 or less means no limit.
// "Web Scanner" settings of smart.ini (see readRetrievalLimits in webscan).
struct RetrievalLimits {
    int connectTimeout = 30;
    int lookupTimeout = 30;
    int documentTimeout = 300;  // headers and body together, redirects included
    // Kept-alive connections, the crawl's limits on requests (its gate), and
    // retrievals split to run on other threads (http/httpexchange.h); null:
    // each retrieval opens a connection of its own, counted by no one.
    ConnectionPool* pool = nullptr;
    // The crawl's certificate checks; none: the process's.
    std::optional<TlsPolicy> tls;
};

class WebConnection {
  public:
    // Keeps its own copy of url; retrieval may change the copy (ref cleared,
    // redirect target, a directory's trailing "/").
    explicit WebConnection(const URL& url) : url(url) {}
    virtual ~WebConnection() = default;

    WebConnection(const WebConnection&) = delete;
    WebConnection& operator=(const WebConnection&) = delete;

    // Fetches the URL once: 1 success, 0 failure, 2 (file only) a directory
    // without an index document, which callers treat as a failure. Either
    // text may be empty.
    virtual int retrieve(std::string_view proxyURL, std::string_view noProxyPattern) = 0;
    virtual bool isCaseMismatch() { return false; }
    virtual bool isCaseVariant() { return false; }
    // Message of the last failure.
    virtual std::string getError() = 0;
    // How often the URL was replaced during retrieval.
    virtual int getRedirectCount() = 0;
    // The current URL.
    virtual URL& getURL() { return url; }
    virtual bool isRetryable() = 0;
    // The whole body as one text, read as readAll(stream, length) below.
    virtual std::string readAll() = 0;
    // Body length in bytes, -1 when not known.
    virtual int getContentLength() = 0;
    virtual std::string getContentType() = 0;
    // Seconds since 1970-01-01 00:00 UTC; 0 when there is none.
    virtual int32_t getLastModified() = 0;
    // Empty when absent.
    virtual std::string getHeader(std::string_view name) = 0;
    // The body as a byte stream. The stream belongs to the connection and stays
    // valid until the next getStream or the connection's end; with nothing to
    // read it is a stream that delivers nothing.
    virtual std::istream& getStream() = 0;
    virtual void addRequestHeader(std::string_view name, std::string_view value) = 0;
    virtual std::string getNetError() { return {}; }
    virtual bool hasNetError() { return false; }
    // The numeric status of the last response, and of the first one when
    // redirects were followed; 0 without a response (a file, a network error).
    virtual int getStatus() { return 0; }
    virtual int getFirstStatus() { return 0; }
    // 1 for a network connection, 0 otherwise.
    virtual int isNetwork() = 0;
    // Set before retrieve; connections that never wait ignore them.
    virtual void setLimits(const RetrievalLimits& limits) {}
    // Why the body could not be read whole ("Timed out after 300 s"); empty
    // when nothing went wrong while reading it.
    virtual std::string getReadError() { return {}; }

    // How the request is made, set before retrieve; connections that make
    // no request (a file) ignore them. The request line's version ("1.0"
    // unless changed), its method ("GET"; a link check asks with "HEAD"),
    // whether the caller reads the body (false: no coding is offered and a
    // compressed body is left as it came), and the seconds a read waits for
    // data after connecting.
    virtual void setVersion(std::string_view version) {}
    virtual void setMethod(std::string_view name) {}
    virtual void setReadsBody(bool reads) {}
    virtual void setReceiveTimeout(int seconds) {}
    // What the last retrieval's failure is, as far as asking again goes;
    // None when asking again would not help (or nothing failed).
    virtual retry::Failure retryFailure() const { return retry::Failure::None; }
    // When the last answer came in (it may have waited ahead of the caller).
    virtual netwait::Clock::time_point getAnsweredAt() const { return netwait::Clock::now(); }
    // The bytes of a compressed body as they came, before decoding; -1 when
    // the body was not decoded.
    virtual int getTransferLength() const { return -1; }
    // The retrieval in two halves (http/httpexchange.h); null for a
    // connection that retrieves in one go.
    virtual ExchangeSplit* exchangeSplit() { return nullptr; }
    // A conditional request (the validators of a stored answer): a
    // connection that cannot ask so ignores them and never answers "not
    // modified".
    virtual void setValidators(std::string_view etag, std::string_view lastModified) {}
    // The last answer said the document is the one the validators came from.
    virtual bool isNotModified() const { return false; }

  protected:
    URL url;
};

// Largest block readAll asks for at a time.
inline constexpr int READALL_BLOCK = 255;

// Reads a body in blocks of up to 255 bytes: with contentLength -1 (or any
// negative value) until a read delivers nothing or the stream ends, otherwise
// until contentLength bytes have arrived or the stream ends. Each block is
// appended up to its first zero byte; the rest of that block is dropped.
std::string readAll(std::istream& stream, int contentLength);
