#include "net/tlssockbuf.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "net/ssllib.h"
#include "support/message.h"

namespace {

const char* const msgTlsRecv = "tlssockbuf::recv: $";
const char* const msgTlsSend = "tlssockbuf::send: $";
const char* const msgTlsConnect = "tlssockbuf::connect: $";
const char* const msgHandshake = "TLS handshake with $ failed: $";
const char* const msgCertificate = "Certificate verify failed for $: $";
const char* const msgTrusted = "Trusted certificates $ could not be read: $";

// The process's policy is shared: it stands for a crawl's only where none is
// given (tests, a connection made outside a crawl). Guarded, as are the
// contexts, because handshakes on many threads read both.
std::mutex contextMutex;
TlsPolicy policy;

struct ContextFree {
    void operator()(SSL_CTX* ctx) const { openssl().SSL_CTX_free(ctx); }
};

// One context per policy in use, kept for the process: a handshake on
// another thread may still hold one while a crawl with another policy starts.
struct PolicyContext {
    TlsPolicy policy;
    std::unique_ptr<SSL_CTX, ContextFree> context;
};
std::vector<PolicyContext> contexts;

TlsPolicy policyOf(const TlsPolicy* given) {
    std::lock_guard<std::mutex> lock(contextMutex);
    return given ? *given : policy;
}

// OpenSSL's text for the oldest queued error, the queue emptied.
std::string openSslReason() {
    const SslLib& lib = openssl();
    unsigned long code = lib.ERR_get_error();
    lib.ERR_clear_error();
    if (code == 0) return "unknown error";
    // A failed system call carries its errno in the reason.
    if (ERR_SYSTEM_ERROR(code)) return std::strerror(ERR_GET_REASON(code));
    const char* reason = lib.ERR_reason_error_string(code);
    return reason ? reason : "unknown error";
}

// A folder is read file by file so that it needs no hashed names.
bool loadTrusted(SSL_CTX* ctx, const std::string& path, std::string& error) {
    const SslLib& lib = openssl();
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        int loaded = 0;
        for (const auto& entry : std::filesystem::directory_iterator(path, ec)) {
            if (!entry.is_regular_file(ec)) continue;
            if (lib.SSL_CTX_load_verify_file(ctx, entry.path().c_str()) == 1) ++loaded;
        }
        lib.ERR_clear_error();
        if (loaded > 0) return true;
        error = (Message(msgTrusted) << path << "no certificate in the folder").text();
        return false;
    }
    if (lib.SSL_CTX_load_verify_file(ctx, path.c_str()) == 1) return true;
    error = (Message(msgTrusted) << path << openSslReason()).text();
    return false;
}

