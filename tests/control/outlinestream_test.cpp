// The streaming writers, over the collector and over the crawl store, write
// the bytes of the folding writer and of the tree writer: on hand-made shapes that reach each of
// its rules, and on many random ones.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>
#include <vector>

#include "control/outline.h"
#include "control/outlinestore.h"
#include "control/treeoutline.h"

namespace {

// One link of the crawl: first is the path of the parent on the level above, second the page's own
// path. {2, "/a", "/a/1"} puts /a/1 on level 2 below /a. Entries of level 0 have no parent and
// carry their own path in both.
struct Added {
    int32_t level;
    std::string first, second;
};
// Input for one comparison. It holds no expected text, since the output of the folding writer and
// of the tree writer serves as the reference.
struct Shape {
    const char* name;
    std::string prefix;
    std::vector<Added> entries;
};

class OutlineStreamTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char folder[] = "/tmp/arbormap-outline-XXXXXX";
        // mkdtemp writes the unique name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        ASSERT_TRUE(::mkdtemp(folder));
        root_ = folder;
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    // The three writers' files; the store is made once and reused, as a
    // resumed crawl's store holds the last outline's table.
    void expectSame(const Shape& shape, ToggleScript script = ToggleScript::VBScript) {
        // Adds the shape's name to every failure below. A failed ASSERT leaves only this function,
        // so the caller goes on with its next shape.
        SCOPED_TRACE(shape.name);
        OutlineCollector folded;
        folded.setSitePrefix(shape.prefix);
        for (const Added& a : shape.entries) folded.addEntry(a.level, a.first, a.second);
        // Copied before WriteOutlineFile gets folded, so the other writers start from the entries
        // as they were added, whatever that call does to its argument.
        OutlineCollector kept = folded;

        std::ostringstream expected, inMemory, onDisk;
        // The icon names contain characters that are special in HTML, so a writer that escaped
        // them differently would fail the byte comparison.
        ASSERT_TRUE(WriteOutlineFile(folded, "p&.gif", "f\"<.gif", expected, script));
        CollectedOutline collected(kept);
        ASSERT_TRUE(WriteOutlineStream(collected, "p&.gif", "f\"<.gif", inMemory, script));
        EXPECT_EQ(inMemory.str(), expected.str());

        if (!store_) {
            std::string error;
            store_ = CrawlStore::open(root_ + "/crawl", {"http://a.example/", "o"}, error);
            ASSERT_TRUE(store_) << error;
        }
        // A new outline over the same store for each shape: rows left from the shape before would
        // show up as a difference in the output.
        StoredOutline stored(*store_);
        stored.setSitePrefix(shape.prefix);
        for (const Added& a : shape.entries) stored.addEntry(a.level, a.first, a.second);
        // Comes after the last entry and before the first read of the stored outline.
        stored.finish();
        ASSERT_TRUE(WriteOutlineStream(stored, "p&.gif", "f\"<.gif", onDisk, script));
        EXPECT_EQ(onDisk.str(), expected.str());

        // The tree style, its titles given in order: the first for a path wins.
        TreeOutlineOptions options;
        options.pageIcon = "p.gif";
        options.folderIcon = script == ToggleScript::JavaScript ? "" : "f.gif";
        options.siteAddress = shape.prefix;
        // A fixed time rather than the clock, so a time in the output cannot make the three texts
        // differ.
        options.crawlTime = 1700000000;
        // Only entries 0, 3, 6 and so on get a title, so the lookups are tried both with and
        // without a result. The angle brackets in the text put escaping to the test as well.
        for (size_t k = 0; k < shape.entries.size(); k += 3) {
            const std::string text = "T<" + std::to_string(k) + ">";
            // emplace leaves a path that is already there alone, so the map keeps the first title.
            // addTitle gets the same sequence and has to settle repeats the same way.
            options.titles.emplace(shape.entries[k].second, text);
            stored.addTitle(shape.entries[k].second, text);
        }
        std::ostringstream tree, treeInMemory, treeOnDisk;
        ASSERT_TRUE(WriteTreeOutline(kept, options, tree));
        // A null pointer means the page has no title. Otherwise the pointer leads into
        // options.titles, which must not change while the writer runs.
        auto fromMap = [&](const std::string& path) -> const std::string* {
            auto at = options.titles.find(path);
            return at == options.titles.end() ? nullptr : &at->second;
        };
        // WriteOutlineStream has already read this outline to its end, so an outline must be
        // readable from the start more than once. The same holds for the stored one below.
        ASSERT_TRUE(WriteTreeOutlineStream(collected, options, fromMap, treeInMemory));
        EXPECT_EQ(treeInMemory.str(), tree.str());
        store_->refreshTable();
        ASSERT_TRUE(WriteTreeOutlineStream(
            stored, options, [&](const std::string& path) { return stored.title(path); },
            treeOnDisk));
        EXPECT_EQ(treeOnDisk.str(), tree.str());
        // Checked last, so that it covers all use of the store for this shape, and prints the
        // store's own message.
        EXPECT_FALSE(store_->failed()) << store_->error();
    }

