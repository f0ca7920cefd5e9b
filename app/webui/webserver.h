// A local HTTP server on GNU libmicrohttpd in its external-select mode: no
// threads of its own; whoever calls serve() (the main loop, the crawl's
// message pump, a modal box) drives it. The library parses the requests; this
// layer checks the token and the Host header, bounds the body and routes.
// start() opens the library (mhdlib.h); nothing else loads it.
#pragma once

#include <poll.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct MHD_Daemon;
struct MHD_Connection;

struct HttpRequest {
    std::string method;  // "GET" or "POST"
    std::string path;
    std::map<std::string, std::string> query;        // decoded
    std::map<std::string, std::string> form;         // decoded form body (POST)
    std::string arg(const std::string& name) const;  // form, else query, else ""
};

struct HttpResponse {
    int status = 200;
    std::string contentType = "application/json; charset=utf-8";
    std::string body;
    std::map<std::string, std::string> headers;
};

class JsonWriter;

// A JSON answer from the writer's document, with < > & escaped as well, so
// its texts are safe even where a browser might read HTML.
HttpResponse jsonResponse(const JsonWriter& json, int status = 200);
// {"error":message} with that status.
HttpResponse errorResponse(int status, std::string_view message);

// A route answers at once, or names work to run outside the library's
// callbacks: the request waits (suspended) until that work has returned its
// answer, so a command can run for as long as it needs while other requests
// are served from inside it.
struct RouteResult {
    std::optional<HttpResponse> now;
    std::function<HttpResponse()> later;
};
using Router = std::function<RouteResult(const HttpRequest&)>;

inline constexpr size_t kMaxBodyBytes = 64 * 1024;
inline constexpr size_t kMaxHeaderBytes = 16 * 1024;
// A request that has not fully arrived (or a kept-alive connection left idle)
// is closed after this many seconds, so half-sent requests cannot hold the
// connections; there are many more of them than one browser opens.
inline constexpr unsigned kConnectionTimeoutSeconds = 5;
inline constexpr unsigned kMaxConnections = 256;

class WebServer {
  public:
    explicit WebServer(Router router);
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Listens on 127.0.0.1:port (0: a free one). False with a reason when not.
    bool start(uint16_t port, std::string& error);
    // Answers what is still waiting and closes every connection.
    void stop();

    uint16_t port() const { return port_; }
    const std::string& token() const { return token_; }
    // The page's address with the token.
    std::string pageAddress() const;

    // Waits at most timeoutMs for something to do, handles what is ready and
    // then runs the deferred commands (unless a modal box is open).
    void serve(int timeoutMs);
    // Whether a request is waiting to be handled, without blocking.
    bool hasWaiting();
    // For a wait elsewhere (the crawl's network waits): appends the daemon's
    // descriptors and lowers timeoutMs to when serve(0) must run next.
    void addPollDescriptors(std::vector<pollfd>& fds, int& timeoutMs);

    // While a modal box or dialog is open, new commands wait for it to close.
    void enterModal() { ++modalDepth_; }
    void leaveModal() { --modalDepth_; }
    bool inModal() const { return modalDepth_ > 0; }

    // Request checks, public for the callbacks.
    struct Connection;
    int handle(MHD_Connection* connection, const char* url, const char* method, const char* upload,
               size_t* uploadSize, void** state);
    void completed(void** state);

  private:
    struct Deferred {
        Connection* state;
        MHD_Connection* connection;
        std::function<HttpResponse()> work;
    };
    void runDeferred();
    int queue(MHD_Connection* connection, const HttpResponse& response);
    // One piece of a request body, into the connection's form.
    void takeBody(Connection& conn, const char* data, size_t size);
    std::optional<HttpResponse> check(MHD_Connection* connection, const std::string& method);

    Router router_;
    MHD_Daemon* daemon_ = nullptr;
    uint16_t port_ = 0;
    std::string token_;
    std::map<Connection*, std::unique_ptr<Connection>> connections_;
    std::deque<Deferred> deferred_;
    int modalDepth_ = 0;
    bool stopping_ = false;
};
