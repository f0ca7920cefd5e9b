#include "frontier/frontier.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "store/crawlstore.h"
#include "url/url.h"

namespace {

using Walk = Frontier::Walk;

// The texts a walk is shown, walking each unless it is in stopAt.
std::vector<std::string> walk(Frontier& frontier, const std::string& stopAt = "") {
    std::vector<std::string> shown;
    frontier.walkAhead([&](Frontier::QueuedText& entry) {
        if (entry.walkedAhead()) return Walk::Pass;
        shown.emplace_back(entry.text());
        return std::string(entry.text()) == stopAt ? Walk::Stop : Walk::Walked;
    });
    return shown;
}

TEST(FrontierTest, TakesLowestDepthFirstEachLevelOnceAndInOrder) {
    HostRecords hosts;
    Frontier frontier(hosts);
    frontier.add("c", 2);
    frontier.add("a", 1);
    frontier.add("b", 1);
    frontier.add("a", 1);  // already there
    frontier.add("a", 2);  // another level: its own entry
    EXPECT_EQ(frontier.size(), 4u);
    std::vector<std::string> order;
    while (auto next = frontier.takeNext()) order.emplace_back(next->text());
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c", "a"}));
    EXPECT_FALSE(frontier.takeNext());
    // Taken, a text may come again (the retry re-queue).
    frontier.requeue("a", 1);
    ASSERT_EQ(frontier.size(), 1u);
    EXPECT_EQ(frontier.takeNext()->text(), "a");
}

TEST(FrontierTest, TheWalkAheadGoesOnWhereItStoppedAndBackForALowerLevel) {
    HostRecords hosts;
    Frontier frontier(hosts);
    for (const char* text : {"a", "b", "c"}) frontier.add(text, 2);
    EXPECT_EQ(walk(frontier, "b"), (std::vector<std::string>{"a", "b"}));
    // b was not dealt with: the next walk starts there.
    EXPECT_EQ(walk(frontier), (std::vector<std::string>{"b", "c"}));
    EXPECT_TRUE(walk(frontier).empty());
    // An entry below the walked ones is met next, then the new ones after.
    frontier.add("low", 1);
    frontier.add("d", 2);
    EXPECT_EQ(walk(frontier), (std::vector<std::string>{"low", "d"}));
    // Taking entries keeps the hint on what is left.
    frontier.takeNext();
    frontier.add("e", 2);
    EXPECT_EQ(walk(frontier), (std::vector<std::string>{"e"}));
}

TEST(FrontierTest, AForgottenRecordKeepsItsPlaceAsText) {
    RecordMap records;
    auto [record, added] = records.emplace(RecordKey(SharedURL(), "http://h/a"),
                                           WebDocument(URL("http://h/a"), 1, ""));
    ASSERT_TRUE(added);
    HostRecords hosts;
    Frontier frontier(hosts);
    frontier.add("http://h/a", 1, &*record);
    frontier.add("http://h/b", 1);
    EXPECT_EQ(frontier.levels().at(1).front().record(), &*record);
    frontier.forget("http://h/a");
    records.clear();
    auto first = frontier.takeNext();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->record(), nullptr);
    EXPECT_EQ(first->text(), "http://h/a");
    // Still one entry per text: the same text is not queued twice.
    frontier.add("http://h/b", 1);
    EXPECT_EQ(frontier.size(), 1u);
}

// The queue kept in a crawl store: depth order, first come first served in a
// depth, a lower depth queued behind the read-ahead still first, and what
// is left found again by a frontier on the reopened store.
TEST(FrontierStoreTest, TheQueueInAStoreKeepsItsOrderAcrossAnOpening) {
    char folder[] = "/tmp/arbormap-frontier-XXXXXX";
    ASSERT_TRUE(::mkdtemp(folder));
    const std::string dir = std::string(folder) + "/store";
    const StoreIdentity identity{"http://site.example/", "test"};
    HostRecords hosts;
    std::vector<std::string> order;
    {
        std::string error;
        auto store = CrawlStore::open(dir, identity, error);
        ASSERT_TRUE(store) << error;
        StoreBacklog backlog(*store, 0);
        Frontier frontier(hosts);
        frontier.setBacklog(&backlog);
        EXPECT_FALSE(frontier.inMemory());
        for (int i = 0; i < 300; ++i) frontier.add("d2-" + std::to_string(i), 2);
        frontier.add("d1-a", 1);
        EXPECT_EQ(frontier.size(), 301u);
        EXPECT_TRUE(walk(frontier).empty());  // nothing walks ahead on disk
        order.emplace_back(frontier.takeNext()->text());
        order.emplace_back(frontier.takeNext()->text());
        // Behind the entries read ahead, but of a lower depth: next.
        frontier.requeue("d1-b", 1);
        order.emplace_back(frontier.takeNext()->text());
        order.emplace_back(frontier.takeNext()->text());
        EXPECT_EQ(frontier.size(), 298u);
        store->commit();
    }
    EXPECT_EQ(order, (std::vector<std::string>{"d1-a", "d2-0", "d1-b", "d2-1"}));
    std::string error;
    auto store = CrawlStore::open(dir, identity, error);
    ASSERT_TRUE(store) << error;
    StoreBacklog backlog(*store, 298);
    Frontier frontier(hosts);
    frontier.setBacklog(&backlog);
    std::vector<std::string> rest;
    while (auto next = frontier.takeNext()) rest.emplace_back(next->text());
    ASSERT_EQ(rest.size(), 298u);
    EXPECT_EQ(rest.front(), "d2-2");
    EXPECT_EQ(rest.back(), "d2-299");
    EXPECT_EQ(frontier.size(), 0u);
    EXPECT_TRUE(store->queueEmpty());
    std::filesystem::remove_all(folder);
}

}  // namespace
