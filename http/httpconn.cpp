#include "http/httpconn.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#include "net/inetaddr.h"
#include "support/dt.h"
#include "support/message.h"
#include "support/regexp.h"
#include "support/text.h"
#include "http/contentcoding.h"
#include "url/hostcache.h"
#include "http/httplines.h"
#include "http/origin.h"

namespace {

const char* const traceLibrary = "weblib";
const char* const traceModule = "httpconn";

const char* const kMalformedStatus = "Malformed status line: $";
const char* const kTooManyInterim = "Too many interim responses";

// The status line as a message shows it: short, and no control byte of the
// server's reaches a terminal.
std::string shownLine(std::string_view line) {
    constexpr size_t kShown = 64;
    std::string shown;
    for (char c : line.substr(0, kShown))
        shown += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
    if (line.size() > kShown) shown += "...";
    return shown;
}

// The deadline seconds from now; none for a limit of 0 or less.
netwait::Clock::time_point limitFromNow(int seconds) {
    return seconds > 0 ? netwait::after(seconds) : netwait::never;
}

}  // namespace

HttpConnection::HttpConnection(const URL& url) : WebConnection(url) {}

// While the retrieval runs ahead of the crawl its trace lines wait, so that
// they appear where the crawl takes the document.
void HttpConnection::note(const char* format, std::string_view value) {
    if (!isTraceEnabled(traceLibrary, traceModule, "l")) return;
    if (deferTrace)
        deferred.emplace_back(format, std::string(value));
    else
        emitTraceMessage(traceLibrary, traceModule, format, value);
}

void HttpConnection::note(const char* text) {
    if (!isTraceEnabled(traceLibrary, traceModule, "l")) return;
    if (deferTrace)
        deferred.emplace_back(text, std::nullopt);
    else
        emitTraceMessage(traceLibrary, traceModule, text);
}

void HttpConnection::note(const std::string& text) {
    note("$", text);
}

void HttpConnection::emitDeferred() {
    for (const auto& [format, value] : deferred) {
        if (value)
            emitTraceMessage(traceLibrary, traceModule, format, *value);
        else
            emitTraceMessage(traceLibrary, traceModule, format);
    }
    deferred.clear();
}

HttpConnection::~HttpConnection() = default;

int HttpConnection::fail(std::string text, bool permanent) {
    error = std::move(text);
    permanentFailure = permanent;
    note(error);
    return 0;
}

retry::Failure HttpConnection::retryFailure() const {
    if (status > 0) return retry::failureOfStatus(status);
    if (error.empty()) return retry::Failure::None;
    if (error == timedOutText()) return retry::Failure::TimedOut;
    return headFailure;
}

std::string HttpConnection::timedOutText() const {
    return (Message("Timed out after $ s") << limits.documentTimeout).text();
}

// A look-up that found nothing is final; one that ran out of time may work
// later, unless it was the document's own deadline that came.
int HttpConnection::failLookup(const InetAddress& address, const char* notFound,
                               std::string_view host) {
    switch (address.lookupStatus()) {
        case LookupStatus::TimedOut:
            if (netwait::Clock::now() >= deadline) return fail(timedOutText(), true);
            return fail(
                (Message("Timed out after $ s looking up $") << limits.lookupTimeout << host)
                    .text(),
                false);
        case LookupStatus::Stopped:
            return fail("Interrupted", false);
        default:
            return fail((Message(notFound) << host).text(), true);
    }
}

std::string HttpConnection::getReadError() {
    if (stream && stream->rdbuf()->deadlinePassed()) return timedOutText();
    return bodyError;
}

bool HttpConnection::hostMatchesNoProxy(std::string_view noProxyPattern) {
    RegexpPattern pattern(noProxyPattern);
    if (!pattern.isValid()) return false;
    const std::string host = url.getHost();
    return pattern.matches(host) || pattern.matches(host + ":" + std::to_string(url.getPort()));
}

std::string HttpConnection::encodeTarget(std::string_view target) {
    constexpr const char* hex = kHexUpper;
    std::string out;
    out.reserve(target.size());
    for (char ch : target) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c == 0x7f) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xf];
        } else {
            out += ch;
        }
    }
    return out;
}

// Lines are collected and go out as one write at the end of the request.
void HttpConnection::sendLine(std::string_view line) {
    note("HTTP sending '$'", line);
    request.append(line);
    request.append("\r\n");
}

