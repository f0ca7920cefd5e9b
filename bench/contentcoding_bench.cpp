// Decoding compressed answers: the generated pages gzip-, deflate- and
// br-compressed, decoded one by one as the crawl decodes them (bytes/s are
// of the decoded pages), and the cost of cutting a bomb at the body limit.
#include <benchmark/benchmark.h>
#include <brotli/encode.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "bench/corpus.h"
#include "http/contentcoding.h"
#include "http/httpconn.h"

namespace {

using contentcoding::Coding;

std::string deflated(const std::string& text, int windowBits) {
    z_stream s{};
    deflateInit2(&s, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&s, text.size()) + 64, '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    s.avail_in = static_cast<uInt>(text.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    deflate(&s, Z_FINISH);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

std::string brotlied(const std::string& text, int quality) {
    std::size_t size = BrotliEncoderMaxCompressedSize(text.size());
    std::string out(size, '\0');
    BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                          reinterpret_cast<const uint8_t*>(text.data()), &size,
                          reinterpret_cast<uint8_t*>(out.data()));
    out.resize(size);
    return out;
}

std::string compressed(const std::string& text, Coding coding) {
    switch (coding) {
        case Coding::Gzip:
            return deflated(text, 31);
        case Coding::Deflate:
            return deflated(text, 15);
        case Coding::Brotli:
            return brotlied(text, 5);
    }
    return {};
}

// /0 gzip, /1 deflate, /2 br: every generated page, one decode each.
void BM_DecodePages(benchmark::State& state) {
    const Coding coding = static_cast<Coding>(state.range(0));
    const bench::Corpus& corpus = bench::generatedSite();
    std::vector<std::string> bodies;
    std::size_t sent = 0;
    for (const bench::Page& page : corpus.pages) {
        bodies.push_back(compressed(page.body, coding));
        sent += bodies.back().size();
    }
    const std::vector<Coding> codings = {coding};
    for (auto _ : state) {
        for (const std::string& body : bodies) {
            contentcoding::Decoded d = contentcoding::decode(
                body, codings, static_cast<std::size_t>(HttpConnection::maxBodyBytes));
            benchmark::DoNotOptimize(d.body.data());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus.bytes));
    state.counters["pages"] = static_cast<double>(corpus.pages.size());
    state.counters["ratio"] = static_cast<double>(corpus.bytes) / static_cast<double>(sent);
}
BENCHMARK(BM_DecodePages)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// A body of some 65 KiB (gzip) or some 50 bytes (br) that decodes past the
// 64 MiB limit: the time until it is refused.
void BM_DecodeBomb(benchmark::State& state) {
    const Coding coding = static_cast<Coding>(state.range(0));
    const std::string bomb = compressed(
        std::string(static_cast<std::size_t>(HttpConnection::maxBodyBytes) + 4096, 'a'), coding);
    const std::vector<Coding> codings = {coding};
    for (auto _ : state) {
        contentcoding::Decoded d = contentcoding::decode(
            bomb, codings, static_cast<std::size_t>(HttpConnection::maxBodyBytes));
        if (d.ok) state.SkipWithError("the bomb was not cut");
        benchmark::DoNotOptimize(d.error.data());
    }
    state.counters["sent"] = static_cast<double>(bomb.size());
}
BENCHMARK(BM_DecodeBomb)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
