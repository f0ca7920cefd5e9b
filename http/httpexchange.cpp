#include "http/httpexchange.h"

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string_view>

#include "support/text.h"
#include "http/httplines.h"

namespace {

// The most a body may bring (HttpConnection::maxBodyBytes reads no more).
constexpr size_t kBodyCap = 64 * 1024 * 1024;
// A body nobody reads is taken in for the connection's sake only up to this.
constexpr size_t kUnreadCap = 256 * 1024;
constexpr size_t kChunkLineCap = 4096;
// A connect to a host this crawl already holds other connections to gives up
// after this many seconds: its first two SYNs went unanswered, which is the
// server's backlog, full of this crawl's own connections. It is tried again
// later, when there are fewer.
constexpr int kCrowdedConnectTimeout = 3;
// A connect that took this long had its first SYN unanswered.
constexpr std::chrono::milliseconds kSlowConnect{1000};
const char* const kMalformedChunk = "Malformed chunked body";
const char* const kTruncatedChunks = "Chunked body ended before its last chunk";
const char* const kTrailerTooLong = "Response trailer line too long";
const char* const kTooManyTrailers = "Too many response trailers";

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Receives from buf, taking what is kept into out.
class Receiver {
  public:
    Receiver(HttpExchange& x, sockbuf* buf, std::string& out) : x(x), buf(buf), out(out) {}

    // Reads what the socket has into raw; false once it ended.
    bool fill() {
        if (ended) return false;
        if (raw.size() - position > 0 && position > 0) {
            raw.erase(0, position);
            position = 0;
        } else if (position == raw.size()) {
            raw.clear();
            position = 0;
        }
        // A server that writes head and body apart would otherwise wait for
        // our delayed acknowledgement on every kept-alive request.
        if (x.keepAlive) {
            const int one = 1;
            ::setsockopt(buf->getHandle(), IPPROTO_TCP, TCP_QUICKACK, &one, sizeof(one));
        }
        const size_t old = raw.size();
        raw.resize(old + chunkSize);
        int n = buf->read(raw.data() + old, static_cast<int>(chunkSize));
        raw.resize(old + (n > 0 ? static_cast<size_t>(n) : 0));
        if (n <= 0) ended = true;
        if (n == 0) silent = true;  // the receive time-out, not the peer's end
        return n > 0;
    }
    size_t available() const { return raw.size() - position; }
    std::string_view view() const { return std::string_view(raw).substr(position); }

    // Moves up to count bytes to out (or drops them).
    size_t take(size_t count, bool keep) {
        size_t n = std::min(count, available());
        if (keep) out.append(raw, position, n);
        position += n;
        return n;
    }
    // Exactly count bytes; false when the stream ended first.
    bool takeExactly(size_t count, bool keep) {
        while (count > 0) {
            if (available() == 0 && !fill()) return false;
            count -= take(count, keep);
        }
        return true;
    }
    // One line without its CR LF; false when the stream ended or the line is
    // longer than cap.
    bool line(std::string& out, size_t cap = kChunkLineCap) {
        out.clear();
        for (;;) {
            size_t nl = raw.find('\n', position);
            if (nl != std::string::npos) {
                out.assign(raw, position, nl - position);
                position = nl + 1;
                if (!out.empty() && out.back() == '\r') out.pop_back();
                return out.size() <= cap;
            }
            if (available() > cap + 1) return false;
            if (!fill()) return false;
        }
    }
    // Everything until the stream ends, at most cap bytes in all.
    void rest(size_t cap, bool keep) {
        for (;;) {
            take(cap - std::min(cap, out.size()), keep);
            if (out.size() >= cap || !fill()) return;
        }
    }
    bool hasEnded() const { return ended; }
    bool wentSilent() const { return silent; }

