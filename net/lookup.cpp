/*
 * Turns host names into addresses or official names, and IPv4 addresses into names, using c-ares
 * for the protocol and netwait for the waiting. A look-up sets up a Query and a fresh Channel,
 * starts the request with a pointer to the Query, and lets run poll the channel's sockets until a
 * callback marks the Query done; the result is then copied out to the caller. The Query must
 * outlive its Channel, because destroying a channel calls back for requests still pending. The
 * server list is shared by all threads behind a lock and is read once as each Channel is built.
 */
#include "net/lookup.h"

#include <ares.h>
#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Shared configuration (a test seam, the same for every crawl); copied under
// its lock because look-ups on many threads read it.
struct Servers {
    std::mutex lock;
    std::string list;
};

// The static is built on first use, which C++ makes safe between threads, so the lock exists
// before anyone can take it.
Servers& servers() {
    static Servers s;
    return s;
}

// Returns a copy, so the lock is released before the caller hands the text to c-ares.
std::string lookupServers() {
    std::lock_guard<std::mutex> hold(servers().lock);
    return servers().list;
}

// The static initialiser runs once per process even when threads race here. A failure is
// remembered too: later calls return false without trying again.
bool libraryReady() {
    static const bool ready = ares_library_init(ARES_LIB_INIT_ALL) == ARES_SUCCESS;
    return ready;
}

// Receives the outcome of one request. It owns answer and frees it at its end, so code that reads
// the nodes must finish, or copy what it needs, while the Query is alive; it is therefore passed
// by reference.
struct Query {
    bool done = false;
    // Starts as a failure, so a request that was never answered cannot read as a success.
    int status = ARES_ENOTFOUND;
    ares_addrinfo* answer = nullptr;
    std::string name;  // of an address
    ~Query() {
        if (answer) ares_freeaddrinfo(answer);
    }
};

// Called by c-ares from inside ares_getaddrinfo, ares_process_fd or ares_destroy. Ownership of
// answer passes to the Query here.
void onAnswer(void* arg, int status, int, ares_addrinfo* answer) {
    auto* query = static_cast<Query*>(arg);
    query->done = true;
    query->status = status;
    query->answer = answer;
}

void onName(void* arg, int status, int, char* node, char*) {
    auto* query = static_cast<Query*>(arg);
    query->done = true;
    query->status = status;
    // node belongs to c-ares and is good only during the callback, hence the copy.
    if (status == ARES_SUCCESS && node) query->name = node;
}

// One channel for one look-up; destroying it ends whatever is still pending.
class Channel {
  public:
    Channel() {
        // A null channel is the sign of failure that callers test through get before starting a
        // request.
        if (!libraryReady() || ares_init(&channel) != ARES_SUCCESS) {
            channel = nullptr;
            return;
        }
        const std::string list = lookupServers();
        // A list that c-ares rejects makes the whole channel fail rather than quietly asking the
        // system's servers instead.
        if (!list.empty() && ares_set_servers_ports_csv(channel, list.c_str()) != ARES_SUCCESS) {
            ares_destroy(channel);
            channel = nullptr;
        }
    }
    ~Channel() {
        if (channel) ares_destroy(channel);
    }
    // A copy would destroy the same channel twice.
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    ares_channel get() const { return channel; }

  private:
    ares_channel channel = nullptr;
};

