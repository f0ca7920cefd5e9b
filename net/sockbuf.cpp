#include "net/sockbuf.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace {

const char* const msgSocket = "sockbuf::sockbuf: could not create socket ($)";
const char* const msgRecv = "sockbuf::recv: could not read ($)";
const char* const msgSend = "sockbuf::send: could not send ($)";
const char* const msgReadReady = "sockbuf::readready: could not select ($)";
const char* const msgWriteReady = "sockbuf::is_writeready: could not select ($)";
const char* const msgAccept = "sockbuf::accept: could not accept ($)";

bool (*abandonCheck)() = nullptr;

// A signal that the program treats as a stop ends the wait instead of resuming it.
bool abandonInterrupted() { return abandonCheck && abandonCheck(); }

// Waits for one event on one handle. poll rather than select: a handle above
// FD_SETSIZE must not overrun an fd_set. Interrupted waits resume with the
// time that is left. Returns the ready count, 0 on time-out, -1 on error.
int waitFor(int handle, short events, int seconds, int microseconds) {
    using clock = std::chrono::steady_clock;
    const bool unlimited = seconds < 0;
    const auto deadline = clock::now() + std::chrono::seconds(unlimited ? 0 : seconds) +
                          std::chrono::microseconds(unlimited ? 0 : microseconds);
    for (;;) {
        int timeout = -1;
        if (!unlimited) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now());
            timeout = left.count() < 0 ? 0 : static_cast<int>(left.count());
        }
        if (handle < 0) {
            errno = EBADF;
            return -1;
        }
        pollfd fd{handle, events, 0};
        int n = ::poll(&fd, 1, timeout);
        if (n < 0 && errno == EINTR) {
            if (abandonInterrupted()) return -1;
            continue;
        }
        if (n > 0 && (fd.revents & POLLNVAL)) {
            errno = EBADF;
            return -1;
        }
        return n;
    }
}

}  // namespace

void setInterruptedWaitsAbandoned(bool (*check)()) { abandonCheck = check; }

sockbuf::SocketRecord::~SocketRecord() {
    if (handle >= 0) ::close(handle);
}

sockbuf::sockbuf(int family, int type, int protocol) {
    int handle = ::socket(family, type | SOCK_CLOEXEC, protocol);
    if (handle < 0) setError(msgSocket, errno);
    record = std::make_shared<SocketRecord>(handle);
}

sockbuf::sockbuf(const sockbuf& other)
    : std::streambuf(),
      error(other.error),
      record(other.record),
      sendTimeout(other.sendTimeout),
      receiveTimeout(other.receiveTimeout),
      errorNumber(other.errorNumber) {}

sockbuf::~sockbuf() {
    sync();
    // The record closes the socket when its last sharer lets go of it.
}

void sockbuf::setError(const char* format, int number) {
    errorNumber = number;
    error = Message(format);
    error << number;
}

void sockbuf::setError(const char* format, std::string_view reason, int number) {
    errorNumber = number;
    error = Message(format);
    error << reason;
}

void sockbuf::allocateBuffer() {
    if (!buffer) buffer = std::make_unique<char[]>(bufferSize);
}

int sockbuf::open(int type, int protocol) {
    // The base class does not know a family; InetSockbuf opens IPv4 sockets.
    return -1;
}

void sockbuf::close() {
    if (record && record->handle >= 0) {
        ::close(record->handle);
        record->handle = -1;
    }
}

int sockbuf::waitReady(bool forWriting, int seconds, int microseconds) {
    int n = waitFor(getHandle(), forWriting ? POLLOUT : POLLIN, seconds, microseconds);
    if (n < 0) setError(forWriting ? msgWriteReady : msgReadReady, errno);
    return n;
}

int sockbuf::readready(int seconds, int microseconds) {
    return std::max(waitReady(false, seconds, microseconds), 0);
}

int sockbuf::is_writeready(int seconds, int microseconds) {
    return std::max(waitReady(true, seconds, microseconds), 0);
}

