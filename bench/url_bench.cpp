// URL parses per second over the links of the corpus, resolved against the
// page they were found in, as the tag handlers do.
#include <benchmark/benchmark.h>

#include "bench/corpus.h"
#include "url/url.h"

namespace {

struct LinkSet {
    std::vector<URL> contexts;
    std::vector<std::size_t> contextOf;
    std::vector<std::string> texts;
};

// The example site's links and the first 50,000 of the generated pages:
// relative, rooted, absolute with and without port, refs, queries, mailto.
const LinkSet& linkSet() {
    static const LinkSet set = [] {
        LinkSet s;
        auto add = [&](const bench::Corpus& corpus, std::size_t limit) {
            std::string lastPage;
            for (const auto& link : bench::linkTexts(corpus)) {
                if (s.texts.size() >= limit) break;
                if (link.page != lastPage) {
                    s.contexts.emplace_back(link.page);
                    lastPage = link.page;
                }
                s.contextOf.push_back(s.contexts.size() - 1);
                s.texts.push_back(link.text);
            }
        };
        add(bench::exampleSite(), 50000);
        add(bench::generatedSite(), 50000);
        return s;
    }();
    return set;
}

void BM_ParseLink(benchmark::State& state) {
    const LinkSet& set = linkSet();
    std::size_t valid = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < set.texts.size(); ++i) {
            URL url(set.contexts[set.contextOf[i]], set.texts[i]);
            valid += url.isValid();
        }
    }
    benchmark::DoNotOptimize(valid);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * set.texts.size()));
    state.SetLabel(std::to_string(set.texts.size()) + " links");
}

// Every link parsed by parse into one URL again and again: the texts keep
// their storage from parse to parse.
template <void (URL::*parse)(const URL&, std::string_view)>
void parseEachInto(benchmark::State& state, const LinkSet& set) {
    std::size_t valid = 0;
    URL url;
    for (auto _ : state) {
        for (std::size_t i = 0; i < set.texts.size(); ++i) {
            (url.*parse)(set.contexts[set.contextOf[i]], set.texts[i]);
            valid += url.isValid();
        }
    }
    benchmark::DoNotOptimize(valid);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * set.texts.size()));
}

// The same links parsed in place, as the crawler's link handler does.
void BM_ParseLinkInPlace(benchmark::State& state) {
    const LinkSet& set = linkSet();
    parseEachInto<&URL::parseurl>(state, set);
    state.SetLabel(std::to_string(set.texts.size()) + " links");
}

// The same links through the pattern table alone, beside the fast path.
void BM_ParseLinkTable(benchmark::State& state) {
    parseEachInto<&URL::parseurlByTable>(state, linkSet());
}

// Absolute texts alone, as the start URL and base tags are parsed.
void BM_ParseAbsolute(benchmark::State& state) {
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> t;
        const LinkSet& set = linkSet();
        for (std::size_t i = 0; i < set.texts.size(); ++i)
            t.push_back(URL(set.contexts[set.contextOf[i]], set.texts[i]).getString());
        return t;
    }();
    for (auto _ : state) {
        for (const auto& text : texts) {
            URL url(text);
            benchmark::DoNotOptimize(url.isValid());
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * texts.size()));
}

void BM_GetStringNoRef(benchmark::State& state) {
    const LinkSet& set = linkSet();
    std::vector<URL> urls;
    for (std::size_t i = 0; i < set.texts.size(); ++i)
        urls.emplace_back(set.contexts[set.contextOf[i]], set.texts[i]);
    for (auto _ : state) {
        for (const auto& url : urls) benchmark::DoNotOptimize(url.getStringNoRef());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * urls.size()));
}

}  // namespace

BENCHMARK(BM_ParseLink)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseLinkInPlace)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseLinkTable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseAbsolute)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetStringNoRef)->Unit(benchmark::kMillisecond);
