/*
 * Runs a loopback HTTP server on libmicrohttpd without a thread of its own: the network work
 * happens inside serve(), on the caller's thread. For one request the library calls handle()
 * several times, first to check it, then for the pieces of its body, then to route it. A route
 * answers at once or leaves work in deferred_ while its connection is suspended. runDeferred()
 * runs that work after the library's callbacks have returned, stores the answer in the Connection
 * and resumes it, and handle() is then called again to queue the answer. start() must have
 * succeeded before serve() does anything.
 */
#include "app/webui/webserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>

#include "app/webui/mhdlib.h"
#include "support/json.h"
#include "support/message.h"
#include "support/text.h"

namespace {

// Watches the escapes of a form body as it arrives, in pieces: the library's
// decoder takes a bad escape ("%zz", a cut-off "%4") as plain text and an
// encoded NUL as a byte, where such a body must be refused.
class FormEscapes {
  public:
    // The state carries over between calls, so an escape split over two pieces is still checked:
    // "%4" leaves digits_ at 1, and a "1" at the start of the next piece brings it to 0.
    void take(std::string_view text) {
        for (char c : text) {
            if (digits_ == 0) {
                if (c == '%') digits_ = 2;
                continue;
            }
            int value = hexDigitValue(c);
            // A wrong digit still uses up its place in the escape; bad_ is not reset, so the whole
            // body stays refused.
            if (value < 0) bad_ = true;
            if (digits_ == 2) first_ = value;
            // Only "%00" meets this: "%01" fails on the second digit and "%10" on the first.
            if (digits_ == 1 && first_ == 0 && value == 0) bad_ = true;
            --digits_;
        }
    }
    // Whether the body so far ends cleanly and holds no bad escape.
    bool valid() const { return !bad_ && digits_ == 0; }

  private:
    int digits_ = 0;  // hexadecimal digits still due after a '%'
    int first_ = 0;
    bool bad_ = false;
};

}  // namespace

// What handle() remembers of one request between the library's calls. connections_ owns it, the
// library's state pointer leads back to it, and completed() erases it.
struct WebServer::Connection {
    // A request cut off midway still has its decoder here. Destroying that may hand over a last
    // field, which is fine because form is destroyed only after this body has run.
    ~Connection() {
        if (post) mhd().destroy_post_processor(post);
    }
    bool checked = false;
    bool tooLarge = false;
    bool badForm = false;
    bool isPost = false;
    bool suspended = false;
    size_t bodyBytes = 0;
    MHD_PostProcessor* post = nullptr;  // a POST's form decoder
    FormEscapes escapes;
    std::map<std::string, std::string> form;
    // Once set, the next call of handle() without body data queues it instead of routing the
    // request again.
    std::optional<HttpResponse> ready;
};

namespace {

// The form decoder's buffer; longer values reach the form in pieces.
constexpr size_t kFormBufferBytes = 4096;

constexpr const char* kSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "connect-src 'self'; form-action 'none'; frame-ancestors 'none'; base-uri 'none'";

std::string randomToken() {
    std::random_device device;
    std::string token;
    // Each step keeps four random bits as one hexadecimal digit, giving 32 digits or 128 bits that
    // need no escaping in an address.
    for (int k = 0; k < 32; ++k) token += kHexLower[device() & 15];
    return token;
}

// Compares without stopping at the first difference.
bool sameSecret(std::string_view given, std::string_view secret) {
    if (given.size() != secret.size()) return false;
    unsigned char diff = 0;
    for (size_t k = 0; k < given.size(); ++k)
        diff |= static_cast<unsigned char>(given[k] ^ secret[k]);
    return diff == 0;
}

const char* lookup(MHD_Connection* connection, MHD_ValueKind kind, const char* name) {
    return mhd().lookup_connection_value(connection, kind, name);
}

// A name without a value is stored as "", so it still counts as present; a repeated name keeps the
// value handed over last.
MHD_Result collectArgument(void* cls, MHD_ValueKind, const char* key, const char* value) {
    auto* out = static_cast<std::map<std::string, std::string>*>(cls);
    if (key) (*out)[key] = value ? value : "";
    return MHD_YES;
}

// Passes the library's C callback on to the object given as cls. MHD_NO makes the library close
// the connection without an answer.
MHD_Result onRequest(void* cls, MHD_Connection* connection, const char* url, const char* method,
                     const char*, const char* upload, size_t* uploadSize, void** state) {
    return static_cast<WebServer*>(cls)->handle(connection, url, method, upload, uploadSize,
                                                state) == 1
               ? MHD_YES
               : MHD_NO;
}

void onCompleted(void* cls, MHD_Connection*, void** state, MHD_RequestTerminationCode) {
    static_cast<WebServer*>(cls)->completed(state);
}

// One field of a form body, or a piece of its value (long values come in
// several): a later field of the same name replaces an earlier one.
MHD_Result collectFormField(void* cls, MHD_ValueKind, const char* key, const char*, const char*,
                            const char*, const char* data, uint64_t offset, size_t size) {
    auto* form = static_cast<std::map<std::string, std::string>*>(cls);
    if (!key) return MHD_YES;
    std::string& value = (*form)[key];
    if (offset == 0) value.clear();
    if (data) value.append(data, size);
    return MHD_YES;
}

}  // namespace

