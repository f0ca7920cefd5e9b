// The outline's entries kept in the crawl store rather than in memory: a
// collector for a crawl on disk, read back by the streaming writer. Memory
// holds the count of entries per level and nothing per page.
//
// The store's table holds, per level (big-endian, so levels sort in order):
//   'e' level first second   an entry, in the level's order
//   'b' level second first   the same by page: the first is its smallest parent
//   'n' level first          the place of a parent among the level's (finish())
//   't' path seq             a page's title, when titles are kept; the first
//                            one given for a path is the one read back
// Texts are written with 0 as 0 0xFF and end with 0 1, so that the keys sort
// as the pairs of texts do.
#pragma once

#include <set>

#include "control/outline.h"
#include "store/crawlstore.h"

class StoredOutline : public OutlineCollector, public OutlineEntries {
  public:
    // Empties the store's table: entries of an earlier writing are not mixed in.
    explicit StoredOutline(CrawlStore& store);

    void addEntry(int32_t level, std::string_view first, std::string_view second) override;
    // With titles kept, visit keeps the title of each page it enters too (the
    // tree style names its pages by them), as pageTitlesByPath would.
    void keepTitles() { titlesKept = true; }
    bool visit(WebDocument& document, const char* bodyText) override;
    void addTitle(std::string_view path, std::string_view title);
    // The first title given for path, or null; good until the next call.
    const std::string* title(const std::string& path);
    // Whether the store failed a write or a read (then the outline is not whole).
    bool failed() const { return store.failed(); }
    // Numbers the parents; call once every entry is in, before writing.
    void finish();

    const std::string& entriesSitePrefix() override { return getSitePrefix(); }
    size_t levelCount() override { return levels.size(); }
    int32_t deepestLevel() override { return levels.empty() ? -1 : *levels.rbegin(); }
    bool nextEntry(int32_t level, std::string& first, std::string& second, bool strictly) override;
    bool firstParentOf(int32_t level, std::string_view own, std::string& first) override;
    int64_t parentNumber(int32_t level, std::string_view parent) override;

  private:
    CrawlStore& store;
    std::set<int32_t> levels;       // the levels entries were added to
    std::string key, found, value;  // reused for every look-up
    bool titlesKept = false;
    uint64_t titles = 0;  // given so far: their order
};
