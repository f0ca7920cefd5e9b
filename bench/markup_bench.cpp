// Tokenizer and link extraction throughput, beside a plain read of the same
// bytes through the same stream class, so the ratio shows what parsing costs.
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench/corpus.h"
#include "support/charref.h"
#include "html/mtoken.h"
#include "store/webdoc.h"
#include "store/webdoccoll.h"
#include "html/webscanp.h"

namespace {

// Walks a corpus of pages in steps of rising cost, from copying blocks and looking for "<" up to
// full link extraction, so the rates can be set side by side. corpusFor takes the first argument
// as the corpus, 0 for the example site and anything else for the generated one;
// BM_TokenizeAnchorsStyles uses that argument for style reports instead. Every timed iteration
// goes over all pages once. Parsers, visitors and page URLs are made before the timed loop,
// streams, documents and tokenizers inside it for each page, and the sums go to DoNotOptimize so
// the work stays.
const bench::Corpus& corpusFor(const benchmark::State& state) {
    return state.range(0) == 0 ? bench::exampleSite() : bench::generatedSite();
}

// Has to come after the timed loop, when iterations() holds the number of passes made: 50 passes
// over a corpus of 1,000,000 bytes report 50,000,000 bytes.
void label(benchmark::State& state, const bench::Corpus& corpus) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus.bytes));
    state.SetLabel((state.range(0) == 0 ? "example site, " : "generated, ") +
                   std::to_string(corpus.pages.size()) + " pages, " + std::to_string(corpus.bytes) +
                   " bytes");
}

// The floor: every byte taken from the stream in the tokenizer's block size.
void BM_PlainRead(benchmark::State& state) {
    const auto& corpus = corpusFor(state);
    char block[MarkupTokenizer::blockSize];
    for (auto _ : state) {
        for (const auto& page : corpus.pages) {
            MemoryInputStream in(page.body);
            // A last block that comes up short fails the read but still leaves a count, so
            // gcount() keeps it in the measurement. With blocks of 4 bytes and a page of 10, the
            // third read brings 2 bytes, and the eof test then leaves without a further read.
            while (in.read(block, sizeof block) || in.gcount() > 0) {
                benchmark::DoNotOptimize(block);
                if (in.eof()) break;
            }
        }
    }
    label(state, corpus);
}

// The least a tag scanner has to do: find every "<".
void BM_MemchrScan(benchmark::State& state) {
    const auto& corpus = corpusFor(state);
    for (auto _ : state) {
        std::size_t opens = 0;
        for (const auto& page : corpus.pages) {
            const char* p = page.body.data();
            const char* end = p + page.body.size();
            // Stepping past each hit keeps the search moving, and once nothing is left memchr
            // returns null and ends the loop: "<a><b>" is hit at offsets 0 and 3, so opens is 2.
            while ((p = static_cast<const char*>(std::memchr(p, '<', end - p)))) {
                ++opens;
                ++p;
            }
        }
        benchmark::DoNotOptimize(opens);
    }
    label(state, corpus);
}

class CountingVisitor : public MarkupVisitor {
  public:
    void tag(const char*, char* attributes, int tagIndex) override {
        // A checksum rather than a number of tags: index 5 with attributes adds 7, without them 6.
        // It makes the visitor read both the index and the first byte of the attribute text.
        count += 1 + static_cast<std::size_t>(tagIndex) + (attributes[0] != 0);
    }
    void styleText(std::string_view css, bool, long) override { count += css.size(); }
    std::size_t count = 0;
};

// As the crawler's tag visitor keeps a page's title and anchors.
class RecordingVisitor : public CountingVisitor {
  public:
    void titleText(std::string_view text, bool) override { document->title = text; }
    void anchorName(std::string_view value) override {
        // An empty name takes no place in the list, so it neither counts toward the limit nor
        // marks the document as truncated.
        if (value.empty()) return;
        // At the limit the list stays as it is and the flag records that names were left out.
        if (document->anchors.size() >= WebDocument::kMaxAnchors) {
            document->anchorsTruncated = true;
            return;
        }
        // Stored first and decoded in place, so the string is copied once. The search for "&"
        // spares the decoder call for names without references; "a&amp;b" ends up as "a&b".
        std::string& id = document->anchors.emplace_back(value);
        if (id.find('&') != std::string::npos)
            decodeCharacterReferences(id, ReferenceContext::Attribute);
    }
    // Not owned. It must point at a live document before readMarkup runs, since the title and
    // anchor callbacks write through it without a test.
    WebDocument* document = nullptr;
};

