#include "http/httpconn.h"


#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>

#include "net/inetaddr.h"
#include "support/dt.h"
#include "support/message.h"
#include "support/regexp.h"
#include "support/text.h"
#include "http/contentcoding.h"
#include "url/hostcache.h"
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

// While a split retrieval's exchange runs elsewhere its trace lines wait, so
// that they appear where the caller finishes it; the lines of a request that
// goes out only once the connection is open wait for that (see holding).
void HttpConnection::note(const char* format, std::string_view value) {
    if (!isTraceEnabled(traceLibrary, traceModule, "l")) return;
    if (holding)
        holding->emplace_back(format, std::string(value));
    else if (deferTrace)
        deferred.emplace_back(format, std::string(value));
    else
        emitTraceMessage(traceLibrary, traceModule, format, value);
}

void HttpConnection::note(const char* text) {
    if (!isTraceEnabled(traceLibrary, traceModule, "l")) return;
    if (holding)
        holding->emplace_back(text, std::nullopt);
    else if (deferTrace)
        deferred.emplace_back(text, std::nullopt);
    else
        emitTraceMessage(traceLibrary, traceModule, text);
}

void HttpConnection::note(const std::string& text) {
    note("$", text);
}

void HttpConnection::emit(Notes& notes) {
    for (const auto& [format, value] : notes) {
        if (value)
            emitTraceMessage(traceLibrary, traceModule, format, *value);
        else
            emitTraceMessage(traceLibrary, traceModule, format);
    }
    notes.clear();
}