  private:
    static constexpr size_t chunkSize = 32 * 1024;
    HttpExchange& x;
    sockbuf* buf;
    std::string& out;
    std::string raw;
    size_t position = 0;
    bool ended = false;
    bool silent = false;
};

// Chunks to their data; false with bodyError set when they are malformed or
// end before the last chunk, false without it when the cap was reached.
bool readChunks(HttpExchange& x, Receiver& in, size_t cap, bool keep) {
    std::string line;
    size_t total = 0;
    for (;;) {
        if (!in.line(line)) {
            x.bodyError = in.hasEnded() ? kTruncatedChunks : kMalformedChunk;
            return false;
        }
        std::string_view size = line;
        size = trim(size.substr(0, size.find(';')));
        if (size.empty() || size.size() > 8) {
            x.bodyError = kMalformedChunk;
            return false;
        }
        size_t count = 0;
        for (char c : size) {
            const int digit = hexDigitValue(c);
            if (digit < 0) {
                x.bodyError = kMalformedChunk;
                return false;
            }
            count = count * 16 + static_cast<size_t>(digit);
        }
        if (count == 0) break;
        total += count;
        if (total > cap) return false;
        if (!in.takeExactly(count, keep) || !in.line(line)) {
            x.bodyError = in.hasEnded() ? kTruncatedChunks : kMalformedChunk;
            return false;
        }
        if (!line.empty()) {
            x.bodyError = kMalformedChunk;
            return false;
        }
    }
    // Trailers, up to the empty line, bounded as the head's lines are.
    for (int lines = 0;; ++lines) {
        if (!in.line(line, httplines::kMaxHeaderLine)) {
            x.bodyError = in.hasEnded() ? kTruncatedChunks : kTrailerTooLong;
            return false;
        }
        if (line.empty()) return true;
        if (lines >= httplines::kMaxHeaderLines) {
            x.bodyError = kTooManyTrailers;
            return false;
        }
    }
}

// The head and body of one response; sets reusable when the connection is
// left at the start of the next response.
// Reads a head into out and what was read of it into head; false when it
// did not come whole.
bool receiveHead(Receiver& in, std::string& out, AnswerHead& head) {
    // The head's bytes stay in the receiver until it is over: the reader
    // sees them from their first byte.
    HeadReader reader;
    while (!reader.read(in.view(), in.hasEnded())) in.fill();
    in.take(reader.consumed(), true);
    head = reader.take();
    return head.end == HeadEnd::Complete;
}

// The head and body of one response; sets reusable when the connection is
// left at the start of the next response.
void receive(HttpExchange& x, Receiver& in, bool wanted(const HttpExchange&, const AnswerHead&)) {
    // Interim answers come before the final one; each is kept as it came.
    if (!receiveHead(in, x.bytes, x.head)) return;
    const AnswerHead& head = x.head;
    // No status line: nothing says where the body ends, so the connection
    // never serves again.
    if (head.status == 0) return;
    const bool keep = wanted(x, head);
    // A tunnel serves one request, as a connection without keep-alive does.
    const bool servesAgain = x.keepAlive && x.tunnel.empty();
    // Nobody reads that body, and the connection serves no other request.
    if (!keep && !servesAgain) return;
    const size_t cap = keep ? kBodyCap : kUnreadCap;
    // A body of 1xx, 204 and 304 is empty by definition, whatever the head says.
    const bool empty =
        head.status == 204 || head.status == 304 || (head.status >= 100 && head.status < 200);
    // A length beside a transfer coding is a framing no one can trust: the
    // coding frames this body, and the connection serves no other.
    const bool mayReuse = servesAgain && !head.close && (head.http11 || head.keepAlive) &&
                          !(head.transferCoded && head.length >= 0) && head.status != 101;

    if (x.headRequest || empty) {
        // Nothing follows the head, whatever its length says.
    } else if (head.transferCoded) {
        if (!x.keepAlive || !head.chunked) {
            // Chunks are not read for an HTTP/1.0 request; without chunked as
            // the final coding, the end of the connection ends the body.
            if (keep) in.rest(x.head.size + kBodyCap, true);
            return;
        }
        if (!readChunks(x, in, cap, keep)) {
            if (!keep) x.bodyError.clear();  // nobody reads that body
            return;
        }
    } else if (head.length >= 0) {
        const size_t length = static_cast<size_t>(head.length);
        if (length > cap) {
            if (keep) in.takeExactly(cap, true);
            return;
        }
        if (!in.takeExactly(length, keep)) return;
    } else {
        // The end of the connection ends the body.
        if (keep) in.rest(x.head.size + kBodyCap, true);
        return;
    }
    x.reusable = mayReuse && in.available() == 0 && !in.hasEnded();
}

bool bodyWanted(const HttpExchange& x, const AnswerHead& head) {
    // A redirect without a place to go is the answer, read like a page.
    const bool redirect = head.status == 301 || head.status == 302 || head.status == 303 ||
                          head.status == 307 || head.status == 308;
    if (head.status != 200 && !(redirect && !head.location)) return false;
    if (x.wantedTypes.empty()) return true;
    for (const std::string& type : x.wantedTypes)
        if (type == head.contentType) return true;
    return false;
}

// One exchange counted with its host while it runs.
class Running {
  public:
    explicit Running(HostLoad* load)
        : load(load), othersAtStart(load ? load->running.fetch_add(1) : 0) {}
    ~Running() {
        if (!load) return;
        if (holding) load->connected.fetch_sub(1);
        load->running.fetch_sub(1);
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    void connected() {
        if (load && !holding) load->connected.fetch_add(1);
        holding = true;
    }
    // Other exchanges with the host ran beside this one, now or when it began.
    bool besideOthers() const { return othersAtStart > 0 || (load && load->running.load() > 1); }
    // Connections to the host held by the others now.
    int othersConnected() const {
        return load ? std::max(0, load->connected.load() - (holding ? 1 : 0)) : 0;
    }

  private:
    HostLoad* load;
    int othersAtStart;
    bool holding = false;
};

// How a connect fails when the server's backlog is full.
bool crowdingError(int number) {
    return number == ECONNREFUSED || number == ECONNRESET || number == ETIMEDOUT;
}

// Whether the server's side took the request sent on fd within seconds: a
// connect that completed here while the server's backlog was full leaves the
// request unacknowledged until the server takes the connection, which may be
// never. True too when the wait ends otherwise (the read notices why).
bool requestTaken(int fd, int seconds, netwait::Clock::time_point deadline) {
    const auto until = netwait::earlier(netwait::after(seconds), deadline);
    for (;;) {
        int unacknowledged = 0;
        if (::ioctl(fd, SIOCOUTQ, &unacknowledged) != 0 || unacknowledged == 0) return true;
        const auto now = netwait::Clock::now();
        if (now >= until) return until >= deadline;
        const auto next = netwait::earlier(now + std::chrono::milliseconds(20), until);
        const netwait::Result result = netwait::waitFor(fd, POLLIN, next);
        if (result != netwait::Result::TimedOut) return true;  // an answer, its end, a stop
    }
}

// A kept-alive connection the server has closed (or sent something
// unasked on) is readable before any request.
bool looksClosed(InetSockStream& stream) {
    pollfd p{stream.rdbuf()->getHandle(), POLLIN, 0};
    return p.fd < 0 || ::poll(&p, 1, 0) != 0;
}

}  // namespace

RequestGate::RequestGate(int total, int perKey, double interval, double rate)
    : totalLimit(std::max(1, total)),
      keyLimit(std::max(1, perKey)),
      interval(std::max(0.0, interval)),
      rate(std::max(0.0, rate)) {}

namespace {
RequestGate::Clock::duration seconds(double count) {
    return std::chrono::duration_cast<RequestGate::Clock::duration>(
        std::chrono::duration<double>(count));
}
}  // namespace

bool RequestGate::startLocked(Key& state, Clock::time_point now, Clock::time_point& due) {
    // When this key may start next, by its interval and its rate.
    due = now;
    const double least = std::max(interval, state.interval);
    if (least > 0 && state.lastStart) due = std::max(due, *state.lastStart + seconds(least));
    if (rate > 0) {
        if (!state.bucket) state.bucket.emplace(rate, 1.0, now);
        const double tokens = state.bucket->available(now);
        if (tokens < 1) due = std::max(due, now + seconds((1 - tokens) / rate));
    }
    if (running >= totalLimit || state.running >= keyLimit || due > now) return false;
    if (state.bucket) state.bucket->tryTake(now);
    state.lastStart = now;
    ++state.running;
    ++running;
    highest = std::max(highest, running);
    return true;
}

bool RequestGate::enter(const std::string& key, netwait::Clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        const auto now = Clock::now();
        auto due = now;
        if (startLocked(byKey[key], now, due)) return true;
        if (netwait::stopRequested() || netwait::Clock::now() >= deadline) return false;
        // A short slice, so that a stop is seen soon.
        auto until = now + std::chrono::milliseconds(20);
        if (due > now) until = std::min(until, due);
        freed.wait_until(lock, until);
    }
}

