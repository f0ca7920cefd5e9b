// The check command's outputs: the findings as a person reads them (grouped by
// the page that holds the link), as a table for a CI job's summary, and as
// JUnit XML for CI servers that show test results.
#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>

#include "control/reportwriters.h"
#include "support/text.h"
#include "store/webdoc.h"

namespace {

// The order of the values counts twice: problemsOf sorts by it, which sets the order of the
// sections in the text and of the rows in the table, and reportCheckText uses the value as an
// index into kHeadings and kColours. A new kind needs an entry at the same position in both arrays
// and a case in kindName.
enum class Kind { Broken, Anchor, Redirect, RateLimited };

// One link of one page that the check has something to say about.
struct Problem {
    Kind kind = Kind::Broken;
    std::string page;  // the referring page; empty when no page links there
    // 0 when not known; placeText and the table then leave the line out.
    int32_t line = 0;
    std::string tag;   // "a href", or empty
    std::string link;  // where the link goes
    std::string detail;
};

// "404: Not Found", "File does not exist", or the status alone.
std::string brokenDetail(const BrokenLinkFinding& f) {
    // The recorded text wins over the bare status, and the state is looked at only when there is
    // neither.
    if (!f.errorText.empty()) return f.errorText;
    if (f.status > 0) return std::to_string(f.status);
    return f.state == WebDocument::RetryPending ? "still pending" : "failed";
}

// Flattens the findings into one entry per link and referring page, so a broken URL that three
// pages link to gives three entries. The text, Markdown and JUnit writers all start from this
// list.
std::vector<Problem> problemsOf(const CrawlReport& report) {
    std::vector<Problem> out;
    auto broken = [&](const BrokenLinkFinding& f) {
        // Without this entry a broken URL that has no referrers would vanish from the output; its
        // empty page makes the writers name it in another way.
        if (f.referrers.empty()) out.push_back({Kind::Broken, "", 0, "", f.url, brokenDetail(f)});
        for (const ReportReferrer& r : f.referrers) {
            // Built afresh for each referrer, as the note about the redirect holds for one page's
            // link and not for the next.
            std::string detail = brokenDetail(f);
            if (r.throughRedirect) detail += std::string(" (") + kThroughRedirect + ")";
            out.push_back({Kind::Broken, r.url, r.line, linkTagText(r), f.url, detail});
        }
    };
    for (const BrokenLinkFinding& f : report.brokenLinks) broken(f);
    for (const BrokenLinkFinding& f : report.externalBroken) broken(f);
    for (const BrokenLinkFinding& f : report.rateLimited) {
        const std::string detail = brokenDetail(f);
        if (f.referrers.empty()) out.push_back({Kind::RateLimited, "", 0, "", f.url, detail});
        for (const ReportReferrer& r : f.referrers)
            out.push_back({Kind::RateLimited, r.url, r.line, linkTagText(r), f.url, detail});
    }
    // An anchor finding gives entries only through its referrers; with none it adds nothing here.
    for (const AnchorFinding& f : report.missingAnchors)
        for (const ReportReferrer& r : f.referrers)
            out.push_back({Kind::Anchor, r.url, r.line, linkTagText(r), f.url,
                           "no element with id or name \"" + f.anchor + "\""});
    for (const RedirectLinkFinding& f : report.linksToRedirects) {
        // A finding here already stands for one page and one link, so it gives exactly one entry,
        // with a detail such as "-> /new (301)", or "-> /new" when the status is 0.
        std::string detail = "-> " + f.target;
        if (f.status > 0) detail += " (" + std::to_string(f.status) + ")";
        out.push_back(
            {Kind::Redirect, f.page, f.linkedBy.line, linkTagText(f.linkedBy), f.link, detail});
    }
    // By kind, then page, then where in the page.
    std::stable_sort(out.begin(), out.end(), [](const Problem& a, const Problem& b) {
        // reportCheckText starts a heading or a page line whenever the kind or page differs from
        // the entry before, so equal ones must stand together. An empty page sorts first within
        // its kind. Entries on the same line keep the order they were added in, the site's broken
        // links ahead of the external ones.
        if (a.kind != b.kind) return a.kind < b.kind;
        if (a.page != b.page) return a.page < b.page;
        return a.line < b.line;
    });
    return out;
}

const char* kindName(Kind kind) {
    switch (kind) {
        case Kind::Broken:
            return "broken link";
        case Kind::Anchor:
            return kMissingAnchor;
        case Kind::Redirect:
            return "redirect";
        case Kind::RateLimited:
            return "rate-limited";
    }
    return "";
}

// "line 12, a href" for what is known of the link's place.
std::string placeText(const Problem& p) {
    std::string out;
    if (p.line > 0) out += "line " + std::to_string(p.line);
    if (!p.tag.empty()) out += (out.empty() ? "" : ", ") + p.tag;
    return out;
}

// The text for XML 1.0: markup characters as references, other control
// characters as \xNN text, and bytes that are not UTF-8 as U+FFFD.
std::string xmlText(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        size_t length = 0;
        decodeUtf8(text, i, length);
        // A length of 0 marks a byte that starts no valid sequence. Just that byte is replaced and
        // skipped, so the loop still moves on and can pick up valid text right after it.
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        if (length > 1) {
            out.append(text.substr(i, length));
        } else if (c == '&') {
            out += "&amp;";
        } else if (c == '<') {
            out += "&lt;";
        } else if (c == '>') {
            out += "&gt;";
        } else if (c == '"') {
            out += "&quot;";
        } else if (c == '\'') {
            out += "&apos;";
        } else if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7f) {
            out += "\\x";
            appendHexByte(out, c, kHexLower);
        } else {
            out += static_cast<char>(c);
        }
        i += length;
    }
    return out;
}

