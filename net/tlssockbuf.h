// TLS over a socket that the plain socket code has connected. The buffer,
// the flushing rules, the time-outs, abandoned waits and the error texts are
// those of sockbuf; only the bytes pass through OpenSSL on their way.
#pragma once

#include <string>
#include <string_view>

#include "net/sockbuf.h"

struct ssl_st;

// How servers' certificates are checked: a crawl's own (its retrieval
// limits carry it), else the process's, read by every later handshake.
struct TlsPolicy {
    // The chain must lead to a trusted root and the certificate must name the
    // host. Off: any certificate is taken (the setting "Verify certificates"
    // off, or a run started with --insecure).
    bool verify = true;
    // Trust anchors beside the system's store: a PEM file, or a folder of them.
    std::string trusted;

    bool operator==(const TlsPolicy&) const = default;
};

// The process's policy, for handshakes given none.
void setTlsPolicy(const TlsPolicy& policy);

struct TlsHandshakeResult {
    bool ok = false;
    bool permanent = false;  // a later attempt would meet the same answer
    std::string error;       // empty when ok
};

class TlsSockbuf : public sockbuf {
  public:
    // Shares the socket of plain, which is connected; nothing is sent yet.
    explicit TlsSockbuf(const sockbuf& plain);
    TlsSockbuf(const TlsSockbuf&) = delete;
    TlsSockbuf& operator=(const TlsSockbuf&) = delete;
    ~TlsSockbuf() override;

    // TLS 1.2 or newer with host as the server name; when checking, the chain
    // is verified and the host must be named by the certificate. Waits like a
    // read: at most the receive time-out each, and a stop ends them.
    // policy: the crawl's; null: the process's (setTlsPolicy).
    TlsHandshakeResult handshake(std::string_view host, const TlsPolicy* policy = nullptr);

    // As sockbuf's: the count, 0 when a wait ran out, -1 on a closed
    // connection or a failure (its text stored).
    int read(char* buffer, int length) override;
    int write(const char* buffer, int length) override;

  private:
    static constexpr int finalFailure = -2;
    // Waits for what OpenSSL needs after a call that returned rc: the wait's
    // result (above 0 go on, 0 time-out, -1 failed), or finalFailure when the
    // call failed for good (sslError holds OpenSSL's verdict).
    int waitForRetry(int rc, int& sslError);
    // read and write: one record call with its waits and error texts.
    int transfer(bool writing, char* data, int length);

    ssl_st* ssl = nullptr;
};