// The form is asked for presence, not for text, so an empty form field still hides a query
// argument of the same name.
std::string HttpRequest::arg(const std::string& name) const {
    auto it = form.find(name);
    if (it != form.end()) return it->second;
    it = query.find(name);
    return it != query.end() ? it->second : std::string();
}

HttpResponse jsonResponse(const JsonWriter& json, int status) {
    // < > & stand only inside the document's strings, where \u escapes mean
    // the same; so the texts (file names, crawled titles) are inert in HTML.
    std::string text = json.text();
    replaceAll(text, "<", "\\u003c");
    replaceAll(text, ">", "\\u003e");
    replaceAll(text, "&", "\\u0026");
    HttpResponse response;
    response.status = status;
    response.body = std::move(text);
    return response;
}

HttpResponse errorResponse(int status, std::string_view message) {
    JsonWriter json;
    json.beginObject().member("error", message).endObject();
    return jsonResponse(json, status);
}

WebServer::WebServer(Router router) : router_(std::move(router)), token_(randomToken()) {}

WebServer::~WebServer() {
    stop();
}

bool WebServer::start(uint16_t port, std::string& error) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    // Bound to the loopback address, so other machines cannot connect.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!loadMhdLib(error)) return false;
    // No thread of its own: MHD_USE_NO_THREAD_SAFETY would forbid resuming,
    // so only the external-select defaults plus suspend and resume.
    daemon_ = mhd().start_daemon(
        MHD_ALLOW_SUSPEND_RESUME, port, nullptr, nullptr, &onRequest, this, MHD_OPTION_SOCK_ADDR,
        reinterpret_cast<sockaddr*>(&address), MHD_OPTION_NOTIFY_COMPLETED, &onCompleted, this,
        MHD_OPTION_CONNECTION_LIMIT, kMaxConnections, MHD_OPTION_CONNECTION_TIMEOUT,
        kConnectionTimeoutSeconds, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
        static_cast<size_t>(kMaxHeaderBytes * 2), MHD_OPTION_END);
    if (!daemon_) {
        error = port ? "cannot listen on 127.0.0.1:" + std::to_string(port)
                     : std::string("cannot listen on 127.0.0.1");
        return false;
    }
    const MHD_DaemonInfo* info = mhd().get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
    // With port 0 the system chose the port, and check() and pageAddress() need the real number.
    port_ = info ? info->port : port;
    return true;
}

// A second call does nothing, as daemon_ is null by then. stopping_ is set first so that requests
// routed during the last moments get a 503 instead of new deferred work; work still waiting is
// dropped without being run.
void WebServer::stop() {
    if (!daemon_) return;
    stopping_ = true;
    // Nothing may stay suspended when the daemon stops.
    while (!deferred_.empty()) {
        Deferred item = std::move(deferred_.front());
        deferred_.pop_front();
        item.state->ready = errorResponse(503, "the server is stopping");
        item.state->suspended = false;
        mhd().resume_connection(item.connection);
    }
    // Let the answers already made reach their clients, for a moment at most.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
    while (!connections_.empty() && std::chrono::steady_clock::now() < until) serve(50);
    mhd().stop_daemon(daemon_);
    daemon_ = nullptr;
    // Cleared only after the daemon has stopped, because stopping it can still report requests to
    // completed(), which looks at these entries.
    connections_.clear();
}