int sockbuf::read(char* dest, int length) {
    if (receiveTimeout != -1 && readready(receiveTimeout, 0) == 0) return 0;
    for (;;) {
        ssize_t n = ::recv(getHandle(), dest, static_cast<size_t>(length), 0);
        if (n < 0 && errno == EINTR && !abandonInterrupted()) continue;
        if (n < 0) {
            setError(msgRecv, errno);
            return -1;
        }
        return n == 0 ? -1 : static_cast<int>(n);
    }
}

int sockbuf::write(const char* source, int length) {
    if (sendTimeout != -1 && is_writeready(sendTimeout, 0) == 0) return 0;
    int sent = 0;
    while (sent < length) {
        // MSG_NOSIGNAL: a peer that went away must not kill the process.
        ssize_t n =
            ::send(getHandle(), source + sent, static_cast<size_t>(length - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            setError(msgSend, errno);
            return -1;
        }
        sent += static_cast<int>(n);
    }
    return sent;
}

int sockbuf::bind(const SockAddr& address) {
    if (::bind(getHandle(), static_cast<const sockaddr*>(address.addr()),
               static_cast<socklen_t>(address.size())) < 0)
        return errno;
    return 0;
}

int sockbuf::connect(const SockAddr& address) {
    for (;;) {
        if (::connect(getHandle(), static_cast<const sockaddr*>(address.addr()),
                      static_cast<socklen_t>(address.size())) == 0)
            return 0;
        if (errno == EINTR) {
            // The attempt goes on in the background; wait for its outcome.
            if (waitFor(getHandle(), POLLOUT, -1, 0) < 0) return errno;
            int result = 0;
            socklen_t size = sizeof(result);
            if (::getsockopt(getHandle(), SOL_SOCKET, SO_ERROR, &result, &size) < 0) return errno;
            return result;
        }
        return errno;
    }
}

int sockbuf::accept(SockAddr& address) {
    sockaddr_storage peer{};
    socklen_t size = sizeof(peer);
    int handle = ::accept4(getHandle(), reinterpret_cast<sockaddr*>(&peer), &size, SOCK_CLOEXEC);
    if (handle < 0) setError(msgAccept, errno);
    return handle;
}

int sockbuf::accept() {
    int handle = ::accept4(getHandle(), nullptr, nullptr, SOCK_CLOEXEC);
    if (handle < 0) setError(msgAccept, errno);
    return handle;
}

int sockbuf::setReceiveTimeout(int seconds) {
    int previous = receiveTimeout;
    receiveTimeout = seconds < 0 ? -1 : seconds;
    return previous;
}

int sockbuf::setSendTimeout(int seconds) {
    int previous = sendTimeout;
    sendTimeout = seconds < 0 ? -1 : seconds;
    return previous;
}

sockbuf::int_type sockbuf::underflow() {
    if (gptr() && gptr() < egptr()) return traits_type::to_int_type(*gptr());
    allocateBuffer();
    int n = read(buffer.get(), areaSize);
    if (n <= 0) {
        setg(buffer.get(), buffer.get(), buffer.get());
        return traits_type::eof();
    }
    setg(buffer.get(), buffer.get(), buffer.get() + n);
    return traits_type::to_int_type(*gptr());
}

// The put pointers of the base class stay empty, so every byte passes through
// here and a newline can be flushed at once.
bool sockbuf::putByte(char c) {
    allocateBuffer();
    if (putCount == areaSize && sync() == -1) return false;
    buffer[areaSize + putCount++] = c;
    if (c == '\n') return sync() == 0;
    return true;
}

int sockbuf::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return sync() == 0 ? traits_type::not_eof(c) : traits_type::eof();
    return putByte(traits_type::to_char_type(c)) ? c : traits_type::eof();
}

std::streamsize sockbuf::xsputn(const char_type* s, std::streamsize count) {
    for (std::streamsize i = 0; i < count; ++i)
        if (!putByte(s[i])) return i;
    return count;
}

int sockbuf::sync() {
    if (putCount == 0) return 0;
    int collected = putCount;
    putCount = 0;  // emptied whatever the outcome
    int written = write(buffer.get() + areaSize, collected);
    return written < collected ? -1 : 0;
}