void HttpConnection::emitDeferred() {
    emit(deferred);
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

void HttpConnection::endRequest() {
    note("HTTP sending header-end");
    request.append("\r\n");
}

bool HttpConnection::takeHead(const AnswerHead& head, std::string_view bytes,
                              const HttpExchange& ended) {
    if (isTraceEnabled(traceLibrary, traceModule, "l"))
        for (const AnswerHead::Line& line : head.lines)
            note("HTTP receiving '$'", AnswerHead::line(bytes, line));
    for (std::size_t i = head.lastAnswer; i < head.lines.size(); ++i) {
        const AnswerHead::Line& line = head.lines[i];
        if (line.nameSize > 0)
            headers[std::string(AnswerHead::name(bytes, line))] = AnswerHead::value(bytes, line);
    }
    switch (head.end) {
        case HeadEnd::Complete:
            error = head.status == 0 ? std::string("No status line found")
                    : head.reason.empty() ? head.code
                                          : head.code + ": " + head.reason;
            return true;
        case HeadEnd::LineTooLong:
            return fail("Response header line too long", true);
        case HeadEnd::TooManyLines:
            return fail("Too many response headers", true);
        case HeadEnd::MalformedStatus:
            // Nothing says where such an answer ends: it was not read on.
            return fail((Message(kMalformedStatus)
                         << shownLine(AnswerHead::line(bytes, head.lines.back())))
                            .text(),
                        true);
        case HeadEnd::TooManyInterim:
            return fail(kTooManyInterim, true);
        case HeadEnd::Incomplete:
            break;
    }
    // Waiting longer would not help: the whole document had its time.
    if (ended.endDeadline) return fail(timedOutText(), true);
    const int number = ended.endNumber;
    headFailure = number == ETIMEDOUT || number == EAGAIN || number == EWOULDBLOCK
                      ? retry::Failure::TimedOut
                      : retry::Failure::Reset;
    if (number == 0) return fail("Premature EOF", false);
    return fail((Message("Premature EOF: $") << number).text(), false);
}

int HttpConnection::retrieve(std::string_view proxyURL, std::string_view noProxyPattern) {
    if (split) {
        split = false;
        emitDeferred();
        if (splitResult >= 0) return splitResult;
        return finishExchange(proxyURL, noProxyPattern);
    }
    const int early = begin(proxyURL, noProxyPattern);
    if (early >= 0) return early;
    runExchange(*exchange);
    return finishExchange(proxyURL, noProxyPattern);
}

HttpExchange* HttpConnection::startExchange(std::string_view proxyURL,
                                            std::string_view noProxyPattern) {
    if (!limits.pool || split) return nullptr;
    deferTrace = true;
    splitResult = begin(proxyURL, noProxyPattern);
    deferTrace = false;
    split = true;
    return splitResult >= 0 ? nullptr : exchange.get();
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
    lastCrowding.crowded = false;
    lastCrowding.slowConnect = false;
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
    // https through a proxy: a tunnel to the origin first, then TLS in it.
    const bool tunnel = secure && useGateway;

    permanentFailure = false;
    if (!deadlineSet) {
        deadline = limitFromNow(limits.documentTimeout);
        deadlineSet = true;
    }
    const int connectTimeout = limits.connectTimeout > 0 ? limits.connectTimeout : -1;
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

    // Through a pool the request's lines are traced as it is made, before
    // the exchange; otherwise, and inside a tunnel, as it goes out.
    const bool hold = !limits.pool || tunnel;
    tunnelNotes.clear();
    requestNotes.clear();
    std::string connect;
    if (tunnel) {
        const std::string authority = url.getHost() + ":" + std::to_string(url.getPort());
        holding = &tunnelNotes;
        sendLine("CONNECT " + authority + " HTTP/1.0");
        sendLine("Host: " + authority);
        sendLine(std::string("User-Agent: ") + defaultUserAgent);
        endRequest();
        connect = std::move(request);
        request.clear();
    }

    // The request.
    holding = hold ? &requestNotes : nullptr;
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
    holding = nullptr;

    exchange = std::make_unique<HttpExchange>();
    HttpExchange& x = *exchange;
    // A tunnel is the origin's connection, counted and limited as the
    // origin's; a plain request through a proxy is the proxy's.
    x.poolKey = tunnel ? Origin("https", url.getHost(), url.getPort()).key()
                       : Origin(secure ? "https" : "http", peerHost, peerPort).key();
    ConnectionPool* pool = limits.pool;
    x.keepAlive = pool && pool->keepsAlive() && version == "1.1";
    if (x.keepAlive && !tunnel) x.idle = pool->take(x.poolKey);
    if (pool) {
        x.load = pool->load(x.poolKey);
        x.gate = pool->gate;
        x.idleOthers = static_cast<int>(pool->idleCount(x.poolKey));
        x.wantedTypes = pool->wantedTypes;
    }
    x.address = address;
    x.secure = secure;
    x.tlsHost = tlsHost;
    x.tlsPolicy = limits.tls;
    x.tunnel = std::move(connect);
    x.request = std::move(request);
    request.clear();
    x.connectTimeout = connectTimeout;
    x.receiveTimeout = receiveTimeout;
    x.deadline = deadline;
    x.headRequest = method == "HEAD";
    return -1;
}

void HttpConnection::releaseConnection() {
    if (!exchange || !exchange->reusable || !exchange->live || !limits.pool) return;
    limits.pool->give(exchange->poolKey, std::move(exchange->live));
}

int HttpConnection::finishExchange(std::string_view proxyURL, std::string_view noProxyPattern) {
    // A failed connect or handshake is never reusable, so this gives nothing
    // back then.
    releaseConnection();
    std::unique_ptr<HttpExchange> done = std::move(exchange);
    HttpExchange& x = *done;
    lastCrowding.crowded = x.crowded;
    lastCrowding.slowConnect = x.slowConnect;
    lastCrowding.poolKey = x.poolKey;
    lastCrowding.others = x.openOthers;
    answeredAt = x.answeredAt.value_or(netwait::Clock::now());
    // The connection's own stream while it failed to open.
    auto failedOpening = [&] {
        stream = SharedRef<InetSockStream>(x.live.release(), true);
        replayed = false;
    };
    if (x.connectError != 0) {
        failedOpening();
        return failConnect(x.connectError, proxyURL);
    }
    // A tunnel is never kept: each exchange through one opened it.
    if (!x.tunnel.empty()) {
        emit(tunnelNotes);
        const bool read = takeHead(x.tunnelHead, x.tunnelBytes, x);
        if (!read || x.tunnelHead.status != 200) {
            failedOpening();
            if (!read) return 0;
            headers.clear();
            // Only the proxy's answer: a 400 may pass, like any other request's.
            return fail((Message("Proxy CONNECT failed: $") << error).text(),
                        x.tunnelHead.status != 400);
        }
        headers.clear();
    }
    if (x.tlsFailed) {
        failedOpening();
        return failTls(x.tls);
    }
    emit(requestNotes);
    x.live.reset();
    status = 0;
    notModified = false;
    const bool read = takeHead(x.head, x.bytes, x);
    const std::size_t bodyAt = x.head.end == HeadEnd::Complete ? x.head.size : x.bytes.size();
    stream = makeSharedRef<InetSockStream>(std::make_unique<ReplaySockbuf>(
        std::move(x.bytes), x.endNumber, x.endText, x.endDeadline, bodyAt));
    replayed = true;
    bodyError = x.bodyError;
    if (x.writeFailed) stream->setstate(std::ios::badbit);
    if (!read) return 0;
    status = x.head.status;
    if (redirects == 0) firstStatus = status;
    return answer(proxyURL, noProxyPattern, x.head.code, x.head.reason);
}

int HttpConnection::answer(std::string_view proxyURL, std::string_view noProxyPattern,
                           const std::string& code, const std::string& reason) {
    permanentFailure = true;
    switch (status) {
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
