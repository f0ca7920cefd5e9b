// A stream buffer over a socket handle: 32 KiB to receive into (a page in a
// few reads) and 512 bytes to collect output in, flushed at every newline, with a
// receive time-out and an error message of its own. Nothing here throws or
// logs; failures show as end of stream or a short write, and the text of the
// last failure is kept for the owner to show.
#pragma once

#include <memory>
#include <streambuf>
#include <string>
#include <string_view>

#include "net/netwait.h"
#include "support/message.h"

// A socket address as the socket calls want it.
class SockAddr {
  public:
    virtual ~SockAddr() = default;
    virtual const void* addr() const = 0;  // points at a sockaddr
    virtual int size() const = 0;          // bytes of that sockaddr
    virtual int family() const = 0;
};

class sockbuf : public std::streambuf {
  public:
    static constexpr int getAreaSize = 32 * 1024;
    static constexpr int areaSize = 512;                       // the put area
    static constexpr int bufferSize = getAreaSize + areaSize;  // get area first, put area second

    // The socket handle shared by copies of one sockbuf; the last owner closes it.
    struct SocketRecord {
        int handle = -1;
        SocketRecord() = default;
        explicit SocketRecord(int h) : handle(h) {}
        SocketRecord(const SocketRecord&) = delete;
        SocketRecord& operator=(const SocketRecord&) = delete;
        ~SocketRecord();
    };

    // Creates the socket; on failure the handle stays -1 and the error is set.
    sockbuf(int family, int type, int protocol);
    // Shares the socket of other (its buffer contents are not copied).
    sockbuf(const sockbuf& other);
    sockbuf& operator=(const sockbuf&) = delete;
    // Flushes pending output; the last sharer closes the socket.
    ~sockbuf() override;

    // The family the socket was made for (AF_UNSPEC for buffers without one).
    int getFamily() const { return socketFamily; }

    // Socket operations.
    virtual void allocateBuffer();
    virtual int open(int type, int protocol);
    virtual void close();
    // Receives at most length bytes: the count, 0 when the receive time-out
    // passed with nothing to read, -1 on a closed connection or an error.
    virtual int read(char* buffer, int length);
    // Sends all bytes: the count, 0 when the socket did not become writable
    // within the send time-out, -1 on an error.
    virtual int write(const char* buffer, int length);
    virtual int bind(const SockAddr& address);
    // 0 on success, else the socket error number (no error text is stored):
    // ETIMEDOUT when the connect time-out or the deadline passed first, EINTR
    // when a stop was asked for. Every wait goes through netwait.
    virtual int connect(const SockAddr& address);
    virtual int accept(SockAddr& address);  // the new handle, -1 on failure
    virtual int accept();

    int recv(char* buffer, int length) { return read(buffer, length); }
    int send(const char* buffer, int length) { return write(buffer, length); }

    // Seconds; a negative value means no limit (-1). Each returns the previous value.
    int setReceiveTimeout(int seconds);
    int setConnectTimeout(int seconds);
    int getReceiveTimeout() const { return receiveTimeout; }
    int getSendTimeout() const { return sendTimeout; }
    int getConnectTimeout() const { return connectTimeout; }

    // An end for every wait of this socket (connect, reads, writes), whatever
    // the time-outs say; netwait::never (the default) for none.
    void setDeadline(netwait::Clock::time_point when) { deadline = when; }
    // A wait ended because the deadline came.
    bool deadlinePassed() const { return deadlineHit; }

    // Number of ready sockets (0 or 1), 0 on time-out, stop or error; seconds
    // -1 waits without limit (but not past the deadline).
    int readready(int seconds, int microseconds);
    int is_writeready(int seconds, int microseconds);

    // The bytes received and not yet taken, read in place; consume takes n of
    // them. For readers that scan for a delimiter rather than take bytes one
    // by one.
    std::string_view available() const {
        return std::string_view(gptr(), static_cast<std::size_t>(egptr() - gptr()));
    }
    void consume(std::size_t n) { gbump(static_cast<int>(n)); }

    int getHandle() const { return record ? record->handle : -1; }
    // How many sockbufs share the socket record.
    long shareCount() const { return record.use_count(); }

    // The last failure's message, empty until one occurs.
    std::string getErrorText() { return error.text(); }
    // The socket error number of the last failure, 0 when there was none.
    int getErrorNumber() const { return errorNumber; }

  protected:
    // No socket at all: for buffers that serve bytes from elsewhere.
    sockbuf();
    // How a stream that was read elsewhere ended: its error number and text
    // and whether its deadline came.
    void setEndState(int number, const std::string& text, bool deadlineCame);

    int overflow(int_type c = traits_type::eof()) override;
    int_type underflow() override;
    std::streamsize xsputn(const char_type* s, std::streamsize count) override;
    int sync() override;

    // The texts of failed reads and writes, also those of buffers built on this one.
    static constexpr const char* msgRecv = "sockbuf::recv: could not read ($)";
    static constexpr const char* msgSend = "sockbuf::send: could not send ($)";

    void setError(const char* format, int number);
    // A failure described by a text rather than the error number (which is
    // still kept for getErrorNumber).
    void setError(const char* format, std::string_view reason, int number);
    // Waits for events on the socket (through netwait) until the earlier of
    // seconds (-1: none) and the deadline, with deadlineHit set when the
    // deadline came first. Other stream buffers over this socket (TLS) wait here.
    netwait::Result waitHere(short events, int seconds, int microseconds);
    // connect, waiting at most until until (and the deadline).
    int connectUntil(const SockAddr& address, netwait::Clock::time_point until);
    // Replaces the socket by a new one of family (the same type and
    // protocol), for a connect to an address of another family or after a
    // failed one; copies made earlier keep the old socket. 0 or the error.
    int replaceSocket(int family);
    // waitHere until a point in time rather than for a number of seconds.
    netwait::Result waitUntil(short events, netwait::Clock::time_point until);
    // readready and is_writeready in one, telling a time-out (0) from a
    // stopped or failed wait (-1, the error stored).
    int waitReady(bool forWriting, int seconds, int microseconds);

  private:
    // Stores one byte in the put area under the flushing rules; false when a
    // flush failed.
    bool putByte(char c);

    Message error{""};
    std::shared_ptr<SocketRecord> record;
    int socketFamily = 0;  // AF_UNSPEC
    int socketType = 0;
    int socketProtocol = 0;
    int sendTimeout = -1;
    int receiveTimeout = -1;
    int connectTimeout = -1;  // as long as the platform's connect waits
    netwait::Clock::time_point deadline = netwait::never;
    bool deadlineHit = false;
    int errorNumber = 0;
    std::unique_ptr<char[]> buffer;
    int putCount = 0;  // bytes waiting in the put area
};
