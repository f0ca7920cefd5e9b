// The outline of a crawled site: the collector records every retrieved HTML
// page under its level and its parent, and the writer folds the levels from
// the deepest up into nested HTML with a click handler that opens and closes
// the folders.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>

#include "store/webdoccoll.h"

// The click handler written at the end of the outline file.
enum class ToggleScript {
    VBScript,    // the original handler, byte for byte
    JavaScript,  // the same behaviour for today's browsers
};

// Which writer makes the outline file: the original one, or the tree page.
enum class OutlineStyle {
    Classic,
    Tree,
};
// "classic" or "tree" in any letter case; the empty text is the classic style.
std::optional<OutlineStyle> outlineStyleFromText(std::string_view text);

class OutlineCollector : public WebDocumentVisitor {
  public:
    // One recorded page: (parent path, own path), or (path, path) at level 0.
    // While the file is written a page may become a finished folder; that
    // does not move it within its level.
    struct Entry {
        std::string first;
        std::string second;
        mutable bool isFolder = false;
        mutable std::string folderHtml;

        bool operator<(const Entry& other) const {
            return first != other.first ? first < other.first : second < other.second;
        }
    };
    using LevelSet = std::set<Entry>;

    OutlineCollector() = default;
    ~OutlineCollector() override = default;

    // Records Scanned documents of type "text/html" (any letter case) with a
    // known length. Always true.
    bool visit(WebDocument& document, const char* bodyText) override;

    // Adds an entry as visit would; for callers that fill a collector by hand.
    // A collector that keeps its entries elsewhere (on disk) takes them here.
    virtual void addEntry(int32_t level, std::string_view first, std::string_view second);

    const std::string& getSitePrefix() const { return sitePrefix; }
    void setSitePrefix(std::string_view prefix) { sitePrefix = std::string(prefix); }
    const std::map<int32_t, LevelSet>& getLevelTable() const { return levelTable; }
    std::map<int32_t, LevelSet>& getLevelTable() { return levelTable; }

  private:
    std::string sitePrefix;  // scheme "://" host [":" port], or "file:"
    std::map<int32_t, LevelSet> levelTable;
};

// Writes the outline file from the collector into out (open and empty). Reads
// the collector destructively: afterwards only level 0 holds entries. Texts
// taken from documents are HTML-escaped; so are the two icon links in the
// image tags, and the folder icon in the script is written as a string
// literal of the script's language that reads back as the link. Ordinary
// links (no '&', '<', '>', '"', line ends) come out as given.
// True when every byte reached the stream.
bool WriteOutlineFile(OutlineCollector& collector, std::string_view pageIcon,
                      std::string_view folderIcon, std::ostream& out,
                      ToggleScript script = ToggleScript::VBScript);

// The entries as the streaming writer reads them: one at a time, from a
// position in a level's order, so that none need be held in memory. A
// level's order is that of OutlineCollector::LevelSet.
class OutlineEntries {
  public:
    virtual ~OutlineEntries() = default;
    virtual const std::string& entriesSitePrefix() = 0;
    // How many levels hold entries, and the deepest of them (-1: none).
    virtual size_t levelCount() = 0;
    virtual int32_t deepestLevel() = 0;
    // The first entry of level at (first, second) or after it (strictly
    // after when strictly), into first and second; false when none.
    virtual bool nextEntry(int32_t level, std::string& first, std::string& second,
                           bool strictly) = 0;
    // The smallest parent of the entries of level whose page is own.
    virtual bool firstParentOf(int32_t level, std::string_view own, std::string& first) = 0;
    // The place of parent among the distinct parents of level's entries, in
    // their order; -1 when no entry of level has it.
    virtual int64_t parentNumber(int32_t level, std::string_view parent) = 0;
};

// A collector's levels as entries to stream (the collector is not changed).
class CollectedOutline : public OutlineEntries {
  public:
    explicit CollectedOutline(const OutlineCollector& collector) : collector(collector) {}
    const std::string& entriesSitePrefix() override { return collector.getSitePrefix(); }
    size_t levelCount() override;
    int32_t deepestLevel() override;
    bool nextEntry(int32_t level, std::string& first, std::string& second,
                   bool strictly) override;
    bool firstParentOf(int32_t level, std::string_view own, std::string& first) override;
    int64_t parentNumber(int32_t level, std::string_view parent) override;

  private:
    const OutlineCollector& collector;
    // Made for a level when first asked.
    std::map<int32_t, std::map<std::string_view, std::string_view>> parentsByPage;
    std::map<int32_t, std::map<std::string_view, int64_t>> numbers;
};

// Writes the same bytes as WriteOutlineFile, depth first: a folder's pages
// are read as it is written, and only the path from level 0 to the folder
// being written is held (on the heap, not the stack: a chain of a million
// pages is one folder in another).
bool WriteOutlineStream(OutlineEntries& entries, std::string_view pageIcon,
                        std::string_view folderIcon, std::ostream& out,
                        ToggleScript script = ToggleScript::VBScript);

// "&amp;", "&lt;", "&gt;", "&quot;" for the four characters; all else as is.
std::string htmlEscape(std::string_view text);
