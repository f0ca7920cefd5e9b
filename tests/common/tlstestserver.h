// TLS for the scripted test server: certificates made with the openssl
// command into a temporary folder of the test program, and a server that
// speaks TLS on each accepted connection. Every wait is bounded.
#pragma once

#include <openssl/ssl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tests/common/testserver.h"

namespace tlstest {

// A CA and, signed by it, "good" (localhost and 127.0.0.1), "expired" (the
// same names, out of date) and "wrongname" (other.example only); "unknownca"
// names localhost and 127.0.0.1 but comes from a second CA.
class Certificates {
  public:
    static const Certificates& get() {
        static Certificates certificates;
        return certificates;
    }
    bool ok() const { return ok_; }
    const std::string& folder() const { return dir_; }
    std::string path(std::string_view name) const { return dir_ + "/" + std::string(name); }
    std::string ca() const { return path("ca.pem"); }

  private:
    Certificates() {
        std::string pattern = std::filesystem::temp_directory_path() / "arbormap-tls-XXXXXX";
        if (!::mkdtemp(pattern.data())) return;
        dir_ = pattern;
        std::ofstream(path("make.sh")) << R"(set -e
k="-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
for ca in ca otherca; do
  openssl req -x509 $k -keyout $ca.key -out $ca.pem -subj "/CN=Arbormap test $ca" -days 2
done
mk() {
  openssl req $k -keyout $1.key -out $1.csr -subj "/CN=$3"
  echo "subjectAltName=$4" > $1.ext
  openssl x509 -req -in $1.csr -CA $2.pem -CAkey $2.key -CAcreateserial -out $1.pem \
    -days $5 -extfile $1.ext
}
mk good ca localhost DNS:localhost,IP:127.0.0.1 2
mk expired ca localhost DNS:localhost,IP:127.0.0.1 -1
mk wrongname ca other.example DNS:other.example 2
mk unknownca otherca localhost DNS:localhost,IP:127.0.0.1 2
)";
        ok_ = std::system(("cd '" + dir_ + "' && sh make.sh >/dev/null 2>&1").c_str()) == 0;
    }
    ~Certificates() {
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }

    std::string dir_;
    bool ok_ = false;
};

// The decrypted side of one connection.
class TlsPeer {
  public:
    explicit TlsPeer(SSL* ssl) : ssl_(ssl) {}
    const std::string& request() const { return request_; }

    // Reads up to the empty line that ends the request head, at most 64 KiB.
    void readRequest() {
        char chunk[4096];
        while (request_.find("\r\n\r\n") == std::string::npos && request_.size() < 65536) {
            int n = SSL_read(ssl_, chunk, sizeof(chunk));
            if (n <= 0) return;
            request_.append(chunk, static_cast<size_t>(n));
        }
    }
    // Drops the request read and reads the next one of the same connection.
    void readNextRequest() {
        request_.clear();
        readRequest();
    }
    bool send(std::string_view data) {
        return data.empty() || SSL_write(ssl_, data.data(), static_cast<int>(data.size())) > 0;
    }

  private:
    SSL* ssl_;
    std::string request_;
};

using TlsHandler = std::function<void(TlsPeer&)>;

// TLS as the server with the named certificate on an accepted connection,
// the request read, then the handler. Returns the request ("" when the
// handshake failed).
inline std::string serveTls(testserver::Peer& peer, const std::string& certificate,
                            const TlsHandler& handler) {
    ::signal(SIGPIPE, SIG_IGN);  // a client that hung up must not end the test
    timeval limit{5, 0};
    ::setsockopt(peer.fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    ::setsockopt(peer.fd(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
    const Certificates& certs = Certificates::get();
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_chain_file(ctx, certs.path(certificate + ".pem").c_str());
    SSL_CTX_use_PrivateKey_file(ctx, certs.path(certificate + ".key").c_str(), SSL_FILETYPE_PEM);
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, peer.fd());
    std::string request;
    if (SSL_accept(ssl) == 1) {
        TlsPeer tls(ssl);
        tls.readRequest();
        request = tls.request();
        handler(tls);
        SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    return request;
}

// The scripted server over TLS: each connection is served by serveTls.
class TlsServer {
  public:
    TlsServer(std::string certificate, TlsHandler handler, int lifetimeSeconds = 30)
        : certificate_(std::move(certificate)),
          handler_(std::move(handler)),
          server_(
              [this](testserver::Peer& peer) {
                  // Recorded before the answer goes out: a client that has its
                  // answer may look at once.
                  bool recorded = false;
                  serveTls(peer, certificate_, [&](TlsPeer& tls) {
                      record(tls.request());
                      recorded = true;
                      handler_(tls);
                  });
                  if (!recorded) record("");
              },
              lifetimeSeconds, false) {}

    int port() const { return server_.port(); }
    // "https://127.0.0.1:<port>" followed by path.
    std::string url(std::string_view path) const {
        return "https://127.0.0.1:" + std::to_string(port()) + std::string(path);
    }
    std::vector<std::string> requests() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

  private:
    void record(const std::string& request) {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(request);
    }

    std::string certificate_;
    TlsHandler handler_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    testserver::ScriptedServer server_;  // last: its thread stops before the rest goes
};

// A handler that answers every request with the same bytes.
inline TlsHandler respond(std::string response) {
    return [response](TlsPeer& peer) { peer.send(response); };
}

}  // namespace tlstest