SSL_CTX* contextFor(const TlsPolicy& policy, std::string& error) {
    std::lock_guard<std::mutex> lock(contextMutex);
    for (const PolicyContext& known : contexts)
        if (known.policy == policy) return known.context.get();
    const SslLib& lib = openssl();
    std::unique_ptr<SSL_CTX, ContextFree> ctx(lib.SSL_CTX_new(lib.TLS_client_method()));
    if (!ctx) {
        error = openSslReason();
        return nullptr;
    }
    // SSL_CTX_set_min_proto_version, a macro.
    lib.SSL_CTX_ctrl(ctx.get(), SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr);
    // A server that hangs up without close_notify ends the body as a plain
    // socket would; the length check above the stream is the same for both.
    lib.SSL_CTX_set_options(ctx.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
    lib.SSL_CTX_set_default_verify_paths(ctx.get());
    if (!policy.trusted.empty() && !loadTrusted(ctx.get(), policy.trusted, error)) return nullptr;
    contexts.push_back(PolicyContext{policy, std::move(ctx)});
    return contexts.back().context.get();
}

// The socket as OpenSSL sees it: non-blocking reads and writes, so that every
// wait goes through the stream buffer's own waits. send without SIGPIPE.
int handleOf(BIO* bio) {
    return static_cast<int>(reinterpret_cast<intptr_t>(openssl().BIO_get_data(bio)));
}

// BIO_clear_retry_flags, BIO_set_retry_write and _read are macros: spelt out.
int bioWrite(BIO* bio, const char* data, size_t length, size_t* written) {
    const SslLib& lib = openssl();
    lib.BIO_clear_flags(bio, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
    ssize_t n = ::send(handleOf(bio), data, length, MSG_NOSIGNAL);
    if (n >= 0) {
        *written = static_cast<size_t>(n);
        return 1;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        lib.BIO_set_flags(bio, BIO_FLAGS_WRITE | BIO_FLAGS_SHOULD_RETRY);
    return 0;
}

int bioRead(BIO* bio, char* data, size_t length, size_t* readBytes) {
    const SslLib& lib = openssl();
    lib.BIO_clear_flags(bio, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
    ssize_t n = ::recv(handleOf(bio), data, length, 0);
    if (n > 0) {
        *readBytes = static_cast<size_t>(n);
        return 1;
    }
    if (n == 0) {
        lib.BIO_set_flags(bio, BIO_FLAGS_IN_EOF);
        errno = 0;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        lib.BIO_set_flags(bio, BIO_FLAGS_READ | BIO_FLAGS_SHOULD_RETRY);
    }
    return 0;
}

long bioControl(BIO* bio, int command, long, void*) {
    switch (command) {
        case BIO_CTRL_FLUSH:
            return 1;
        case BIO_CTRL_EOF:
            return openssl().BIO_test_flags(bio, BIO_FLAGS_IN_EOF) ? 1 : 0;
        default:
            return 0;
    }
}

BIO_METHOD* socketMethod() {
    static BIO_METHOD* method = [] {
        const SslLib& lib = openssl();
        BIO_METHOD* m = lib.BIO_meth_new(lib.BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "sockbuf");
        lib.BIO_meth_set_write_ex(m, bioWrite);
        lib.BIO_meth_set_read_ex(m, bioRead);
        lib.BIO_meth_set_ctrl(m, bioControl);
        return m;
    }();
    return method;
}

bool isAddress(const std::string& host) {
    unsigned char scratch[16];
    return inet_pton(AF_INET, host.c_str(), scratch) == 1 ||
           inet_pton(AF_INET6, host.c_str(), scratch) == 1;
}

}  // namespace

void setTlsPolicy(const TlsPolicy& newPolicy) {
    std::lock_guard<std::mutex> lock(contextMutex);
    policy = newPolicy;
}

TlsSockbuf::TlsSockbuf(const sockbuf& plain) : sockbuf(plain) {}

TlsSockbuf::~TlsSockbuf() {
    // Pending output goes out encrypted, before the base class would send it plain.
    sync();
    if (ssl) openssl().SSL_free(ssl);
}

int TlsSockbuf::waitForRetry(int rc, int& sslError) {
    sslError = openssl().SSL_get_error(ssl, rc);
    if (sslError == SSL_ERROR_WANT_READ) return waitReady(false, getReceiveTimeout(), 0);
    if (sslError == SSL_ERROR_WANT_WRITE) return waitReady(true, getSendTimeout(), 0);
    return finalFailure;
}

TlsHandshakeResult TlsSockbuf::handshake(std::string_view hostName, const TlsPolicy* given) {
    const std::string host(hostName);
    const TlsPolicy used = policyOf(given);
    TlsHandshakeResult result;
    auto failed = [&](std::string reason, bool permanent) {
        result.permanent = permanent;
        result.error = (Message(msgHandshake) << host << reason).text();
        setError(msgTlsConnect, reason, permanent ? EPROTO : ECONNABORTED);
        return result;
    };

    // OpenSSL is opened by the process's first handshake; without it every
    // handshake fails alike, as with a context that cannot be made.
    std::string contextError;
    const SslLib* loaded = loadSslLib(contextError);
    if (loaded) loaded->ERR_clear_error();
    SSL_CTX* ctx = loaded ? contextFor(used, contextError) : nullptr;
    if (!ctx) {
        result.permanent = true;
        result.error = contextError;
        return result;
    }
    const int handle = getHandle();
    if (handle < 0 || ::fcntl(handle, F_SETFL, ::fcntl(handle, F_GETFL) | O_NONBLOCK) < 0)
        return failed(errnoText(handle < 0 ? EBADF : errno), false);

    const SslLib& lib = *loaded;
    ssl = lib.SSL_new(ctx);
    BIO* bio = ssl ? lib.BIO_new(socketMethod()) : nullptr;
    if (!bio) return failed(openSslReason(), true);
    lib.BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(handle)));
    lib.BIO_set_init(bio, 1);
    lib.SSL_set_bio(ssl, bio, bio);

    // Server names go out by SNI; an address is never sent as a name.
    const bool address = isAddress(host);
    // SSL_set_tlsext_host_name, a macro.
    if (!address)
        lib.SSL_ctrl(ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                     const_cast<char*>(host.c_str()));
    if (used.verify) {
        lib.SSL_set_verify(ssl, SSL_VERIFY_PEER, nullptr);
        lib.SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        if (address)
            lib.X509_VERIFY_PARAM_set1_ip_asc(lib.SSL_get0_param(ssl), host.c_str());
        else
            lib.SSL_set1_host(ssl, host.c_str());
    } else {
        lib.SSL_set_verify(ssl, SSL_VERIFY_NONE, nullptr);
    }

    for (;;) {
        errno = 0;
        const int rc = lib.SSL_connect(ssl);
        if (rc == 1) {
            result.ok = true;
            return result;
        }
        const int savedErrno = errno;
        int sslError = 0;
        const int waited = waitForRetry(rc, sslError);
        if (waited > 0) continue;
        if (waited == 0) return failed("timed out", false);
        if (waited != finalFailure) {
            // The wait stored its own error (a stop, say); keep it for the owner.
            result.error = (Message(msgHandshake) << host << getErrorText()).text();
            return result;
        }

        const long verdict = lib.SSL_get_verify_result(ssl);
        if (used.verify && verdict != X509_V_OK) {
            lib.ERR_clear_error();
            const char* reason = lib.X509_verify_cert_error_string(verdict);
            result.permanent = true;
            result.error = (Message(msgCertificate) << host << reason).text();
            setError(msgTlsConnect, reason, EPROTO);
            return result;
        }
        if (sslError == SSL_ERROR_SYSCALL || sslError == SSL_ERROR_ZERO_RETURN) {
            lib.ERR_clear_error();
            return failed(savedErrno ? errnoText(savedErrno) : "connection closed", false);
        }
        const unsigned long code = lib.ERR_peek_error();
        if (ERR_GET_REASON(code) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
            lib.ERR_clear_error();
            return failed("connection closed", false);
        }
        // Not TLS, or nothing both sides speak: the same answer next time.
        return failed(openSslReason(), true);
    }
}

int TlsSockbuf::transfer(bool writing, char* data, int length) {
    if (!ssl) return -1;
    const SslLib& lib = openssl();
    for (;;) {
        lib.ERR_clear_error();
        errno = 0;
        size_t n = 0;
        const size_t size = static_cast<size_t>(length);
        const int rc =
            writing ? lib.SSL_write_ex(ssl, data, size, &n) : lib.SSL_read_ex(ssl, data, size, &n);
        if (rc == 1) return static_cast<int>(n);
        const int savedErrno = errno;
        int sslError = 0;
        const int waited = waitForRetry(rc, sslError);
        if (waited > 0) continue;
        if (waited != finalFailure) return 0;
        if (sslError == SSL_ERROR_ZERO_RETURN) return -1;
        if (sslError == SSL_ERROR_SYSCALL) {
            // A peer that hung up is the end of the stream when reading.
            lib.ERR_clear_error();
            const int number = savedErrno || !writing ? savedErrno : EPIPE;
            if (number) setError(writing ? msgSend : msgRecv, number);
            return -1;
        }
        setError(writing ? msgTlsSend : msgTlsRecv, openSslReason(), EPROTO);
        return -1;
    }
}

int TlsSockbuf::read(char* dest, int length) {
    return transfer(false, dest, length);
}

int TlsSockbuf::write(const char* source, int length) {
    if (length <= 0) return 0;
    // SSL_write_ex only reads the bytes; the cast serves the shared loop.
    return transfer(true, const_cast<char*>(source), length);
}