// One table cell: nothing that ends the cell or the row, or that Markdown or
// HTML would read as markup.
std::string markdownCell(std::string_view text) {
    std::string out;
    // Works byte by byte after plainReportText: the bytes of a multi-byte UTF-8 character are all
    // 0x80 or above, match no case and pass unchanged. "a_b|c" becomes "a\_b\|c".
    for (unsigned char c : plainReportText(text)) {
        switch (c) {
            case '|':
            case '\\':
            case '`':
            case '*':
            case '_':
            case '[':
            case ']':
                out += '\\';
                out += static_cast<char>(c);
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '&':
                out += "&amp;";
                break;
            default:
                out += static_cast<char>(c);
        }
    }
    return out;
}

constexpr const char* kBold = "\033[1m";
constexpr const char* kRed = "\033[31m";
constexpr const char* kYellow = "\033[33m";
constexpr const char* kCyan = "\033[36m";
constexpr const char* kGreen = "\033[32m";
constexpr const char* kReset = "\033[0m";

}  // namespace

// The match is exact and minds letter case, so "JSON" gives nothing.
std::optional<ReportFormat> reportFormatFromName(std::string_view name) {
    if (name == "text") return ReportFormat::Text;
    if (name == "json") return ReportFormat::Json;
    if (name == "csv") return ReportFormat::Csv;
    if (name == "markdown") return ReportFormat::Markdown;
    if (name == "junit") return ReportFormat::Junit;
    return std::nullopt;
}

std::string reportCheckText(const CrawlReport& report, bool colour) {
    // Each painted piece ends with its own reset, so no colour runs on into the text after it.
    auto paint = [&](const char* code, const std::string& text) {
        return colour ? code + text + kReset : text;
    };
    static const char* const kHeadings[] = {"Broken links", "Missing anchors", "Links to redirects",
                                            "Rate-limited links"};
    static const char* const kColours[] = {kRed, kYellow, kCyan, kYellow};
    std::string out;
    const std::vector<Problem> problems = problemsOf(report);
    for (size_t i = 0; i < problems.size(); ++i) {
        const Problem& p = problems[i];
        const int k = static_cast<int>(p.kind);
        // The test for i == 0 must come first, as it keeps problems[i - 1] from being read before
        // the start.
        const bool newKind = i == 0 || problems[i - 1].kind != p.kind;
        if (newKind) {
            if (i) out += "\n";
            out += paint(kBold, kHeadings[k]) + "\n";
        }
        // A new kind repeats the page line even when the page is the same as in the entry before,
        // which stood under another heading.
        if (newKind || problems[i - 1].page != p.page)
            out += (p.page.empty() ? std::string("linked from no page") : plainReportText(p.page)) + "\n";
        const std::string place = placeText(p);
        // A redirect says where it leads; a broken link, anchor or busy host says why.
        const std::string detail =
            p.kind == Kind::Redirect ? plainReportText(p.detail) : "(" + plainReportText(p.detail) + ")";
        out += "  " + (place.empty() ? std::string() : place + ": ") + plainReportText(p.link) + " " +
               paint(kColours[k], detail) + "\n";
    }
    if (!problems.empty()) out += "\n";
    // Links to redirects and rate-limited links do not turn the summary line red.
    const bool clean = brokenCount(report) == 0 && report.missingAnchors.empty();
    out += paint(clean ? kGreen : kRed, checkSummaryLine(report)) + "\n";
    return out;
}

