// Storing documents in the in-memory collection and finding them again, at
// the sizes a crawl reaches.
#include <benchmark/benchmark.h>

#include "bench/corpus.h"
#include "store/webdoc.h"
#include "store/webdoccoll.h"

namespace {

// The page number makes every URL distinct, while the section repeats after 37: i = 40 gives
// section3/page40.html.
std::vector<URL> siteUrls(std::size_t n) {
    std::vector<URL> urls;
    urls.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        urls.emplace_back("http://www.example.org/section" + std::to_string(i % 37) + "/page" +
                          std::to_string(i) + ".html");
    return urls;
}

void BM_CollectionStore(benchmark::State& state) {
    auto urls = siteUrls(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        // Built and destroyed inside the timed loop, so each pass starts empty and its time
        // includes making the documents and freeing the collection, but not building the URLs.
        RAMCacheWebDocumentCollection collection;
        for (const auto& url : urls) collection.addDocument(WebDocument(url, 1, "/section1/"));
        benchmark::DoNotOptimize(collection.documentCount());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * urls.size()));
}

// Half the lookups hit, half miss, as link checks during a crawl do.
void BM_CollectionContains(benchmark::State& state) {
    auto n = static_cast<std::size_t>(state.range(0));
    auto urls = siteUrls(2 * n);
    RAMCacheWebDocumentCollection collection;
    // Only the even-numbered URLs are stored. With n = 1000, 2000 are looked up and 1000 found,
    // hits and misses alternating.
    for (std::size_t i = 0; i < n; ++i) collection.addDocument(WebDocument(urls[2 * i], 1, "/"));
    // Summed over all passes and handed to DoNotOptimize, so the compiler cannot drop the lookups
    // as unused.
    std::size_t hits = 0;
    for (auto _ : state) {
        for (const auto& url : urls) hits += collection.contains(url);
    }
    benchmark::DoNotOptimize(hits);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * urls.size()));
}

void BM_CollectionGetDocument(benchmark::State& state) {
    auto urls = siteUrls(static_cast<std::size_t>(state.range(0)));
    RAMCacheWebDocumentCollection collection;
    for (const auto& url : urls) collection.addDocument(WebDocument(url, 1, "/"));
    for (auto _ : state) {
        // Every URL was stored above, so each lookup hits; reading the depth makes the returned
        // document count as used.
        for (const auto& url : urls) benchmark::DoNotOptimize(collection.getDocument(url).depth);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * urls.size()));
}

}  // namespace

// The sizes grow tenfold, so a cost per item that rises between them shows storing is not
// constant-time.
BENCHMARK(BM_CollectionStore)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CollectionContains)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CollectionGetDocument)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