bool RequestGate::tryEnter(const std::string& key, Clock::time_point& due) {
    std::lock_guard<std::mutex> lock(mutex);
    return startLocked(byKey[key], Clock::now(), due);
}

void RequestGate::leave(const std::string& key) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        --running;
        if (auto it = byKey.find(key); it != byKey.end()) --it->second.running;
    }
    freed.notify_all();
}

void RequestGate::setInterval(const std::string& key, double seconds) {
    std::lock_guard<std::mutex> lock(mutex);
    byKey[key].interval = std::max(0.0, seconds);
}

int RequestGate::peak() const {
    std::lock_guard<std::mutex> lock(mutex);
    return highest;
}

namespace {
// A place at the gate for as long as an exchange runs. The time waited for
// it is not the document's: its deadline moves on by as much.
class GatePlace {
  public:
    GatePlace(RequestGate* gate, const std::string& key, netwait::Clock::time_point& deadline)
        : key(key) {
        if (!gate) return;
        const auto start = netwait::Clock::now();
        if (gate->enter(key, netwait::never)) this->gate = gate;
        if (deadline != netwait::never) deadline += netwait::Clock::now() - start;
    }
    ~GatePlace() {
        if (gate) gate->leave(key);
    }
    GatePlace(const GatePlace&) = delete;
    GatePlace& operator=(const GatePlace&) = delete;