std::string WebServer::pageAddress() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/?token=" + token_;
}

namespace {

// The sockets the daemon waits on, for one select.
struct SocketSets {
    fd_set read, write, except;
    // Raised by the library as it adds sockets; with none added, select() looks at descriptor 0,
    // which is in none of the sets.
    MHD_socket maxFd = 0;

    void clear() {
        FD_ZERO(&read);
        FD_ZERO(&write);
        FD_ZERO(&except);
    }
    bool fill(MHD_Daemon* daemon) {
        clear();
        return mhd().get_fdset2(daemon, &read, &write, &except, &maxFd, FD_SETSIZE) == MHD_YES;
    }
    int select(timeval* timeout) { return ::select(maxFd + 1, &read, &write, &except, timeout); }
};

}  // namespace

// The wait is the shortest of the caller's limit, the library's own timeout and, when deferred
// work can run, 0. With 200 from a modal box and 50 from the library, select() waits at most 50
// ms. timeoutMs must not be negative.
void WebServer::serve(int timeoutMs) {
    if (!daemon_) return;
    SocketSets sets;
    if (!sets.fill(daemon_)) return;
    MHD_UNSIGNED_LONG_LONG mhdTimeout = 0;
    if (mhd().get_timeout(daemon_, &mhdTimeout) == MHD_YES &&
        mhdTimeout < static_cast<MHD_UNSIGNED_LONG_LONG>(timeoutMs))
        timeoutMs = static_cast<int>(mhdTimeout);
    if (!deferred_.empty() && !inModal()) timeoutMs = 0;
    // tv_usec must stay below a million, so 1500 ms becomes 1 s and 500000 microseconds.
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    if (sets.select(&tv) < 0) sets.clear();  // interrupted (Ctrl-C): nothing is ready
    // Called even when no socket is ready, so that the library can close timed-out connections and
    // go on with resumed ones.
    mhd().run_from_select(daemon_, &sets.read, &sets.write, &sets.except);
    runDeferred();
}

bool WebServer::hasWaiting() {
    if (!daemon_) return false;
    // Deferred work counts only outside a modal box: runDeferred() would not take it inside one,
    // and a caller looping on this answer would spin.
    if (!deferred_.empty() && !inModal()) return true;
    MHD_UNSIGNED_LONG_LONG mhdTimeout = 1;
    // A timeout of 0 means the library has work at hand that the sockets need not show, such as a
    // connection just resumed.
    if (mhd().get_timeout(daemon_, &mhdTimeout) == MHD_YES && mhdTimeout == 0) return true;
    SocketSets sets;
    if (!sets.fill(daemon_)) return false;
    timeval tv{0, 0};
    return sets.select(&tv) > 0;
}

void WebServer::addPollDescriptors(std::vector<pollfd>& fds, int& timeoutMs) {
    if (!daemon_) return;
    SocketSets sets;
    if (!sets.fill(daemon_)) return;
    // Turns the select sets into poll entries, one for each descriptor with a bit set, its events
    // combined.
    for (MHD_socket fd = 0; fd <= sets.maxFd; ++fd) {
        short events = 0;
        if (FD_ISSET(fd, &sets.read)) events |= POLLIN;
        if (FD_ISSET(fd, &sets.write)) events |= POLLOUT;
        if (FD_ISSET(fd, &sets.except)) events |= POLLPRI;
        if (events) fds.push_back(pollfd{fd, events, 0});
    }
    auto lower = [&timeoutMs](int ms) {
        // A negative limit means none, as for poll(), so the first value replaces it: -1 becomes
        // 250, while 100 stays 100 against 250.
        if (timeoutMs < 0 || ms < timeoutMs) timeoutMs = ms;
    };
    MHD_UNSIGNED_LONG_LONG mhdTimeout = 0;
    // Capped at a minute before the cast, so a large 64-bit value cannot overflow the int.
    if (mhd().get_timeout(daemon_, &mhdTimeout) == MHD_YES)
        lower(mhdTimeout > 60000 ? 60000 : static_cast<int>(mhdTimeout));
    if (!deferred_.empty() && !inModal()) lower(0);
}