// Drives the channel until the query is answered, the deadline passes or a
// stop is asked for.
LookupStatus run(ares_channel channel, const Query& query, netwait::Clock::time_point deadline) {
    std::vector<pollfd> fds;
    // The callback may already have run inside the call that started the request, for instance for
    // a name in the hosts file; the loop is then skipped and no wait takes place.
    while (!query.done) {
        ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
        // Asked anew each round, because c-ares opens and closes sockets as it retries or changes
        // servers. Slot k of sockets has its own read and write bits in bits; a slot with neither
        // is unused.
        const int bits = ares_getsock(channel, sockets, ARES_GETSOCK_MAXNUM);
        fds.clear();
        for (int k = 0; k < ARES_GETSOCK_MAXNUM; ++k) {
            short events = 0;
            if (ARES_GETSOCK_READABLE(bits, k)) events |= POLLIN;
            if (ARES_GETSOCK_WRITABLE(bits, k)) events |= POLLOUT;
            if (events) fds.push_back(pollfd{sockets[k], events, 0});
        }
        // Wakes at the deadline or at c-ares's next retry, whichever is earlier. With the deadline
        // 5 s away and a retry due in 2 s, the wait lasts 2 s, c-ares resends, and the next round
        // has 3 s left.
        timeval wait{};
        netwait::Clock::time_point until = deadline;
        if (ares_timeout(channel, nullptr, &wait))
            until =
                netwait::earlier(until, netwait::Clock::now() + std::chrono::seconds(wait.tv_sec) +
                                            std::chrono::microseconds(wait.tv_usec));
        if (fds.empty()) {
            // Nothing to wait on: let c-ares settle the query by its time-outs.
            ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
            if (!query.done) return LookupStatus::NotFound;
            break;
        }
        switch (netwait::waitForHandles(fds, until)) {
            case netwait::Result::Stopped:
                return LookupStatus::Stopped;
            case netwait::Result::Failed:
                return LookupStatus::NotFound;
            case netwait::Result::TimedOut:
                // TimedOut may mean just that c-ares's own timer came due, so the clock decides.
                // Before the deadline, calling with no socket lets c-ares handle its expired
                // timers and the loop goes on.
                if (netwait::Clock::now() >= deadline) return LookupStatus::TimedOut;
                ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
                break;
            case netwait::Result::Ready:
                for (const pollfd& p : fds) {
                    if (!p.revents) continue;
                    // Errors and hang-ups count as readable, so that c-ares reads the socket,
                    // meets the error and moves on; ignored, they would make poll return at once
                    // again and again.
                    const bool readable = p.revents & (POLLIN | POLLERR | POLLHUP);
                    ares_process_fd(channel, readable ? p.fd : ARES_SOCKET_BAD,
                                    (p.revents & POLLOUT) ? p.fd : ARES_SOCKET_BAD);
                }
                break;
        }
    }
    // Found here says only that the callback came, perhaps with an error; callers must still look
    // at the Query.
    return LookupStatus::Found;
}

}  // namespace

// Affects channels built afterwards; one already running keeps the servers it was given.
void setLookupServers(std::string_view list) {
    std::lock_guard<std::mutex> hold(servers().lock);
    servers().list = std::string(list);
}

namespace {

// Asks for the addresses of name; query holds the answer when Found.
LookupStatus lookUp(const std::string& name, int family, int flags,
                    netwait::Clock::time_point deadline, Query& query) {
    // c_str would end at a zero byte, and a different, shorter name would be asked for.
    if (name.empty() || name.find('\0') != std::string::npos) return LookupStatus::NotFound;
    Channel channel;  // after the query: its end may still call back into it
    if (!channel.get()) return LookupStatus::NotFound;
    ares_addrinfo_hints hints{};
    hints.ai_family = family;
    // One socket type, as otherwise the same address may be listed once for each type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags;
    ares_getaddrinfo(channel.get(), name.c_str(), nullptr, &hints, &onAnswer, &query);
    LookupStatus status = run(channel.get(), query, deadline);
    // Turns an answer that carries an error, or no data, into NotFound, so callers may use
    // query.answer without a null check after Found.
    if (status == LookupStatus::Found && (query.status != ARES_SUCCESS || !query.answer))
        status = LookupStatus::NotFound;
    return status;
}

}  // namespace

LookupStatus lookupIPv4(std::string_view hostName, netwait::Clock::time_point deadline,
                        in_addr& address) {
    std::string name(hostName);
    if (inet_pton(AF_INET, name.c_str(), &address) == 1) return LookupStatus::Found;
    // Any result other than Found leaves the address at INADDR_NONE.
    address.s_addr = INADDR_NONE;
    Query query;
    LookupStatus status = lookUp(name, AF_INET, 0, deadline, query);
    if (status != LookupStatus::Found) return status;
    for (ares_addrinfo_node* node = query.answer->nodes; node; node = node->ai_next) {
        if (node->ai_family == AF_INET && node->ai_addrlen >= sizeof(sockaddr_in)) {
            address = reinterpret_cast<const sockaddr_in*>(node->ai_addr)->sin_addr;
            return LookupStatus::Found;
        }
    }
    return LookupStatus::NotFound;
}

