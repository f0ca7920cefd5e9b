/*
 * Hands out queued URLs by ascending depth, oldest first within a level, from memory or from a
 * backlog that replaces the memory queue while set. In memory each level is a deque paired with a
 * hash index of pointers to its elements, so adding and taking change both together. They also
 * adjust where the walk ahead resumes.
 */
#include "frontier/frontier.h"

#include "store/crawlstore.h"
#include "support/trace.h"
#include "http/origin.h"
#include "url/url.h"

namespace {
const char* const LIB = "weblib";
const char* const MOD = "webscan";
}  // namespace

void Frontier::clear() {
    queue.clear();
    queuedTexts.clear();
    walkDepth = INT32_MIN;
    walkSkip = 0;
}

void Frontier::add(std::string_view text, int32_t depth, Record* record) {
    if (trace::anyOutputOn) {
        std::string argument = std::string(text) + "," + std::to_string(depth);
        traceEnter(LIB, MOD, "WebScanner::queueDocument", "$s", argument.c_str());
    }
    // The index mirrors the list, so the duplicate test does not walk a level
    // of tens of thousands of texts for every link.
    if (backlog) {
        backlog->push(text, depth);
        traceExit(LIB, MOD, "");
        return;
    }
    auto& queued = queuedTexts[depth];
    const std::size_t hash = hashOf(text);
    if (!findQueued(queued, hash, text)) {
        QueueLevel& level = queue[depth];
        // An entry below the walked ones: the walk goes on from there.
        if (depth < walkDepth) {
            // With the walk at depth 3 and a new entry at depth 2 behind 4 others, the walk
            // resumes at depth 2, skip 4.
            walkDepth = depth;
            walkSkip = level.size();
        }
        if (record)
            level.emplace_back(*record);
        else
            level.emplace_back(text);
        // Only after the append does the entry have the address the index keeps.
        queued.insert(hash, &level.back());
    }
    traceExit(LIB, MOD, "");
}

std::optional<Frontier::QueuedText> Frontier::takeNext() {
    if (backlog) {
        std::string text;
        int32_t depth = 0;
        if (!backlog->pop(text, depth)) return std::nullopt;
        return QueuedText(text);
    }
    for (auto& [depth, level] : queue) {
        if (level.empty()) continue;
        QueuedText& next = level.front();
        // By its text, before the entry goes.
        queuedTexts[depth].erase(hashOf(next.text()),
                                 [&](const QueuedText& entry) { return &entry == &next; });
        std::optional<QueuedText> taken(std::move(next));
        level.pop_front();
        // Popping shifts positions down by one: a skip of 5 becomes 4.
        if (depth == walkDepth && walkSkip > 0) --walkSkip;
        return taken;
    }
    return std::nullopt;
}

// Must run while the record still exists, since the lookup reads texts through it. One text may be
// queued at several depths, so every level is searched.
void Frontier::forget(std::string_view key) {
    if (backlog) return;  // entries are texts there
    const std::size_t hash = hashOf(key);
    for (auto& [depth, queued] : queuedTexts) {
        QueuedText* entry = findQueued(queued, hash, key);
        if (!entry || entry->own()) continue;
        entry->setOwn(key);
    }
}

std::size_t Frontier::size() const {
    if (backlog) return backlog->size();
    std::size_t count = 0;
    for (const auto& [depth, level] : queue) count += level.size();
    return count;
}

void Frontier::waitTurn(const URL& url) {
    if (waitMs <= 0 || url.getHost().empty()) return;
    hosts.waitTurn(Origin::of(url), waitMs);
}

void StoreBacklog::push(std::string_view text, int32_t depth) {
    store.enqueue(text, depth);
    ++held;
}

bool StoreBacklog::pop(std::string& text, int32_t& depth) {
    if (!store.dequeue(text, depth)) return false;
    // The starting count comes from the caller; the test keeps the unsigned value from wrapping
    // below zero.
    if (held > 0) --held;
    return true;
}
