/*
 * Carries a stream's bytes over a socket, with waits bounded by time-outs and a deadline and open
 * to a stop. Input flows from read through underflow into the first part of one buffer; output
 * flows from overflow or xsputn through putByte into the second part, and sync passes it to write.
 * Copies share the socket through a SocketRecord but keep their own buffer, time-outs and error
 * state. Since read and write are virtual, a derived class can change the transport and keep the
 * buffering.
 */
#include "net/sockbuf.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace {

const char* const msgSocket = "sockbuf::sockbuf: could not create socket ($)";
const char* const msgReadReady = "sockbuf::readready: could not select ($)";
const char* const msgWriteReady = "sockbuf::is_writeready: could not select ($)";
const char* const msgAccept = "sockbuf::accept: could not accept ($)";

}  // namespace

sockbuf::SocketRecord::~SocketRecord() {
    if (handle >= 0) ::close(handle);
}

// A failed socket call still gets a record, holding -1, so later calls find a handle to test.
sockbuf::sockbuf(int family, int type, int protocol)
    : socketFamily(family), socketType(type), socketProtocol(protocol) {
    int handle = ::socket(family, type | SOCK_CLOEXEC, protocol);
    if (handle < 0) setError(msgSocket, errno);
    record = std::make_shared<SocketRecord>(handle);
}

// With the handle at -1, netwait reports a wait on this buffer as failed with EBADF instead of
// blocking.
sockbuf::sockbuf() : record(std::make_shared<SocketRecord>(-1)) {}

// An empty text leaves the earlier message in place. The text goes in as an argument and not as
// the format, so a $ inside it is not taken for the format's own.
void sockbuf::setEndState(int number, const std::string& text, bool deadlineCame) {
    errorNumber = number;
    if (!text.empty()) {
        error = Message("$");
        error << text;
    }
    deadlineHit = deadlineCame;
}

// Bytes received or collected stay with other, and the copy allocates a buffer when it first needs
// one. The deadline is copied, but not whether it was hit.
sockbuf::sockbuf(const sockbuf& other)
    : std::streambuf(),
      error(other.error),
      record(other.record),
      socketFamily(other.socketFamily),
      socketType(other.socketType),
      socketProtocol(other.socketProtocol),
      sendTimeout(other.sendTimeout),
      receiveTimeout(other.receiveTimeout),
      connectTimeout(other.connectTimeout),
      deadline(other.deadline),
      errorNumber(other.errorNumber) {}

