/*
 * Builds the benchmarks' inputs: pages read from disk, pages written by a seeded generator, and
 * the link texts cut out of either. Each page set is made on the first call, kept in a function
 * static and returned by const reference afterwards, so its cost falls on whoever asks first.
 * Generated text depends on the exact sequence of draws from one Lcg that passes through all the
 * helpers, so adding, removing or reordering a draw changes everything after it.
 */
#include "bench/corpus.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace bench {

namespace fs = std::filesystem;

const Corpus& exampleSite() {
    static const Corpus corpus = [] {
        Corpus c;
        fs::path root = fs::path(ARBORMAP_SOURCE_DIR) / "examples" / "site";
        std::vector<fs::path> files;
        // This form of the iterator throws if the folder is missing, so a wrong source directory
        // stops the run instead of giving an empty set.
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            auto ext = entry.path().extension().string();
            if (entry.is_regular_file() && (ext == ".html" || ext == ".htm"))
                files.push_back(entry.path());
        }
        // Directory order is unspecified, so sorting is what makes the page order repeatable.
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            std::ifstream in(file, std::ios::binary);
            std::string body((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
            // The size must be added before the next line moves the body away.
            c.bytes += body.size();
            c.pages.push_back({"file://" + file.string(), std::move(body)});
        }
        return c;
    }();
    return corpus;
}

namespace {

const char* const kWords[] = {
    "garden", "rose",  "season", "members",  "soil",  "water",  "spring", "autumn",
    "the",    "of",    "and",    "planting", "club",  "a",      "to",     "leaves",
    "weekly", "tulip", "herbs",  "pruning",  "shade", "summer", "trees",  "compost",
};
constexpr std::size_t kWordCount = sizeof(kWords) / sizeof(kWords[0]);

// Writes n words with single spaces between them and none at either end, so callers add their own
// spacing and punctuation.
void words(Lcg& rng, std::ostringstream& out, int n) {
    for (int i = 0; i < n; ++i) {
        if (i) out << ' ';
        out << kWords[rng.below(kWordCount)];
    }
}

// The section follows from the page number, so a link and the page it names agree: 40 gives
// /section3/page40.html in both.
std::string pagePath(std::uint32_t n) {
    return "/section" + std::to_string(n % 37) + "/page" + std::to_string(n) + ".html";
}

// One link in one of the forms pages really use.
std::string linkTarget(Lcg& rng, std::uint32_t pages) {
    // Drawn even for forms that ignore it, such as #top, so every link uses exactly two draws.
    std::uint32_t n = rng.below(pages);
    // Cases 0 to 7 come up about one time in ten each; 8 and 9 both fall to the default, so plain
    // relative links make up about a fifth.
    switch (rng.below(10)) {
        case 0:
            return "http://www.example.org" + pagePath(n);
        case 1:
            return pagePath(n);
        case 2:
            return "../section" + std::to_string(n % 37) + "/page" + std::to_string(n) + ".html";
        case 3:
            return "page" + std::to_string(n) + ".html#part" + std::to_string(n % 5);
        case 4:
            return "/cgi-bin/search.cgi?q=" + std::string(kWords[n % kWordCount]);
        case 5:
            return "mailto:club" + std::to_string(n % 9) + "@example.org";
        case 6:
            return "#top";
        case 7:
            return "http://www.example.org:8080/archive/" + std::to_string(n) + "/";
        default:
            return "page" + std::to_string(n) + ".html";
    }
}

std::string makePage(Lcg& rng, std::uint32_t n, std::uint32_t pages) {
    std::ostringstream out;
    out << "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">\n<html>\n<head>\n";
    out << "<title>";
    words(rng, out, 4);
    out << "</title>\n<meta name=\"description\" content=\"";
    words(rng, out, 12);
    out << "\">\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\">\n";
    out << "<link rel=\"stylesheet\" href=\"/styles/site.css\">\n";
    // The script holds bare < and > signs and an assignment to src, which a parser must not take
    // for markup. linkTexts passes over it too, as it looks for src=" with no space.
    out << "<script language=\"JavaScript\">\n<!--\nfunction swap(i) { if (i < 3 && i > 0) "
           "document.images[i].src = 'on.gif'; }\n// -->\n</script>\n</head>\n";
    out << "<body background=\"/images/paper.gif\" bgcolor=\"#ffffff\">\n";
    out << "<!-- navigation bar, generated -->\n";
    out << "<table width=\"100%\" border=\"0\"><tr>\n";
    for (int i = 0; i < 6; ++i)
        out << "<td background=\"/images/tab.gif\"><a href=\"" << linkTarget(rng, pages)
            << "\"><img src=\"/images/nav" << i
            << ".gif\" width=\"80\" height=\"20\" alt=\"nav\"></a></td>\n";
    out << "</tr></table>\n<h1>";
    words(rng, out, 5);
    out << "</h1>\n";
    // 8 to 23 paragraphs, each with 3 to 8 sentences of 8 to 19 words, since below(n) yields 0 to
    // n - 1.
    int paragraphs = 8 + static_cast<int>(rng.below(16));
    for (int p = 0; p < paragraphs; ++p) {
        out << "<p>";
        int sentences = 3 + static_cast<int>(rng.below(6));
        for (int s = 0; s < sentences; ++s) {
            words(rng, out, 8 + static_cast<int>(rng.below(12)));
            // About one sentence in three carries a link; the checks further down add images,
            // comments, lists and forms between paragraphs by the same kind of draw.
            if (rng.below(3) == 0) {
                out << " <a href=\"" << linkTarget(rng, pages) << "\">";
                words(rng, out, 2);
                out << "</a>";
            }
            out << ". ";
        }
        out << "</p>\n";
        if (rng.below(5) == 0)
            out << "<p><img src=\"/images/photo" << rng.below(200)
                << ".jpg\" lowsrc=\"/images/photo-small.gif\" align=\"left\" alt=\"photo\"> <b>";
        if (rng.below(7) == 0) out << "<!-- TODO: update for next season -->\n";
        if (rng.below(6) == 0) {
            out << "<ul>\n";
            for (int i = 0; i < 4; ++i) {
                out << "<li><a href=\"" << linkTarget(rng, pages) << "\">";
                words(rng, out, 3);
                out << "</a></li>\n";
            }
            out << "</ul>\n";
        }
        if (rng.below(10) == 0)
            out << "<form action=\"/cgi-bin/join.cgi\"><input type=\"image\" "
                   "src=\"/images/join.gif\"><input type=\"text\" name=\"q\"></form>\n";
    }
    out << "<hr>\n<address>Page " << n << " &middot; <a href=\"/index.html\">home</a></address>\n";
    out << "</body>\n</html>\n";
    return out.str();
}

}  // namespace