    std::string root_;
    // Belongs to the fixture, so each test opens its own store, while all shapes within a test go
    // through the same one.
    std::unique_ptr<CrawlStore> store_;
};

TEST_F(OutlineStreamTest, ShapesOfEveryRule) {
    // The length keeps the NUL inside the path; built from the literal alone, the string would end
    // after "/n".
    const std::string nul("/n\0ul", 5);
    const std::vector<Shape> shapes = {
        {"nothing", "http://a.example", {}},
        {"a bare start page", "http://a.example", {{0, "/", "/"}}},
        {"two levels of folders",
         "http://a.example",
         {{0, "/", "/"},
          {1, "/", "/b"},
          {1, "/", "/a"},
          {2, "/a", "/a/1"},
          {2, "/b", "/b/1"},
          {3, "/a/1", "/a/1/x"}}},
        // Parents missing from the level above are numbered all the same and
        // take their pages with them.
        {"missing parents",
         "http://a.example:8080",
         {{0, "/", "/"},
          {1, "/", "/m"},
          {2, "/gone", "/g1"},
          {2, "/m", "/m1"},
          {2, "/zz", "/z1"},
          {3, "/g1", "/deep"}}},
        // The same page under two parents: the smaller parent takes the folder.
        {"a page twice in a level",
         "http://a.example",
         {{0, "/", "/"},
          {1, "/", "/p"},
          {1, "/", "/q"},
          {2, "/p", "/same"},
          {2, "/q", "/same"},
          {3, "/same", "/leaf"}}},
        // A level with no entries: what is below it is left out, and the
        // indents run out before level 0.
        {"a gap in the levels",
         "http://a.example",
         {{0, "/", "/"}, {1, "/", "/x"}, {3, "/y", "/z"}, {4, "/z", "/w"}}},
        {"several level-0 entries",
         "file:",
         {{0, "///s/b.html", "///s/b.html"},
          {0, "///s/a.html", "///s/a.html"},
          {1, "///s/a.html", "///s/c.html"}}},
        {"texts to escape and parse",
         "http://a.example",
         {{0, "/<&>\"", "/<&>\""},
          {1, "/<&>\"", "/a b?c#d"},
          {1, "/<&>\"", "/./x/../y"},
          {2, "/a b?c#d", "/&%&%"},
          {1, "/<&>\"", nul},
          {2, nul, "/under-nul"}}},
        {"a chain", "http://a.example", {}},
    };
    std::vector<Shape> all = shapes;
    // The chain must stay the last shape in the list, because it is found by position and filled
    // here. The reference holds as long as nothing is added to the vector.
    Shape& chain = all.back();
    chain.entries.push_back({0, "/", "/"});
    std::string parent = "/";
    // Each page is the only child of the one before: /c1 below /, /c2 below /c1, down to /c300 on
    // level 300.
    for (int level = 1; level <= 300; ++level) {
        std::string own = "/c" + std::to_string(level);
        chain.entries.push_back({level, parent, own});
        parent = own;
    }
    for (const Shape& shape : all) expectSame(shape);
    // Index 2 is the shape with two levels of folders; a shape inserted before it would move the
    // index. The other runs use the default script.
    expectSame(all[2], ToggleScript::JavaScript);
}

TEST_F(OutlineStreamTest, RandomShapes) {
    // The seed is fixed and the generator's sequence is set by the standard, so a failing round
    // comes back on the next run.
    std::mt19937 random(35);
    for (int round = 0; round < 60; ++round) {
        Shape shape{"random", round % 3 == 0 ? "file:" : "http://a.example", {}};
        const int pages = 1 + static_cast<int>(random() % 200);
        const int names = 1 + static_cast<int>(random() % 150);  // so that paths repeat
        const int depth = 1 + static_cast<int>(random() % 6);
        // Levels run from 0 to depth, hence one list more than depth. Each list holds the paths
        // placed on that level so far, from which parents are drawn.
        std::vector<std::vector<std::string>> byLevel(depth + 1);
        byLevel[0].push_back("/");
        shape.entries.push_back({0, "/", "/"});
        for (int k = 0; k < pages; ++k) {
            const int level = 1 + static_cast<int>(random() % depth);
            const std::string own = "/p" + std::to_string(random() % names);
            std::string first;
            // About one page in ten, and each page whose upper level is still empty, gets a parent
            // that is on no level, since own paths start with "/p". Page levels are drawn at
            // random, so a page of level 3 may well come before any of level 2.
            if (!byLevel[level - 1].empty() && random() % 10 != 0)
                first = byLevel[level - 1][random() % byLevel[level - 1].size()];
            else
                first = "/orphan" + std::to_string(random() % 5);
            shape.entries.push_back({level, first, own});
            byLevel[level].push_back(own);
        }
        // In every seventh round a second start page arrives after all the deeper entries, so the
        // writers cannot count on level 0 being complete at the beginning.
        if (round % 7 == 0) shape.entries.push_back({0, "/other", "/other"});
        expectSame(shape);
    }
}

}  // namespace