LookupStatus lookupAddresses(std::string_view hostName, netwait::Clock::time_point deadline,
                             std::vector<sockaddr_storage>& addresses) {
    addresses.clear();
    std::string name(hostName);
    // Zeroed first, so the port and the fields not set below stay 0.
    sockaddr_storage numeric{};
    if (inet_pton(AF_INET, name.c_str(), &reinterpret_cast<sockaddr_in&>(numeric).sin_addr) == 1) {
        numeric.ss_family = AF_INET;
        addresses.push_back(numeric);
        return LookupStatus::Found;
    }
    if (inet_pton(AF_INET6, name.c_str(), &reinterpret_cast<sockaddr_in6&>(numeric).sin6_addr) ==
        1) {
        numeric.ss_family = AF_INET6;
        addresses.push_back(numeric);
        return LookupStatus::Found;
    }
    Query query;
    LookupStatus status = lookUp(name, AF_UNSPEC, 0, deadline, query);
    if (status != LookupStatus::Found) return status;
    // Keeps the order of the c-ares list. The length is checked before each cast, and nodes of
    // other families are skipped.
    for (ares_addrinfo_node* node = query.answer->nodes; node; node = node->ai_next) {
        sockaddr_storage entry{};
        if (node->ai_family == AF_INET && node->ai_addrlen >= sizeof(sockaddr_in)) {
            entry.ss_family = AF_INET;
            reinterpret_cast<sockaddr_in&>(entry).sin_addr =
                reinterpret_cast<const sockaddr_in*>(node->ai_addr)->sin_addr;
        } else if (node->ai_family == AF_INET6 && node->ai_addrlen >= sizeof(sockaddr_in6)) {
            const auto* from = reinterpret_cast<const sockaddr_in6*>(node->ai_addr);
            auto& to = reinterpret_cast<sockaddr_in6&>(entry);
            to.sin6_family = AF_INET6;
            to.sin6_addr = from->sin6_addr;
            // A link-local IPv6 address cannot be reached without its interface, which the scope
            // id names.
            to.sin6_scope_id = from->sin6_scope_id;
        } else {
            continue;
        }
        // Comparing whole structures works because each entry starts zeroed and gets just its
        // family, address and scope; two equal addresses then match byte for byte.
        bool seen = false;
        for (const sockaddr_storage& known : addresses)
            seen = seen || std::memcmp(&known, &entry, sizeof entry) == 0;
        if (!seen) addresses.push_back(entry);
    }
    return addresses.empty() ? LookupStatus::NotFound : LookupStatus::Found;
}

LookupStatus lookupOfficialName(std::string_view hostName, netwait::Clock::time_point deadline,
                                std::string& official) {
    Query query;
    LookupStatus status =
        lookUp(std::string(hostName), AF_UNSPEC, ARES_AI_CANONNAME, deadline, query);
    if (status != LookupStatus::Found) return status;
    // The end of a CNAME chain; a hosts-file answer has one entry of its own.
    official.clear();
    // Without a break the last non-empty name wins: for a chain www to a to b the result is b.
    // official is left as it was when the look-up itself fails, but is empty after a NotFound from
    // here.
    for (ares_addrinfo_cname* c = query.answer->cnames; c; c = c->next)
        if (c->name && *c->name) official = c->name;
    if (official.empty() && query.answer->name) official = query.answer->name;
    return official.empty() ? LookupStatus::NotFound : LookupStatus::Found;
}

// Starts its own request instead of using lookUp, since the reverse query has another call and
// callback. name is written only on Found.
LookupStatus lookupAddressName(uint32_t address, netwait::Clock::time_point deadline,
                               std::string& name) {
    Query query;
    // Declared after the Query so that it is destroyed first: on a stop or time-out the pending
    // callback still finds the Query alive.
    Channel channel;
    if (!channel.get()) return LookupStatus::NotFound;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = address;
    ares_getnameinfo(channel.get(), reinterpret_cast<const sockaddr*>(&peer), sizeof peer,
                     ARES_NI_LOOKUPHOST | ARES_NI_NAMEREQD, &onName, &query);
    LookupStatus status = run(channel.get(), query, deadline);
    if (status == LookupStatus::Found && query.name.empty()) status = LookupStatus::NotFound;
    if (status == LookupStatus::Found) name = query.name;
    return status;
}