sockbuf::~sockbuf() {
    // Virtual calls in a destructor reach this class's own versions, so a derived buffer with its
    // own write must flush in its own destructor, before this one runs.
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

// Allocated on first use, so a socket that only listens or connects costs no buffer.
void sockbuf::allocateBuffer() {
    if (!buffer) buffer = std::make_unique<char[]>(bufferSize);
}

int sockbuf::open(int type, int protocol) {
    // The base class does not know a family; InetSockbuf opens IPv4 sockets.
    return -1;
}

// Acts on the shared record: all copies see -1 afterwards, and the record's destructor does not
// close the number again, which might by then belong to another file.
void sockbuf::close() {
    if (record && record->handle >= 0) {
        ::close(record->handle);
        record->handle = -1;
    }
}

int sockbuf::replaceSocket(int family) {
    int handle = ::socket(family, socketType | SOCK_CLOEXEC, socketProtocol);
    if (handle < 0) {
        const int number = errno;
        setError(msgSocket, number);
        return number;
    }
    // Reached only with a working new socket; on failure the old one stays in use. Options or a
    // binding set on the old socket do not carry over.
    record = std::make_shared<SocketRecord>(handle);
    socketFamily = family;
    return 0;
}

netwait::Result sockbuf::waitHere(short events, int seconds, int microseconds) {
    netwait::Clock::time_point until = netwait::never;
    if (seconds >= 0)
        until = netwait::Clock::now() + std::chrono::seconds(seconds) +
                std::chrono::microseconds(microseconds);
    return waitUntil(events, until);
}

netwait::Result sockbuf::waitUntil(short events, netwait::Clock::time_point until) {
    // The socket's deadline caps whatever the caller asked for, never included.
    until = netwait::earlier(until, deadline);
    netwait::Result result = netwait::waitFor(getHandle(), events, until);
    // Separates the deadline from a shorter time-out: with the deadline 10 s away and a time-out
    // of 3 s, running out after 3 s leaves deadlineHit false.
    if (result == netwait::Result::TimedOut && deadline != netwait::never &&
        netwait::Clock::now() >= deadline)
        deadlineHit = true;
    // A stop sets no errno of its own; this gives callers that store errno a number that means
    // interrupted.
    if (result == netwait::Result::Stopped) errno = EINTR;
    return result;
}

int sockbuf::waitReady(bool forWriting, int seconds, int microseconds) {
    netwait::Result result = waitHere(forWriting ? POLLOUT : POLLIN, seconds, microseconds);
    if (result == netwait::Result::Ready) return 1;
    if (result == netwait::Result::TimedOut) return 0;
    setError(forWriting ? msgWriteReady : msgReadReady, errno);
    return -1;
}

// Folds a failed or stopped wait into 0, so callers see just ready or not ready; the stored error
// tells the cases apart.
int sockbuf::readready(int seconds, int microseconds) {
    return std::max(waitReady(false, seconds, microseconds), 0);
}

int sockbuf::is_writeready(int seconds, int microseconds) {
    return std::max(waitReady(true, seconds, microseconds), 0);
}

int sockbuf::read(char* dest, int length) {
    // Waiting without a time-out too: the wait serves the page and honours Stop.
    if (readready(receiveTimeout, 0) == 0) return 0;
    for (;;) {
        ssize_t n = ::recv(getHandle(), dest, static_cast<size_t>(length), 0);
        // A signal alone repeats the call, but one that came with a stop request ends the read
        // with EINTR stored.
        if (n < 0 && errno == EINTR && !netwait::stopRequested()) continue;
        if (n < 0) {
            setError(msgRecv, errno);
            return -1;
        }
        // recv gives 0 when the peer has closed. That becomes -1, because 0 already stands for
        // nothing having arrived in time; no error is stored for it.
        return n == 0 ? -1 : static_cast<int>(n);
    }
}

int sockbuf::write(const char* source, int length) {
    if (sendTimeout != -1 && is_writeready(sendTimeout, 0) == 0) return 0;
    int sent = 0;
    // send may take part of the data: of 512 bytes it may accept 300, and the next round sends the
    // remaining 212 from source + 300.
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

// Returns the error number and leaves the stored message alone, as connect does.
int sockbuf::bind(const SockAddr& address) {
    if (::bind(getHandle(), static_cast<const sockaddr*>(address.addr()),
               static_cast<socklen_t>(address.size())) < 0)
        return errno;
    return 0;
}

int sockbuf::connect(const SockAddr& address) {
    netwait::Clock::time_point until = netwait::never;
    if (connectTimeout >= 0) until = netwait::after(connectTimeout);
    return connectUntil(address, until);
}

int sockbuf::connectUntil(const SockAddr& address, netwait::Clock::time_point until) {
    const int handle = getHandle();
    if (handle < 0) return EBADF;
    // Non-blocking, so that the wait has an end and serves the page meanwhile;
    // blocking again afterwards for the stream's own reads and writes.
    const int flags = ::fcntl(handle, F_GETFL);
    if (flags < 0 || ::fcntl(handle, F_SETFL, flags | O_NONBLOCK) < 0) return errno;
    int result = 0;
    if (::connect(handle, static_cast<const sockaddr*>(address.addr()),
                  static_cast<socklen_t>(address.size())) != 0) {
        result = errno;
        // EINTR is treated like EINPROGRESS because an interrupted connect carries on in the
        // kernel; calling it again would not restart it but report that it is under way.
        if (result == EINPROGRESS || result == EINTR) {
            switch (waitUntil(POLLOUT, until)) {
                case netwait::Result::Ready: {
                    // A socket becomes writable when the connect fails as well as when it
                    // succeeds. SO_ERROR tells which and overwrites result, with 0 for success.
                    socklen_t size = sizeof(result);
                    if (::getsockopt(handle, SOL_SOCKET, SO_ERROR, &result, &size) < 0)
                        result = errno;
                    break;
                }
                case netwait::Result::TimedOut:
                    result = ETIMEDOUT;
                    break;
                case netwait::Result::Stopped:
                    result = EINTR;
                    break;
                case netwait::Result::Failed:
                    result = errno;
                    break;
            }
        }
    }
    ::fcntl(handle, F_SETFL, flags);
    return result;
}

int sockbuf::accept(SockAddr& address) {
    sockaddr_storage peer{};
    socklen_t size = sizeof(peer);
    int handle = ::accept4(getHandle(), reinterpret_cast<sockaddr*>(&peer), &size, SOCK_CLOEXEC);
    if (handle < 0) setError(msgAccept, errno);
    return handle;
}

// The returned handle belongs to the caller, as no record is made for it here.
int sockbuf::accept() {
    int handle = ::accept4(getHandle(), nullptr, nullptr, SOCK_CLOEXEC);
    if (handle < 0) setError(msgAccept, errno);
    return handle;
}

int sockbuf::setReceiveTimeout(int seconds) {
    int previous = receiveTimeout;
    // Negative values are stored as -1, so -5 comes back as -1 from the next call.
    receiveTimeout = seconds < 0 ? -1 : seconds;
    return previous;
}

int sockbuf::setConnectTimeout(int seconds) {
    int previous = connectTimeout;
    connectTimeout = seconds < 0 ? -1 : seconds;
    return previous;
}

sockbuf::int_type sockbuf::underflow() {
    // Returns the current byte without taking it, as the stream classes expect of underflow.
    if (gptr() && gptr() < egptr()) return traits_type::to_int_type(*gptr());
    allocateBuffer();
    int n = read(buffer.get(), getAreaSize);
    // A time-out, a stop, an error and a closed connection all look like end of stream here. The
    // get area is left empty, so a later call tries read again.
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
    // Makes room before storing. For 600 bytes without a newline, the 513th sends the first 512,
    // and the last 88 wait for a newline or a flush. If that flush fails, c is not stored.
    if (putCount == areaSize && sync() == -1) return false;
    // The put area begins right behind the get area, so its first byte is at index 32768 and input
    // never overwrites it.
    buffer[getAreaSize + putCount++] = c;
    if (c == '\n') return sync() == 0;
    return true;
}

int sockbuf::overflow(int_type c) {
    // Called with eof there is no byte to store, only a flush; not_eof gives a value that cannot
    // be mistaken for failure.
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return sync() == 0 ? traits_type::not_eof(c) : traits_type::eof();
    return putByte(traits_type::to_char_type(c)) ? c : traits_type::eof();
}

// Stops at the first byte whose flush fails and returns how many were accepted before it. Accepted
// means collected, not necessarily sent.
std::streamsize sockbuf::xsputn(const char_type* s, std::streamsize count) {
    for (std::streamsize i = 0; i < count; ++i)
        if (!putByte(s[i])) return i;
    return count;
}

int sockbuf::sync() {
    if (putCount == 0) return 0;
    int collected = putCount;
    putCount = 0;  // emptied whatever the outcome
    int written = write(buffer.get() + getAreaSize, collected);
    // A write that timed out (0) or failed (-1) counts as a failed flush, and its bytes are not
    // kept for another try.
    return written < collected ? -1 : 0;
}