  private:
    RequestGate* gate = nullptr;
    const std::string& key;
};

// Sends the CONNECT and reads the proxy's answer; true when the tunnel is
// open (a 200), false with the reason in the exchange's tunnel head and end.
bool openTunnel(HttpExchange& x, InetSockStream& stream) {
    sockbuf* buf = stream.rdbuf();
    x.tunnelBytes.clear();
    x.tunnelHead = {};
    const int size = static_cast<int>(x.tunnel.size());
    // A request that did not go out leaves the answer unread: it ended before it began.
    if (buf->write(x.tunnel.data(), size) == size) {
        Receiver in(x, buf, x.tunnelBytes);
        if (receiveHead(in, x.tunnelBytes, x.tunnelHead) && x.tunnelHead.status == 200)
            return true;
    }
    x.endNumber = buf->getErrorNumber();
    x.endText = buf->getErrorText();
    x.endDeadline = buf->deadlinePassed();
    return false;
}

}  // namespace

void runExchange(HttpExchange& x) {
    GatePlace place(x.gate.get(), x.poolKey, x.deadline);
    Running running(x.load.get());
    // Another connection to the host is open or being made.
    auto crowding = [&] { return x.idleOthers > 0 || running.besideOthers(); };
    auto noteCrowded = [&] {
        x.crowded = true;
        x.openOthers = running.othersConnected() + x.idleOthers;
    };
    x.crowded = false;
    x.slowConnect = false;
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::unique_ptr<InetSockStream> stream = std::move(x.idle);
        const bool reused = stream && !looksClosed(*stream);
        if (!reused) {
            stream = std::make_unique<InetSockStream>(SOCK_STREAM, 0);
            sockbuf* plain = stream->rdbuf();
            plain->setDeadline(x.deadline);
            int connectTimeout = x.connectTimeout;
            if (crowding() && (connectTimeout < 0 || connectTimeout > kCrowdedConnectTimeout))
                connectTimeout = kCrowdedConnectTimeout;
            plain->setConnectTimeout(connectTimeout);
            const auto connectStart = netwait::Clock::now();
            x.connectError = stream->connect(x.address);
            if (x.connectError != 0) {
                if (crowdingError(x.connectError) && !plain->deadlinePassed() &&
                    !netwait::stopRequested() && crowding())
                    noteCrowded();
                x.live = std::move(stream);
                return;
            }
            if (netwait::Clock::now() - connectStart >= kSlowConnect && crowding()) {
                x.slowConnect = true;
                x.openOthers = running.othersConnected() + x.idleOthers;
            }
            plain->setReceiveTimeout(x.receiveTimeout);
            if (!x.tunnel.empty() && !openTunnel(x, *stream)) {
                x.live = std::move(stream);
                return;
            }
            if (x.secure) {
                x.tls = stream->startTls(x.tlsHost, x.tlsPolicy ? &*x.tlsPolicy : nullptr);
                if (!x.tls.ok) {
                    x.tlsFailed = true;
                    x.live = std::move(stream);
                    return;
                }
            }
        }
        running.connected();
        sockbuf* buf = stream->rdbuf();
        buf->setDeadline(x.deadline);
        buf->setReceiveTimeout(x.receiveTimeout);
        x.bytes.clear();
        x.head = {};
        x.bodyError.clear();
        x.reusable = false;
        const int size = static_cast<int>(x.request.size());
        x.writeFailed = buf->write(x.request.data(), size) < size;
        // Made only on this side: as a connect that timed out.
        if (!x.writeFailed && !reused && !x.secure && crowding() &&
            !requestTaken(buf->getHandle(), kCrowdedConnectTimeout, x.deadline) &&
            !netwait::stopRequested()) {
            x.connectError = ETIMEDOUT;
            noteCrowded();
            x.live = std::move(stream);
            return;
        }
        bool silent = false;
        if (!x.writeFailed) {
            Receiver in(x, buf, x.bytes);
            receive(x, in, bodyWanted);
            silent = in.wentSilent();
        }
        // A kept-alive connection that was gone before answering is no
        // failure of the document: once more on a new one.
        const bool gone = x.writeFailed || x.bytes.empty();
        const bool cut = gone && !silent && !buf->deadlinePassed() && !netwait::stopRequested();
        if (reused && cut) continue;
        // A new one that the server reset unanswered while it had others of
        // this crawl's: it could not take them all.
        if (cut && !reused && buf->getErrorNumber() == ECONNRESET && crowding()) noteCrowded();
        x.endNumber = buf->getErrorNumber();
        x.endText = buf->getErrorText();
        x.endDeadline = buf->deadlinePassed();
        // Closed at once when it cannot serve again: it counts against the
        // connections a server is given.
        if (x.reusable) x.live = std::move(stream);
        return;
    }
}