// Reads up to and including the newline or the end of the stream, then drops
// one newline and one carriage return before it. A line that cannot fit the
// limit is not read further.
HttpConnection::LineResult HttpConnection::readLine(std::string& line) {
    line.clear();
    // The limit plus CR LF: anything longer without a newline is too long.
    const size_t hardLimit = static_cast<size_t>(maxHeaderLine) + 2;
    sockbuf* buf = stream->rdbuf();
    for (;;) {
        if (line.size() >= hardLimit) return LineResult::TooLong;
        // The bytes already received are scanned at once; only an empty
        // buffer goes back to the socket, one byte at a time as before.
        if (const std::string_view ready = buf->available(); !ready.empty()) {
            const size_t n = std::min(ready.size(), hardLimit - line.size());
            const void* newline = std::memchr(ready.data(), '\n', n);
            const size_t take =
                newline ? static_cast<size_t>(static_cast<const char*>(newline) - ready.data()) + 1
                        : n;
            line.append(ready.data(), take);
            buf->consume(take);
            if (newline) break;
            continue;
        }
        const int c = buf->sbumpc();
        if (c == std::char_traits<char>::eof()) {
            stream->setstate(std::ios::eofbit | std::ios::failbit);
            break;
        }
        line += static_cast<char>(c);
        if (c == '\n') break;
    }
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line.size() > static_cast<size_t>(maxHeaderLine) ? LineResult::TooLong : LineResult::Ok;
}

