#include "web/httpexchange.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdint>
#include <string_view>

#include "support/text.h"

namespace {

// A head beyond this is not framed: the rest comes until the connection ends.
constexpr size_t kHeadCap = 2 * 1024 * 1024;
// The most a body may bring (HttpConnection::maxBodyBytes reads no more).
constexpr size_t kBodyCap = 64 * 1024 * 1024;
// A body nobody reads is taken in for the connection's sake only up to this.
constexpr size_t kUnreadCap = 256 * 1024;
constexpr size_t kChunkLineCap = 4096;
const char* const kMalformedChunk = "Malformed chunked body";

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Whether the comma-separated list holds token.
bool listHas(std::string_view list, std::string_view token) {
    while (!list.empty()) {
        size_t comma = list.find(',');
        if (equalsIgnoreCase(trim(list.substr(0, comma)), token)) return true;
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

// What the head says about the body that follows it.
struct Head {
    int status = 0;
    bool http11 = false;
    int64_t length = -1;
    bool chunked = false;
    bool close = false;
    bool keepAlive = false;
    bool encoded = false;
    std::string contentType;
};

Head readHead(std::string_view head) {
    Head h;
    bool first = true;
    while (!head.empty()) {
        size_t end = head.find('\n');
        std::string_view line = head.substr(0, end);
        head.remove_prefix(end == std::string_view::npos ? head.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) break;
        if (first) {
            first = false;
            h.http11 = line.starts_with("HTTP/1.1 ");
            size_t blank = line.find(' ');
            if (blank != std::string_view::npos)
                for (size_t i = blank + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
                    h.status = h.status * 10 + (line[i] - '0');
            continue;
        }
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view name = line.substr(0, colon);
        std::string_view value = line.substr(colon + 1);
        if (equalsIgnoreCase(name, "Content-Length")) {
            h.length = parseContentLength(value);
        } else if (equalsIgnoreCase(name, "Transfer-Encoding")) {
            h.chunked = listHas(value, "chunked");
            const std::string_view coding = trim(value);
            if (!equalsIgnoreCase(coding, "chunked") && !equalsIgnoreCase(coding, "identity"))
                h.encoded = true;
        } else if (equalsIgnoreCase(name, "Content-Encoding")) {
            if (!equalsIgnoreCase(trim(value), "identity")) h.encoded = true;
        } else if (equalsIgnoreCase(name, "Connection")) {
            h.close = listHas(value, "close");
            h.keepAlive = listHas(value, "keep-alive");
        } else if (equalsIgnoreCase(name, "Content-Type")) {
            value = value.substr(0, value.find(';'));
            while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
            h.contentType = std::string(value);
        }
    }
    return h;
}

AnswerHead answerHeadOf(const Head& head, size_t size) {
    return {size, head.status, static_cast<int>(head.length), head.contentType, head.encoded};
}

// Offset just past the empty line that ends the head, or npos.
size_t headEnd(std::string_view bytes) {
    size_t start = 0;
    for (;;) {
        size_t end = bytes.find('\n', start);
        if (end == std::string_view::npos) return end;
        size_t length = end - start;
        if (length == 0 || (length == 1 && bytes[start] == '\r')) return end + 1;
        start = end + 1;
    }
}

class Receiver {
  public:
    Receiver(HttpExchange& x, sockbuf* buf) : x(x), buf(buf) {}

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
        return n > 0;
    }
    size_t available() const { return raw.size() - position; }
    std::string_view view() const { return std::string_view(raw).substr(position); }

    // Moves up to count bytes to the exchange's bytes (or drops them).
    size_t take(size_t count, bool keep) {
        size_t n = std::min(count, available());
        if (keep) x.bytes.append(raw, position, n);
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
    // too long.
    bool line(std::string& out) {
        out.clear();
        for (;;) {
            size_t nl = raw.find('\n', position);
            if (nl != std::string::npos) {
                out.assign(raw, position, nl - position);
                position = nl + 1;
                if (!out.empty() && out.back() == '\r') out.pop_back();
                return out.size() <= kChunkLineCap;
            }
            if (available() > kChunkLineCap) return false;
            if (!fill()) return false;
        }
    }
    // Everything until the stream ends, at most cap bytes in all.
    void rest(size_t cap, bool keep) {
        for (;;) {
            take(cap - std::min(cap, x.bytes.size()), keep);
            if (x.bytes.size() >= cap || !fill()) return;
        }
    }
    bool hasEnded() const { return ended; }

  private:
    static constexpr size_t chunkSize = 32 * 1024;
    HttpExchange& x;
    sockbuf* buf;
    std::string raw;
    size_t position = 0;
    bool ended = false;
};

// Chunks to their data; false with bodyError set when they are malformed,
// false without it when the stream ended or the cap was reached.
bool readChunks(HttpExchange& x, Receiver& in, size_t cap, bool keep) {
    std::string line;
    size_t total = 0;
    for (;;) {
        if (!in.line(line)) {
            if (!in.hasEnded()) x.bodyError = kMalformedChunk;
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
        if (!in.takeExactly(count, keep)) return false;
        if (!in.line(line)) return false;
        if (!line.empty()) {
            x.bodyError = kMalformedChunk;
            return false;
        }
    }
    // Trailers, up to the empty line.
    do {
        if (!in.line(line)) {
            if (!in.hasEnded()) x.bodyError = kMalformedChunk;
            return false;
        }
    } while (!line.empty());
    return true;
}

// The head and body of one response; sets reusable when the connection is
// left at the start of the next response.
void receive(HttpExchange& x, Receiver& in, bool wanted(const HttpExchange&, const Head&)) {
    size_t end = std::string::npos;
    for (;;) {
        end = headEnd(in.view());
        if (end != std::string::npos || in.available() > kHeadCap) break;
        if (!in.fill()) {
            in.take(in.available(), true);  // ended within the head: as it came
            return;
        }
    }
    if (end == std::string::npos) {
        // No head worth framing: whatever comes until the end, as it comes.
        in.rest(kHeadCap + kBodyCap, true);
        return;
    }
    in.take(end, true);
    const Head head = readHead(x.bytes);
    x.head = answerHeadOf(head, end);
    const bool keep = wanted(x, head);
    // Nobody reads that body, and the connection serves no other request.
    if (!keep && !x.keepAlive) return;
    const size_t cap = keep ? kBodyCap : kUnreadCap;
    // A body of 1xx, 204 and 304 is empty by definition.
    const bool empty = x.headRequest || head.status == 204 || head.status == 304 ||
                       (head.status >= 100 && head.status < 200);
    const bool mayReuse = x.keepAlive && !head.close && (head.http11 || head.keepAlive);

    if (x.headRequest) {
        // Nothing follows the head, whatever its length says.
    } else if (x.keepAlive && head.chunked) {
        if (!readChunks(x, in, cap, keep)) {
            if (!keep) x.bodyError.clear();  // nobody reads that body
            return;
        }
    } else if (head.length >= 0 || (x.keepAlive && empty)) {
        const size_t length = head.length >= 0 ? static_cast<size_t>(head.length) : 0;
        if (length > cap) {
            if (keep) in.takeExactly(cap, true);
            return;
        }
        if (!in.takeExactly(length, keep)) return;
    } else {
        // The end of the connection ends the body.
        if (keep) in.rest(end + kBodyCap, true);
        return;
    }
    x.reusable = mayReuse && in.available() == 0 && !in.hasEnded();
}

bool bodyWanted(const HttpExchange& x, const Head& head) {
    if (head.status != 200) return false;
    if (x.wantedTypes.empty()) return true;
    for (const std::string& type : x.wantedTypes)
        if (type == head.contentType) return true;
    return false;
}

// A kept-alive connection the server has closed (or sent something
// unasked on) is readable before any request.
bool looksClosed(InetSockStream& stream) {
    pollfd p{stream.rdbuf()->getHandle(), POLLIN, 0};
    return p.fd < 0 || ::poll(&p, 1, 0) != 0;
}

}  // namespace

void runExchange(HttpExchange& x) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::unique_ptr<InetSockStream> stream = std::move(x.idle);
        const bool reused = stream && !looksClosed(*stream);
        if (!reused) {
            stream = std::make_unique<InetSockStream>(SOCK_STREAM, 0);
            sockbuf* plain = stream->rdbuf();
            plain->setDeadline(x.deadline);
            plain->setConnectTimeout(x.connectTimeout);
            x.connectError = stream->connect(x.address);
            if (x.connectError != 0) {
                x.live = std::move(stream);
                return;
            }
            plain->setReceiveTimeout(x.receiveTimeout);
            if (x.secure) {
                x.tls = stream->startTls(x.tlsHost);
                if (!x.tls.ok) {
                    x.tlsFailed = true;
                    x.live = std::move(stream);
                    return;
                }
            }
        }
        sockbuf* buf = stream->rdbuf();
        buf->setDeadline(x.deadline);
        buf->setReceiveTimeout(x.receiveTimeout);
        x.bytes.clear();
        x.head = {};
        x.bodyError.clear();
        x.reusable = false;
        const int size = static_cast<int>(x.request.size());
        x.writeFailed = buf->write(x.request.data(), size) < size;
        if (!x.writeFailed) {
            Receiver in(x, buf);
            receive(x, in, bodyWanted);
        }
        // A kept-alive connection that was gone before answering is no
        // failure of the document: once more on a new one.
        const bool gone = x.writeFailed || x.bytes.empty();
        if (reused && gone && !buf->deadlinePassed() && !netwait::stopRequested()) continue;
        x.endNumber = buf->getErrorNumber();
        x.endText = buf->getErrorText();
        x.endDeadline = buf->deadlinePassed();
        // Closed at once when it cannot serve again: it counts against the
        // connections a server is given.
        if (x.reusable) x.live = std::move(stream);
        return;
    }
}

AnswerHead readAnswerHead(std::string_view bytes) {
    const size_t end = headEnd(bytes);
    if (end == std::string_view::npos) return {};
    return answerHeadOf(readHead(bytes.substr(0, end)), end);
}

int parseContentLength(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i == text.size() || text[i] < '0' || text[i] > '9') return -1;
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > INT32_MAX) return -1;
    }
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    return i == text.size() ? static_cast<int>(value) : -1;
}

ReplaySockbuf::ReplaySockbuf(std::string bytes, int endNumber, const std::string& endText,
                             bool deadline)
    : data(std::move(bytes)) {
    setEndState(endNumber, endText, deadline);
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