std::string reportMarkdown(const CrawlReport& report) {
    std::string out = "### Link check\n\n" + markdownCell(checkSummaryLine(report)) + "\n";
    const std::vector<Problem> problems = problemsOf(report);
    // With no problems the output ends at the summary, without a table of headers alone.
    if (problems.empty()) return out;
    out += "\n| Problem | Page | Line | Tag | Link | Detail |\n";
    out += "| --- | --- | --- | --- | --- | --- |\n";
    for (const Problem& p : problems) {
        out += "| " + markdownCell(kindName(p.kind)) + " | " +
               markdownCell(p.page.empty() ? "(no page)" : p.page) + " | " +
               (p.line > 0 ? std::to_string(p.line) : std::string()) + " | " + markdownCell(p.tag) +
               " | " + markdownCell(p.link) + " | " + markdownCell(p.detail) + " |\n";
    }
    return out;
}

std::string reportJunit(const CrawlReport& report) {
    // One test case per page read; a finding whose page was not read (no
    // page links to it) gets a case of its own under its URL.
    std::map<std::string, std::vector<Problem>> cases;
    // Indexing alone creates an empty list, which stands for a page that passed; a URL listed
    // twice still gives one case.
    for (const PageRead& page : report.pagesRead) cases[page.url];
    // A link the host kept answering 429: a skipped case of its own, never a failure.
    std::vector<Problem> skipped;
    for (Problem& p : problemsOf(report)) {
        if (p.kind == Kind::Redirect) continue;
        if (p.kind == Kind::RateLimited) {
            skipped.push_back(std::move(p));
            continue;
        }
        // The key is looked up before push_back moves the strings out of p, so reading p.page and
        // p.link here is sound.
        cases[p.page.empty() ? p.link : p.page].push_back(std::move(p));
    }
    // Counts cases and not findings: a page with three broken links adds 1, though three failure
    // elements are written for it.
    long failing = 0;
    for (const auto& [page, list] : cases)
        if (!list.empty()) ++failing;
    char time[32];
    // A negative time means it was not measured and is written as 0.000.
    std::snprintf(time, sizeof time, "%.3f", report.seconds >= 0 ? report.seconds : 0.0);
    // The skipped cases belong to the total: 10 cases in the map and 2 rate-limited links give
    // tests="12". Both the outer and the inner element carry these counts.
    const std::string counts = " tests=\"" + std::to_string(cases.size() + skipped.size()) +
                               "\" failures=\"" + std::to_string(failing) +
                               "\" errors=\"0\" time=\"" + time + "\"";
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<testsuites name=\"arbormap check\"" + counts + ">\n";
    out += "  <testsuite name=\"arbormap check\"" + counts + " skipped=\"" +
           std::to_string(skipped.size()) + "\">\n";
    out += "    <properties><property name=\"summary\" value=\"" +
           xmlText(checkSummaryLine(report)) + "\"/></properties>\n";
    for (const auto& [page, list] : cases) {
        out += "    <testcase classname=\"links\" name=\"" + xmlText(page) + "\" time=\"0\"";
        if (list.empty()) {
            out += "/>\n";
            continue;
        }
        out += ">\n";
        for (const Problem& p : list) {
            const std::string place = placeText(p);
            out +=
                "      <failure type=\"" + xmlText(kindName(p.kind)) + "\" message=\"" +
                xmlText(p.link + ": " + p.detail) + "\">" +
                xmlText((place.empty() ? std::string() : place + ": ") + p.link + " " + p.detail) +
                "</failure>\n";
        }
        out += "    </testcase>\n";
    }
    // One case per referring page, so a busy URL linked from two pages appears twice under the
    // same name; the message tells them apart by page and place.
    for (const Problem& p : skipped) {
        const std::string place = placeText(p);
        out += "    <testcase classname=\"rate-limited\" name=\"" + xmlText(p.link) +
               "\" time=\"0\">\n      <skipped message=\"" +
               xmlText((p.page.empty() ? std::string() : p.page + ": ") +
                       (place.empty() ? std::string() : place + ": ") + p.detail) +
               "\"/>\n    </testcase>\n";
    }
    out += "  </testsuite>\n</testsuites>\n";
    return out;
}
