// Inputs shared by the benchmarks: the bundled example site, a generated page
// set of realistic markup, and the links found in them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct Page {
    std::string url;  // the address the page is parsed as
    std::string body;
};

struct Corpus {
    std::vector<Page> pages;
    std::size_t bytes = 0;
};

// Every .html/.htm file under examples/site, as file: URLs.
const Corpus& exampleSite();
// Pages of mixed markup (head, scripts, comments, tables, text, links of every
// kind) totalling at least targetBytes; the same bytes on every run.
const Corpus& generatedSite(std::size_t targetBytes = 20u << 20);

// A small deterministic generator, so that runs compare like with like.
class Lcg {
  public:
    explicit Lcg(std::uint64_t seed) : state_(seed) {}
    std::uint32_t next() {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::uint32_t>(state_ >> 33);
    }
    std::uint32_t below(std::uint32_t n) { return next() % n; }

  private:
    std::uint64_t state_;
};

// The link texts as written in the pages (href/src values), each with the URL
// of the page it was found in.
struct LinkText {
    std::string page;
    std::string text;
};
std::vector<LinkText> linkTexts(const Corpus& corpus);

}  // namespace bench