// The tokenizer alone, with the crawler's dictionary and filter.
void BM_Tokenize(benchmark::State& state) {
    const auto& corpus = corpusFor(state);
    WebScanParser parser;
    auto visitor = makeSharedRef<CountingVisitor>();
    for (auto _ : state) {
        for (const auto& page : corpus.pages) {
            MemoryInputStream in(page.body);
            MarkupTokenizer tokenizer(parser.dictionary(), parser.initialFilter(), in,
                                      static_cast<long>(page.body.size()));
            // Each tokenizer gets its own reference to the one visitor, so count goes on growing
            // over all pages and iterations.
            tokenizer.setVisitor(SharedRef<MarkupVisitor>(visitor));
            tokenizer.readMarkup();
        }
    }
    benchmark::DoNotOptimize(visitor->count);
    label(state, corpus);
}

// The tokenizer as the crawler runs it, into a document: anchors recorded,
// and (range 1) style texts reported.
void BM_TokenizeAnchorsStyles(benchmark::State& state) {
    const auto& corpus = bench::generatedSite();
    WebScanParser parser;
    auto visitor = makeSharedRef<RecordingVisitor>();
    std::vector<URL> urls;
    // Parsed ahead of the timed loop, so the cost of building page URLs stays out of the figures.
    for (const auto& page : corpus.pages) urls.emplace_back(page.url);
    for (auto _ : state) {
        for (std::size_t i = 0; i < corpus.pages.size(); ++i) {
            const auto& page = corpus.pages[i];
            // A new document for each page starts with no anchors, so the limit applies per page
            // and not to the whole corpus.
            WebDocument document(urls[i], 1, "/");
            MemoryInputStream in(page.body);
            visitor->document = &document;
            MarkupTokenizer tokenizer(parser.dictionary(), parser.initialFilter(), in,
                                      static_cast<long>(page.body.size()));
            tokenizer.setRecordAnchors(true);
            tokenizer.setReportStyles(state.range(0) == 1);
            tokenizer.setVisitor(SharedRef<MarkupVisitor>(visitor));
            tokenizer.readMarkup();
        }
    }
    benchmark::DoNotOptimize(visitor->count);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus.bytes));
    state.SetLabel(state.range(0) == 1 ? "generated, anchors and styles" : "generated, anchors");
}

// What the crawler does with a page: tokenize, parse the attributes, build a
// URL per link, record it and add new documents to the collection.
void BM_LinkExtraction(benchmark::State& state) {
    const auto& corpus = corpusFor(state);
    WebScanParser parser;
    std::vector<URL> urls;
    for (const auto& page : corpus.pages) urls.emplace_back(page.url);
    std::size_t links = 0;
    for (auto _ : state) {
        // Made anew in each iteration; with a collection kept from the pass before, the links
        // would already be known and adding new documents would drop out of the measurement.
        RAMCacheWebDocumentCollection collection;
        for (std::size_t i = 0; i < corpus.pages.size(); ++i) {
            WebDocument document(urls[i], 1, "/");
            parseMarkupBuffer(parser, document, collection, corpus.pages[i].body);
            links += document.links.size();
        }
        benchmark::DoNotOptimize(collection.documentCount());
    }
    label(state, corpus);
    // links is summed over all iterations, which is what a kIsRate counter needs, as the library
    // divides the total by the elapsed time.
    state.counters["links/s"] =
        benchmark::Counter(static_cast<double>(links), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_PlainRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemchrScan)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tokenize)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TokenizeAnchorsStyles)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinkExtraction)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