HttpConnection::LineResult HttpConnection::readLine(std::string_view& line, std::string& storage) {
    // A line whole among the bytes received is read in place (a replayed
    // answer's are all there), exactly as it would be copied.
    sockbuf* buf = stream->rdbuf();
    const std::string_view ready = buf->available();
    const size_t hardLimit = static_cast<size_t>(maxHeaderLine) + 2;
    const void* newline =
        ready.empty() ? nullptr : std::memchr(ready.data(), '\n', std::min(ready.size(), hardLimit));
    if (newline) {
        line = ready.substr(0, static_cast<size_t>(static_cast<const char*>(newline) - ready.data()));
        buf->consume(line.size() + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        return line.size() > static_cast<size_t>(maxHeaderLine) ? LineResult::TooLong
                                                                 : LineResult::Ok;
    }
    const LineResult result = readLine(storage);
    line = storage;
    return result;
}

void HttpConnection::endRequest() {
    note("HTTP sending header-end");
    request.append("\r\n");
}

void HttpConnection::sendRequest() {
    const int size = static_cast<int>(request.size());
    // A short write fails the stream, so the response head reports it.
    if (stream->rdbuf()->write(request.data(), size) < size) stream->setstate(std::ios::badbit);
    request.clear();
}

bool HttpConnection::readResponseHead(StatusLine& head) {
    std::string storage;
    std::string_view line;
    // Counted over the interim answers too, which share the head's bounds.
    int headerLines = 0;
    for (int interim = 0;; ++interim) {
        head = StatusLine{};
        if (readLine(line, storage) == LineResult::TooLong)
            return fail("Response header line too long", true);
        error = "No status line found";
        const httplines::StatusLine read = httplines::parseStatusLine(line);
        if (read.shape == httplines::StatusLine::Malformed) {
            // Nothing says where such an answer ends: it is not read on.
            note("HTTP receiving '$'", line);
            return fail((Message(kMalformedStatus) << shownLine(line)).text(), true);
        }
        if (read.shape == httplines::StatusLine::Good) {
            head.status = read.status;
            head.code = std::string(read.code);
            head.reason = std::string(read.reason);
            error = head.reason.empty() ? head.code : head.code + ": " + head.reason;
        }
        while (stream->good() && !line.empty()) {
            note("HTTP receiving '$'", line);
            if (auto header = httplines::readHeader(line))
                headers[std::string(header->first)] = header->second;
            if (readLine(line, storage) == LineResult::TooLong)
                return fail("Response header line too long", true);
            if (!line.empty() && ++headerLines > maxHeaderLines)
                return fail("Too many response headers", true);
        }

        if (stream->fail()) {
            // Waiting longer would not help: the whole document had its time.
            if (stream->rdbuf()->deadlinePassed()) return fail(timedOutText(), true);
            const int number = stream->rdbuf()->getErrorNumber();
            headFailure = number == ETIMEDOUT || number == EAGAIN || number == EWOULDBLOCK
                              ? retry::Failure::TimedOut
                              : retry::Failure::Reset;
            if (number == 0) return fail("Premature EOF", false);
            return fail((Message("Premature EOF: $") << number).text(), false);
        }
        if (!httplines::isInterim(head.status)) return true;
        // An interim answer: the final one follows, with headers of its own.
        if (interim == httplines::kMaxInterimAnswers) return fail(kTooManyInterim, true);
        headers.clear();
        ++headerLines;
    }
}

bool HttpConnection::openTunnel() {
    const std::string authority = url.getHost() + ":" + std::to_string(url.getPort());
    sendLine("CONNECT " + authority + " HTTP/1.0");
    sendLine("Host: " + authority);
    sendLine(std::string("User-Agent: ") + defaultUserAgent);
    endRequest();
    sendRequest();
    StatusLine head;
    if (!readResponseHead(head)) return false;
    headers.clear();
    if (head.status == 200) return true;
    // Only the proxy's answer: a 400 may pass, like any other request's.
    return fail((Message("Proxy CONNECT failed: $") << error).text(), head.status != 400);
}

int HttpConnection::retrieve(std::string_view proxyURL, std::string_view noProxyPattern) {
    if (ahead) {
        ahead = false;
        emitDeferred();
        if (aheadResult >= 0) return aheadResult;
        return finishExchange(proxyURL, noProxyPattern);
    }
    const int early = begin(proxyURL, noProxyPattern);
    if (early >= 0) return early;
    if (exchange) {
        runExchange(*exchange);
        return finishExchange(proxyURL, noProxyPattern);
    }
    const int result = readResponse(proxyURL, noProxyPattern);
    answeredAt = netwait::Clock::now();
    return result;
}

HttpExchange* HttpConnection::startAhead(std::string_view proxyURL,
                                         std::string_view noProxyPattern) {
    if (!limits.pool || ahead) return nullptr;
    // A tunnel through a proxy is opened by the crawl itself, as without a pool.
    if (equalsIgnoreCase(url.getProtocol(), "https") && !proxyURL.empty() &&
        !hostMatchesNoProxy(noProxyPattern) && URL(proxyURL).isValid())
        return nullptr;
    deferTrace = true;
    aheadResult = begin(proxyURL, noProxyPattern);
    deferTrace = false;
    ahead = true;
    return aheadResult >= 0 ? nullptr : exchange.get();
}

int HttpConnection::failConnect(int rc, std::string_view proxyURL) {
    // A connect cut short by the document's deadline says so.
    if (rc == ETIMEDOUT && stream->rdbuf()->deadlinePassed()) return fail(timedOutText(), true);
    if (useGateway)
        return fail((Message("Could not connect to gateway $:$: $")
                     << gateway.getHost() << gateway.getPort() << errnoText(rc))
                        .text(),
                    false);
    if (badProxy)
        return fail(
            (Message("Proxy URL $ is bad and could not connect directly") << proxyURL).text(),
            true);
    // The system's words first, its number after, for people and for scripts.
    return fail((Message("Could not connect: $") << errnoText(rc)).text(), false);
}

int HttpConnection::failTls(const TlsHandshakeResult& tls) {
    if (stream->rdbuf()->deadlinePassed()) return fail(timedOutText(), true);
    return fail(tls.error, tls.permanent);
}

int HttpConnection::begin(std::string_view proxyURL, std::string_view noProxyPattern) {
    permanentFailure = true;
    headFailure = retry::Failure::None;
    crowded = false;
    slowConnect = false;
    if (!url.isValid()) return fail("Invalid URL", true);
    if (!URL::isWebProtocol(url.getProtocol())) return fail("URL is not http!", true);
    const bool secure = equalsIgnoreCase(url.getProtocol(), "https");
    url.setRef("");

    // Proxy decision.
    useGateway = false;
    badProxy = false;
    gateway = URL();
    if (proxyURL.empty() || hostMatchesNoProxy(noProxyPattern)) {
        note("Retrieving URL '$'", url.getStringNoRef());
    } else {
        gateway = URL(proxyURL);
        if (gateway.isValid()) {
            useGateway = true;
            note("Retrieving URL '$' (proxy)", url.getStringNoRef());
        } else {
            note("Proxy URL '$' is invalid; attempting to skip gateway", proxyURL);
            badProxy = true;
        }
    }
    // Through a pool the socket work is an exchange of its own; a tunnel is
    // opened here, on the stream itself.
    const bool viaExchange = limits.pool && !(secure && useGateway);

    permanentFailure = false;
    if (!deadlineSet) {
        deadline = limitFromNow(limits.documentTimeout);
        deadlineSet = true;
    }
    const int connectTimeout = limits.connectTimeout > 0 ? limits.connectTimeout : -1;
    if (!viaExchange) {
        stream = makeSharedRef<InetSockStream>(SOCK_STREAM, 0);
        replayed = false;
        stream->rdbuf()->setDeadline(deadline);
        stream->rdbuf()->setConnectTimeout(connectTimeout);
    }
    const auto lookupDeadline = netwait::earlier(limitFromNow(limits.lookupTimeout), deadline);

    const std::string& peerHost = useGateway ? gateway.getHost() : url.getHost();
    const int peerPort = useGateway ? gateway.getPort() : url.getPort();
    InetAddress address(peerHost, peerPort, lookupDeadline);
    if (address.isUnresolved())
        return useGateway ? failLookup(address, "Gateway hostname $ does not exist", peerHost)
                          : failLookup(address, "Could not find HTTP host $", peerHost);
    // A short host the crawl connects to gets its canonical name cached for
    // later parses (through a proxy the crawl resolves no name of the site).
    if (!useGateway) learnHostName(peerHost);
    // TLS names the server as a socket does: an IPv6 literal without brackets.
    const std::string tlsHost(InetAddress::withoutBrackets(url.getHost()));
    if (!viaExchange) {
        if (int rc = stream->connect(address)) return failConnect(rc, proxyURL);
        stream->rdbuf()->setReceiveTimeout(receiveTimeout);
        // https: through a proxy a tunnel first, then TLS on the same socket.
        if (secure) {
            if (useGateway && !openTunnel()) return 0;
            const TlsHandshakeResult tls =
                stream->startTls(tlsHost, limits.tls ? &*limits.tls : nullptr);
            if (!tls.ok) return failTls(tls);
        }
    }

    // The request.
    std::string target;
    if (useGateway && !secure) {
        target = url.getStringNoRef();  // a ref is never sent
    } else {
        target = url.getPath();
        if (!url.getQuery().empty()) target += "?" + url.getQuery();
    }
    request.clear();
    sendLine(method + " " + encodeTarget(target) + " HTTP/" + version);
    auto given = [this](std::string_view name) {
        for (const auto& header : requestHeaders)
            if (header.first == name) return true;
        return false;
    };
    for (const auto& [name, value] : requestHeaders) sendLine(name + ": " + value);
    if (redirects == 0) {
        if (!ifNoneMatch.empty() && !given("If-None-Match"))
            sendLine("If-None-Match: " + ifNoneMatch);
        if (!ifModifiedSince.empty() && !given("If-Modified-Since"))
            sendLine("If-Modified-Since: " + ifModifiedSince);
    }
    if (!given("Host")) {
        std::string host = "Host: " + url.getHost();
        if (url.getPort() != URL::defaultPort(url.getProtocol()))
            host += ":" + std::to_string(url.getPort());
        sendLine(host);
    }
    if (!given("User-Agent")) sendLine(std::string("User-Agent: ") + defaultUserAgent);
    if (!given("Accept")) sendLine("Accept: */*");
    if (!given("Accept-Language")) sendLine("Accept-Language: en");
    if (decodesBody() && !given("Accept-Encoding"))
        sendLine(std::string("Accept-Encoding: ") + contentcoding::kAcceptEncoding);
    endRequest();
    if (!viaExchange) {
        sendRequest();
        return -1;
    }

    exchange = std::make_unique<HttpExchange>();
    HttpExchange& x = *exchange;
    x.poolKey = Origin(secure ? "https" : "http", peerHost, peerPort).key();
    x.keepAlive = limits.pool->keepsAlive() && version == "1.1";
    if (x.keepAlive) x.idle = limits.pool->take(x.poolKey);
    x.load = limits.pool->load(x.poolKey);
    x.gate = limits.pool->gate;
    x.idleOthers = static_cast<int>(limits.pool->idleCount(x.poolKey));
    x.address = address;
    x.secure = secure;
    x.tlsHost = tlsHost;
    x.tlsPolicy = limits.tls;
    x.request = std::move(request);
    request.clear();
    x.connectTimeout = connectTimeout;
    x.receiveTimeout = receiveTimeout;
    x.deadline = deadline;
    x.wantedTypes = limits.pool->wantedTypes;
    x.headRequest = method == "HEAD";
    return -1;
}

void HttpConnection::releaseConnection() {
    if (!exchange || !exchange->reusable || !exchange->live) return;
    limits.pool->give(exchange->poolKey, std::move(exchange->live));
}

int HttpConnection::finishExchange(std::string_view proxyURL, std::string_view noProxyPattern) {
    // A failed connect or handshake is never reusable, so this gives nothing
    // back then.
    releaseConnection();
    std::unique_ptr<HttpExchange> done = std::move(exchange);
    HttpExchange& x = *done;
    crowded = x.crowded;
    slowConnect = x.slowConnect;
    poolKey = x.poolKey;
    crowdedOthers = x.openOthers;
    answeredAt = x.answeredAt.value_or(netwait::Clock::now());
    if (x.connectError != 0 || x.tlsFailed) {
        stream = SharedRef<InetSockStream>(x.live.release(), true);
        replayed = false;
        if (x.connectError != 0) return failConnect(x.connectError, proxyURL);
        return failTls(x.tls);
    }
    x.live.reset();
    stream = makeSharedRef<InetSockStream>(
        std::make_unique<ReplaySockbuf>(std::move(x.bytes), x.endNumber, x.endText, x.endDeadline));
    replayed = true;
    bodyError = x.bodyError;
    if (x.writeFailed) stream->setstate(std::ios::badbit);
    return readResponse(proxyURL, noProxyPattern);
}

int HttpConnection::readResponse(std::string_view proxyURL, std::string_view noProxyPattern) {
    StatusLine head;
    status = 0;
    notModified = false;
    if (!readResponseHead(head)) return 0;
    status = head.status;
    if (redirects == 0) firstStatus = status;
    const std::string& code = head.code;
    const std::string& reason = head.reason;

    permanentFailure = true;
    switch (head.status) {
        case 200:
            return decodeContent();
        case 301:
        case 302:
        case 303:
        case 307:
        case 308: {
            // A redirect that says nowhere to go is the answer, as a browser
            // shows it: its status and its body.
            const std::string location = getHeader("Location");
            if (location.empty()) return decodeContent();
            // Every kind of redirect asks again the same way (GET, or a link
            // check's HEAD).
            if (++redirects > maxRedirects)
                return fail("Too many redirects: " + (reason.empty() ? code : code + " " + reason),
                            true);
            // An absolute address stands on its own; anything else ("/new.html",
            // "/dir/") is resolved against the URL that was requested.
            URL target(location);
            if (!target.isValid() || target.getProtocol().empty()) target = URL(url, location);
            if (!target.isValid())
                return fail((Message("Redirected to invalid URL: $") << location).text(), true);
            url = target;
            headers.clear();
            return retrieve(proxyURL, noProxyPattern);
        }
        case 304:
            // Not modified is an answer only to the conditional request.
            if (redirects == 0 && (!ifNoneMatch.empty() || !ifModifiedSince.empty())) {
                notModified = true;
                return 1;
            }
            return 0;
        case 400:
            permanentFailure = false;
            return 0;
        default:
            return 0;
    }
}

int HttpConnection::decodeContent() {
    transferLength = -1;
    const std::string value = getHeader("Content-encoding");
    if (value.empty() || !decodesBody()) return 1;
    // A body the exchange did not keep is read by nobody.
    if (replayed && limits.pool && !limits.pool->wantedTypes.empty() &&
        std::find(limits.pool->wantedTypes.begin(), limits.pool->wantedTypes.end(),
                  getContentType()) == limits.pool->wantedTypes.end())
        return 1;
    std::string unknown;
    const auto codings = contentcoding::parseCodings(value, unknown);
    if (!codings) return fail((Message("Unsupported content coding: $") << unknown).text(), true);
    if (codings->empty()) return 1;
    const int stated = getContentLength();
    if (stated > maxBodyBytes)
        return fail((Message("Compressed body larger than $ bytes") << maxBodyBytes).text(), true);
    // The compressed bytes as they are: readAll's text ends at a zero byte.
    std::string raw;
    {
        const std::size_t want =
            stated >= 0 ? static_cast<std::size_t>(stated) : static_cast<std::size_t>(maxBodyBytes);
        char block[16 * 1024];
        while (raw.size() < want && stream->good()) {
            stream->read(block,
                         static_cast<std::streamsize>(std::min(sizeof block, want - raw.size())));
            if (stream->gcount() <= 0) break;
            raw.append(block, static_cast<std::size_t>(stream->gcount()));
        }
    }
    // A body cut short by the deadline or its framing is reported as such by
    // getReadError, as for any body.
    if (!getReadError().empty()) return 1;
    if (stated < 0 && raw.size() >= static_cast<std::size_t>(maxBodyBytes) &&
        stream->peek() != std::char_traits<char>::eof())
        return fail((Message("Compressed body larger than $ bytes") << maxBodyBytes).text(), true);
    contentcoding::Decoded decoded =
        contentcoding::decode(raw, *codings, static_cast<std::size_t>(maxBodyBytes));
    if (!decoded.ok) return fail(decoded.error, true);
    // From here on the answer is the document: its length the decoded one,
    // read from memory.
    transferLength = static_cast<int>(raw.size());
    headers.erase("Content-encoding");
    headers.erase("Transfer-encoding");
    headers["Content-length"] = std::to_string(decoded.body.size());
    stream = makeSharedRef<InetSockStream>(
        std::make_unique<ReplaySockbuf>(std::move(decoded.body), 0, std::string(), false));
    replayed = true;
    return 1;
}

std::string HttpConnection::readAll() {
    if (!stream || (!replayed && stream->rdbuf()->getHandle() < 0)) return {};
    // A length the server states is believed only up to the cap, and an
    // unstated one never reads past it.
    int length = getContentLength();
    if (length < 0 || length > maxBodyBytes) length = maxBodyBytes;
    return ::readAll(*stream, length);
}

int HttpConnection::getContentLength() {
    auto it = headers.find("Content-length");
    if (it == headers.end() || it->second.empty()) return -1;
    // A transfer coding frames the body; a length beside it is not its length.
    if (headers.contains("Transfer-encoding")) return -1;
    return parseContentLength(it->second);
}

std::string HttpConnection::getContentType() {
    const std::string type = getHeader("Content-type");
    return type.substr(0, type.find(';'));
}

int32_t HttpConnection::getLastModified() {
    auto it = headers.find("Last-modified");
    if (it == headers.end()) return 0;
    const time_t value = parseDate(it->second);
    // Dates beyond the 32-bit range are held at its end rather than wrapped.
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

std::string HttpConnection::getHeader(std::string_view name) {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

std::istream& HttpConnection::getStream() {
    if (stream) return *stream;
    if (!emptyStream) emptyStream = std::make_unique<std::istream>(nullptr);
    return *emptyStream;
}

void HttpConnection::addRequestHeader(std::string_view name, std::string_view value) {
    // A line break would end the header and start one the caller never wrote;
    // every entry point checks its values, this is the last line of defence.
    constexpr std::string_view kBreaks("\r\n\0", 3);
    if (name.empty() || name.find_first_of(kBreaks) != std::string_view::npos ||
        name.find(':') != std::string_view::npos ||
        value.find_first_of(kBreaks) != std::string_view::npos)
        return;
    requestHeaders.emplace_back(std::string(name), std::string(value));
}

std::string HttpConnection::getNetError() {
    if (!stream) return {};
    return stream->rdbuf()->getErrorText();
}

bool HttpConnection::hasNetError() {
    const std::string text = getNetError();
    return !text.empty() && text != "$";
}

void HttpConnection::setVersion(std::string_view newVersion) {
    version = std::string(newVersion);
}

void HttpConnection::setValidators(std::string_view etag, std::string_view lastModified) {
    constexpr std::string_view kBreaks("\r\n\0", 3);
    auto sendable = [&](std::string_view value) {
        return value.find_first_of(kBreaks) == std::string_view::npos ? std::string(value)
                                                                       : std::string();
    };
    ifNoneMatch = sendable(etag);
    ifModifiedSince = sendable(lastModified);
}
