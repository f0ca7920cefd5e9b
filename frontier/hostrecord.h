// What one crawl knows about each origin it talks to: when it last asked,
// its robots.txt rules once fetched, documents given up there, and the
// crowding limit (how many retrievals ahead it may have at once after this
// crawl crowded it). Owned by the crawl; nothing here outlives it.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "http/origin.h"
#include "http/retrypolicy.h"
#include "frontier/robots.h"

struct HostRecord {
    using Clock = std::chrono::steady_clock;

    // The last request made to the origin, when there was one.
    std::optional<Clock::time_point> lastRequest;
    // robots.txt, once fetched.
    std::optional<RobotsRules> robots;
    // Documents of this origin given up for good.
    int failures = 0;
    // 0: not limited; else the retrievals ahead at once it may have, grown
    // back by one each pause of crowding since limitSince.
    int limit = 0;
    Clock::time_point limitSince{};
    // Once it answered 429: how hard it is pressed since (see retry::HostPace).
    std::optional<retry::HostPace> pace;
};

class HostRecords {
  public:
    // The record of origin's key, made empty when new.
    HostRecord& at(std::string_view key);
    HostRecord& at(const Origin& origin) { return at(origin.key()); }
    // The record of key, or null.
    HostRecord* find(std::string_view key);
    const HostRecord* find(std::string_view key) const;

    // Politeness: once the last request to origin is waitMs old, stamps the
    // next one. Sleeps on the calling thread until then.
    void waitTurn(const Origin& origin, int waitMs);

    // A host this crawl crowded gets fewer retrievals at once: no more than
    // the others open then, one less at least (full: the most it may have).
    void noteCrowded(std::string_view key, int full, int othersOpen,
                     HostRecord::Clock::time_point now);
    // An answer came without crowding: the limit grows by one each pause,
    // and goes once it is full again.
    void noteAnswered(std::string_view key, int full, HostRecord::Clock::time_point now,
                      std::chrono::seconds pause);
    // The crowding limit of key; 0 when none.
    int limitOf(std::string_view key) const;
    bool anyLimited() const { return limited > 0; }

    // The crowding limits go (a new crawl starts with none); the rest stays.
    void clearLimits();
    void clear() {
        records.clear();
        limited = 0;
    }

  private:
    std::map<std::string, HostRecord, std::less<>> records;
    int limited = 0;  // records with a limit
};
