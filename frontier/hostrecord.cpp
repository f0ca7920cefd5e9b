/*
 * Keeps a record per origin key and lowers or regrows its crowding limit, with limited counting
 * the nonzero limits so that lookups can skip the map.
 */
#include "frontier/hostrecord.h"

#include <algorithm>
#include <thread>

HostRecord& HostRecords::at(std::string_view key) {
    auto it = records.find(key);
    // Map nodes never move, so the returned reference survives later inserts.
    if (it == records.end()) it = records.emplace(std::string(key), HostRecord{}).first;
    return it->second;
}

HostRecord* HostRecords::find(std::string_view key) {
    auto it = records.find(key);
    return it == records.end() ? nullptr : &it->second;
}

const HostRecord* HostRecords::find(std::string_view key) const {
    auto it = records.find(key);
    return it == records.end() ? nullptr : &it->second;
}

void HostRecords::waitTurn(const Origin& origin, int waitMs) {
    if (waitMs <= 0 || origin.host.empty()) return;
    HostRecord& host = at(origin);
    if (host.lastRequest) {
        const auto due = *host.lastRequest + std::chrono::milliseconds(waitMs);
        if (due > HostRecord::Clock::now()) std::this_thread::sleep_until(due);
    }
    // Stamped after the sleep, so the next wait runs from this turn.
    host.lastRequest = HostRecord::Clock::now();
}

void HostRecords::noteCrowded(std::string_view key, int full, int othersOpen,
                              HostRecord::Clock::time_point now) {
    HostRecord& host = at(key);
    if (host.limit == 0) {
        host.limit = full;
        ++limited;
    }
    // With full 6 and 3 others open, the limit becomes min(5, 3) = 3; it stops at 1, since 0 would
    // mean unlimited.
    host.limit = std::max(1, std::min(host.limit - 1, othersOpen));
    host.limitSince = now;
}

void HostRecords::noteAnswered(std::string_view key, int full, HostRecord::Clock::time_point now,
                               std::chrono::seconds pause) {
    if (limited == 0) return;
    HostRecord* host = find(key);
    if (!host || host->limit == 0 || now - host->limitSince < pause) return;
    // Restarting the pause here keeps a burst of answers to one step.
    host->limitSince = now;
    if (++host->limit >= full) {
        host->limit = 0;
        --limited;
    }
}

int HostRecords::limitOf(std::string_view key) const {
    if (limited == 0) return 0;
    const HostRecord* host = find(key);
    return host ? host->limit : 0;
}

void HostRecords::clearLimits() {
    // limitSince can stay: it is read only under a nonzero limit, and noteCrowded sets both.
    for (auto& [key, host] : records) host.limit = 0;
    limited = 0;
}