void WebServer::runDeferred() {
    while (!deferred_.empty() && !inModal()) {
        // Taken off the queue before it runs: the work may call serve(), which enters this loop
        // again and must find only the items behind this one.
        Deferred item = std::move(deferred_.front());
        deferred_.pop_front();
        // The work may serve other requests (and run other commands) itself.
        item.state->ready = item.work();
        item.state->suspended = false;
        // Comes after ready is filled in, because the library then calls handle() again, which
        // would route the request a second time if it found no answer.
        mhd().resume_connection(item.connection);
    }
}

int WebServer::queue(MHD_Connection* connection, const HttpResponse& response) {
    const MhdLib& lib = mhd();
    // The library copies the body, so the response passed in need not outlive this call.
    MHD_Response* r = lib.create_response_from_buffer(
        response.body.size(), const_cast<char*>(response.body.data()), MHD_RESPMEM_MUST_COPY);
    if (!r) return 0;
    lib.add_response_header(r, "Content-Type", response.contentType.c_str());
    lib.add_response_header(r, "Cache-Control", "no-store");
    lib.add_response_header(r, "X-Content-Type-Options", "nosniff");
    lib.add_response_header(r, "X-Frame-Options", "DENY");
    lib.add_response_header(r, "Referrer-Policy", "no-referrer");
    lib.add_response_header(r, "Content-Security-Policy", kSecurityPolicy);
    for (const auto& [name, value] : response.headers)
        lib.add_response_header(r, name.c_str(), value.c_str());
    MHD_Result result = lib.queue_response(connection, static_cast<unsigned>(response.status), r);
    // Gives up only this function's reference; a queued answer keeps its own until it is sent.
    lib.destroy_response(r);
    return result == MHD_YES ? 1 : 0;
}

// Returns the refusal, or nothing when the request may go on. handle() calls it once per request,
// before the body is read, so a refused request never reaches the router.
std::optional<HttpResponse> WebServer::check(MHD_Connection* connection,
                                             const std::string& method) {
    if (method != "GET" && method != "POST") {
        HttpResponse r = errorResponse(405, "only GET and POST are served");
        r.headers["Allow"] = "GET, POST";
        return r;
    }
    // The Host header keeps pages of other sites, renamed to this address, out.
    const char* host = lookup(connection, MHD_HEADER_KIND, "Host");
    std::string portText = ":" + std::to_string(port_);
    if (!host || !(equalsIgnoreCase(host, "127.0.0.1" + portText) ||
                   equalsIgnoreCase(host, "localhost" + portText)))
        return errorResponse(403, "this server answers only to 127.0.0.1:" + std::to_string(port_) +
                                      " and localhost:" + std::to_string(port_));
    const char* token = lookup(connection, MHD_HEADER_KIND, "X-Arbormap-Token");
    // The header comes first; the query argument is what pageAddress() puts in the address, which
    // a browser opens without headers of the page's own.
    if (!token) token = lookup(connection, MHD_GET_ARGUMENT_KIND, "token");
    if (!token || !sameSecret(token, token_))
        return errorResponse(403, "the page's token is missing or wrong");
    if (method == "POST") {
        // A page of another site may know the token (a leaked address); its
        // browser still names where the request comes from.
        const char* origin = lookup(connection, MHD_HEADER_KIND, "Origin");
        if (origin && !(equalsIgnoreCase(origin, "http://127.0.0.1" + portText) ||
                        equalsIgnoreCase(origin, "http://localhost" + portText)))
            return errorResponse(403, "commands from other pages are refused");
        const char* length = lookup(connection, MHD_HEADER_KIND, "Content-Length");
        // Refuses early by the announced length. A chunked body announces none, so handle() counts
        // the bytes as well.
        if (length && std::strtoull(length, nullptr, 10) > kMaxBodyBytes)
            return errorResponse(413, "the request body is too large");
        const char* type = lookup(connection, MHD_HEADER_KIND, "Content-Type");
        // 33 is the length of the type's name, so parameters after it, such as "; charset=UTF-8",
        // are accepted.
        if (type && std::strncmp(type, "application/x-www-form-urlencoded", 33) != 0)
            return errorResponse(415, "the body must be application/x-www-form-urlencoded");
    }
    return std::nullopt;
}