ReplaySockbuf::ReplaySockbuf(std::string bytes, int endNumber, const std::string& endText,
                             bool deadline, std::size_t start)
    : data(std::move(bytes)) {
    setEndState(endNumber, endText, deadline);
    // All of it is in: what was not served yet is available at once, read in place.
    start = std::min(start, data.size());
    if (start < data.size()) setg(data.data(), data.data() + start, data.data() + data.size());
    position = data.size();
}

ReplaySockbuf::int_type ReplaySockbuf::underflow() {
    if (gptr() && gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (position >= data.size()) return traits_type::eof();
    char* from = data.data() + position;
    setg(from, from, data.data() + data.size());
    position = data.size();
    return traits_type::to_int_type(*gptr());
}

int ReplaySockbuf::read(char* buffer, int length) {
    if (position >= data.size()) return -1;
    size_t n = std::min(static_cast<size_t>(length), data.size() - position);
    data.copy(buffer, n, position);
    position += n;
    return static_cast<int>(n);
}

std::unique_ptr<InetSockStream> ConnectionPool::take(const std::string& key) {
    auto it = idleStreams.find(key);
    if (it == idleStreams.end() || it->second.empty()) return nullptr;
    std::unique_ptr<InetSockStream> stream = std::move(it->second.back());
    it->second.pop_back();
    return stream;
}

void ConnectionPool::give(const std::string& key, std::unique_ptr<InetSockStream> stream) {
    if (!keepAlive || !stream) return;
    auto& list = idleStreams[key];
    if (static_cast<int>(list.size()) >= perKey) return;  // closed here
    list.push_back(std::move(stream));
}

size_t ConnectionPool::idleCount() const {
    size_t count = 0;
    for (const auto& [key, list] : idleStreams) count += list.size();
    return count;
}

size_t ConnectionPool::idleCount(const std::string& key) const {
    auto it = idleStreams.find(key);
    return it == idleStreams.end() ? 0 : it->second.size();
}

std::shared_ptr<HostLoad> ConnectionPool::load(const std::string& key) {
    std::shared_ptr<HostLoad>& load = loads[key];
    if (!load) load = std::make_shared<HostLoad>();
    return load;
}