// The first call's targetBytes fixes the size of the set for the rest of the process.
const Corpus& generatedSite(std::size_t targetBytes) {
    static const Corpus corpus = [targetBytes] {
        Corpus c;
        // For the default 20 MiB the count below is 20971520 / 12000 + 1 = 1748. The added 1 keeps
        // it above zero for small targets, as below(0) would divide by zero.
        Lcg rng(20240611);
        // Link targets range over about as many pages as the set will hold.
        const std::uint32_t pages = static_cast<std::uint32_t>(targetBytes / 12000 + 1);
        // Stops after the page that reaches the target, so the total may exceed it by part of one
        // page; a target of 0 gives no pages.
        for (std::uint32_t n = 0; c.bytes < targetBytes; ++n) {
            std::string body = makePage(rng, n, pages);
            c.bytes += body.size();
            c.pages.push_back({"http://www.example.org" + pagePath(n), std::move(body)});
        }
        return c;
    }();
    return corpus;
}

// Results are grouped by page, then by attribute, then by position, so they are not in the order
// the links stand in the page.
std::vector<LinkText> linkTexts(const Corpus& corpus) {
    std::vector<LinkText> out;
    for (const auto& page : corpus.pages) {
        const std::string& b = page.body;
        for (const char* attr : {"href=\"", "src=\"", "lowsrc=\"", "background=\""}) {
            std::size_t len = std::char_traits<char>::length(attr);
            for (std::size_t at = b.find(attr); at != std::string::npos; at = b.find(attr, at)) {
                // Moves from the attribute to the first character of its value, which also lets
                // the next search go forward. A match of href=" at 10 puts the value at 16; a
                // closing quote at 20 gives 4 characters.
                at += len;
                std::size_t end = b.find('"', at);
                // An unclosed value ends the search for this attribute only; the next attribute
                // starts again from the top of the page.
                if (end == std::string::npos) break;
                out.push_back({page.url, b.substr(at, end - at)});
            }
        }
    }
    return out;
}

}  // namespace bench