// The library calls this with an empty state when the headers are in, then with each body piece,
// then with no data when the body is complete, and once more after a deferred answer resumes the
// connection. 1 means go on, 0 closes the connection.
int WebServer::handle(MHD_Connection* connection, const char* url, const char* method,
                      const char* upload, size_t* uploadSize, void** state) {
    auto* conn = static_cast<Connection*>(*state);
    if (!conn) {
        auto owned = std::make_unique<Connection>();
        conn = owned.get();
        // Moving the unique_ptr does not move the object, so conn and the library's pointer stay
        // valid until the entry is erased.
        connections_[conn] = std::move(owned);
        *state = conn;
        if (std::optional<HttpResponse> refusal = check(connection, method)) {
            conn->ready = std::move(*refusal);
            return queue(connection, *conn->ready);
        }
        conn->checked = true;
        // The form decoder: none when a POST names no content type (check()
        // refused every other type but the form's).
        conn->isPost = std::strcmp(method, "POST") == 0;
        if (conn->isPost)
            conn->post = mhd().create_post_processor(connection, kFormBufferBytes,
                                                     &collectFormField, &conn->form);
        return 1;
    }
    if (*uploadSize > 0) {
        conn->bodyBytes += *uploadSize;
        // A body of 65536 bytes still passes, one of 65537 does not. The rest is taken in and
        // dropped, and the 413 follows once the body has ended.
        if (conn->bodyBytes > kMaxBodyBytes) conn->tooLarge = true;
        if (!conn->tooLarge && !conn->badForm) takeBody(*conn, upload, *uploadSize);
        *uploadSize = 0;
        return 1;
    }
    // The way out for a deferred request: runDeferred() has stored the answer and resumed the
    // connection.
    if (conn->ready) return queue(connection, *conn->ready);
    if (!conn->checked) return 0;
    if (conn->tooLarge) {
        conn->ready = errorResponse(413, "the request body is too large");
        return queue(connection, *conn->ready);
    }
    // Destroying the decoder hands over the last field; a closing '&' first,
    // or a last name without '=' would be lost.
    if (conn->post && conn->bodyBytes > 0 && !conn->badForm &&
        mhd().post_process(conn->post, "&", 1) != MHD_YES)
        conn->badForm = true;
    if (conn->post && mhd().destroy_post_processor(conn->post) != MHD_YES) conn->badForm = true;
    // The decoder is gone whatever it returned; without this, ~Connection() would destroy it a
    // second time.
    conn->post = nullptr;
    // valid() also catches a body that ends inside an escape, such as "a=%4". Nothing is fed to
    // escapes for a GET, so it holds there.
    if (conn->badForm || !conn->escapes.valid()) {
        conn->ready = errorResponse(400, "the request body is not a valid form");
        return queue(connection, *conn->ready);
    }

    HttpRequest request;
    request.method = method;
    request.path = url ? url : "/";
    mhd().get_connection_values(connection, MHD_GET_ARGUMENT_KIND, &collectArgument,
                                &request.query);
    request.form = std::move(conn->form);
    RouteResult result = router_(request);
    // stop() has emptied deferred_ by now, and a connection suspended this late could still be so
    // when the daemon stops.
    if (stopping_ && !result.now) result.now = errorResponse(503, "the server is stopping");
    if (result.now || !result.later) {
        // A route that gives neither an answer nor work gets a 500, so the client is not left
        // waiting.
        conn->ready = result.now ? std::move(*result.now) : errorResponse(500, "no answer");
        return queue(connection, *conn->ready);
    }
    conn->suspended = true;
    mhd().suspend_connection(connection);
    // The suspended connection is not worked on until it is resumed, so both pointers stay valid
    // while the item waits.
    deferred_.push_back(Deferred{conn, connection, std::move(result.later)});
    return 1;
}

void WebServer::takeBody(Connection& conn, const char* data, size_t size) {
    if (!conn.post) {
        // A GET's body is not read; a POST's without the form's content type
        // cannot be.
        if (conn.isPost) conn.badForm = true;
        return;
    }
    // Both see the same bytes: escapes only watches them, while the decoder fills conn.form
    // through collectFormField().
    conn.escapes.take(std::string_view(data, size));
    if (mhd().post_process(conn.post, data, size) != MHD_YES) conn.badForm = true;
}

void WebServer::completed(void** state) {
    auto* conn = static_cast<Connection*>(*state);
    if (!conn) return;
    // Destroys the Connection, and with it a decoder left by a request that ended early.
    connections_.erase(conn);
    *state = nullptr;
}
