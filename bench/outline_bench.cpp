// The outline of a 10,000-page crawl: recording the pages and writing the file.
#include <benchmark/benchmark.h>

#include <sstream>

#include "control/outline.h"
#include "control/sitemap.h"
#include "control/treeoutline.h"
#include "store/webdoc.h"

namespace {

// A site ten pages wide at every level: page i's parent is page (i - 1) / 10.
std::vector<WebDocument> crawledPages(std::size_t n) {
    std::vector<std::string> paths(n);
    std::vector<int> depth(n);
    std::vector<WebDocument> docs;
    docs.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Integer division groups the pages by ten: pages 21 to 30 have parent 2, and page 2 has
        // parent 0, so page 25 gets depth 2 and the path /site/d2/page25.html. A parent's number
        // is below its child's, so its depth and path are already filled in here.
        std::size_t parent = i ? (i - 1) / 10 : 0;
        depth[i] = i ? depth[parent] + 1 : 0;
        paths[i] = i ? "/site/d" + std::to_string(depth[i]) + "/page" + std::to_string(i) + ".html"
                     : "/site/index.html";
        // Page 0 has no parent and is given an empty referrer path.
        WebDocument doc(URL("http://www.example.org" + paths[i]), depth[i], i ? paths[parent] : "");
        doc.state = WebDocument::Scanned;
        doc.contentType = "text/html";
        doc.contentLength = 4000;
        // The "&" puts a character into every title that HTML has to escape.
        doc.title = "Page " + std::to_string(i) + " & more";
        docs.push_back(std::move(doc));
    }
    return docs;
}

void BM_OutlineCollect(benchmark::State& state) {
    auto docs = crawledPages(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        OutlineCollector collector;
        // The pages come in number order, so the collector meets a parent before its children.
        for (auto& doc : docs) collector.visit(doc, nullptr);
        benchmark::DoNotOptimize(collector.getLevelTable().size());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * docs.size()));
}

void BM_OutlineWrite(benchmark::State& state) {
    auto docs = crawledPages(static_cast<std::size_t>(state.range(0)));
    OutlineCollector filled;
    for (auto& doc : docs) filled.visit(doc, nullptr);
    std::size_t bytes = 0;
    for (auto _ : state) {
        // Copying the filled collector and making the stream are kept off the clock. The copy is
        // needed in every iteration, because a collector that was written once can't serve again.
        state.PauseTiming();
        OutlineCollector collector = filled;  // the writer consumes its collector
        std::ostringstream out;
        state.ResumeTiming();
        WriteOutlineFile(collector, "page.gif", "folder.gif", out, ToggleScript::JavaScript);
        // str() returns a copy of the text, and that copy falls inside the timed part.
        bytes += out.str().size();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * docs.size()));
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_TreeOutlineWrite(benchmark::State& state) {
    auto docs = crawledPages(static_cast<std::size_t>(state.range(0)));
    OutlineCollector collector;
    TreeOutlineOptions options;
    options.pageIcon = "page.gif";
    options.folderIcon = "folder.gif";
    options.siteAddress = "http://www.example.org/site/";
    for (auto& doc : docs) {
        collector.visit(doc, nullptr);
        // Titles are keyed by the URL's path, apart from the collector, and filled before the loop
        // along with it.
        options.titles[doc.url.getPath()] = doc.title;
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::ostringstream out;
        WriteTreeOutline(collector, options, out);  // reads the collector only
        bytes += out.str().size();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * docs.size()));
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_SitemapBuild(benchmark::State& state) {
    auto docs = crawledPages(static_cast<std::size_t>(state.range(0)));
    RAMCacheWebDocumentCollection crawl;
    for (auto& doc : docs) {
        // Set on the document before addDocument, so that the crawl's record is made from a page
        // with a modification time.
        doc.lastModified = 1714566600;
        crawl.addDocument(doc);
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        // The entries are drawn from the crawl again in each iteration, so the figure covers
        // collecting them as well as building the text.
        auto files = buildSitemapFiles(sitemapEntries(crawl), "/tmp/sitemap.xml",
                                       "http://www.example.org/site/");
        for (const auto& file : files) bytes += file.text.size();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * docs.size()));
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

}  // namespace

BENCHMARK(BM_TreeOutlineWrite)->Arg(10000)->Unit(benchmark::kMillisecond);
// The sitemap protocol allows 50,000 addresses in a file, so 10,000 pages fit in one and 60,000
// need more than one.
BENCHMARK(BM_SitemapBuild)->Arg(10000)->Arg(60000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OutlineCollect)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OutlineWrite)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
