#include <initializer_list>

#include "control/reportwriters.h"

namespace {

// The first eight columns are the original ones; the rest follow them so that
// readers by position keep working. tags, lines and texts hold one entry per
// referrer, in the order of the referrers column.
constexpr const char* kCsvHeader =
    "kind,url,state,attempts,detail,link,target,referrers,status,tags,lines,texts";

std::string statusText(int32_t status) {
    return status > 0 ? std::to_string(status) : std::string();
}

std::string referrerText(const ReportReferrer& r) {
    return r.throughRedirect ? r.url + " (" + kThroughRedirect + ")" : r.url;
}

std::string csvRow(std::initializer_list<std::string_view> fields) {
    std::string row;
    bool first = true;
    for (std::string_view f : fields) {
        if (!first) row += ',';
        first = false;
        row += csvField(f);
    }
    return row + "\r\n";
}

std::string joinReferrers(const std::vector<ReportReferrer>& list) {
    std::string out;
    for (const ReportReferrer& r : list) {
        if (!out.empty()) out += '\n';
        out += referrerText(r);
    }
    return out;
}

// One entry per referrer, one per line, as joinReferrers lists them.
template <typename Field>
std::string joinDetail(const std::vector<ReportReferrer>& list, Field field) {
    std::string out;
    bool any = false;
    for (size_t i = 0; i < list.size(); ++i) {
        if (i) out += '\n';
        const std::string entry = field(list[i]);
        any = any || !entry.empty();
        out += entry;
    }
    return any ? out : std::string();
}

std::string csvTags(const std::vector<ReportReferrer>& list) {
    return joinDetail(list, [](const ReportReferrer& r) { return linkTagText(r); });
}
std::string csvLines(const std::vector<ReportReferrer>& list) {
    return joinDetail(list, [](const ReportReferrer& r) { return statusText(r.line); });
}
std::string csvTexts(const std::vector<ReportReferrer>& list) {
    // A text is one line already: white space is collapsed when it is taken.
    return joinDetail(list, [](const ReportReferrer& r) { return r.text; });
}
}  // namespace

bool writeReportCsv(const CrawlReport& report, const ReportSink& sink) {
    std::string out = std::string(kCsvHeader) + "\r\n";
    bool ok = true;
    // Each row goes to the sink once the rows before it are a part's worth.
    auto row = [&](const std::string& text) {
        out += text;
        if (out.size() < kReportPart) return;
        if (ok) ok = sink(out);
        out.clear();
    };
    auto broken = [&](const char* kind, const BrokenLinkFinding& f) {
        row(csvRow({kind, f.url, documentStateName(f.state), std::to_string(f.attempts),
                    f.errorText, "", "", joinReferrers(f.referrers), statusText(f.status),
                    csvTags(f.referrers), csvLines(f.referrers), csvTexts(f.referrers)}));
    };
    for (const BrokenLinkFinding& f : report.brokenLinks) broken("broken link", f);
    for (const BrokenLinkFinding& f : report.rateLimited) broken("rate-limited link", f);
    for (const RedirectLinkFinding& f : report.linksToRedirects) {
        const std::vector<ReportReferrer> by{f.linkedBy};
        row(csvRow({"link to redirect", f.page, "", "", "", f.link, f.target, "",
                    statusText(f.status), csvTags(by), csvLines(by), csvTexts(by)}));
    }
    for (const CaseFinding& f : report.caseMismatches)
        row(csvRow({"case mismatch", f.url, "", "", f.detail, "", f.diskURL,
                    joinReferrers(f.referrers), "", csvTags(f.referrers), csvLines(f.referrers),
                    csvTexts(f.referrers)}));
    for (const AnchorFinding& f : report.missingAnchors)
        row(csvRow({kMissingAnchor, f.url, "", "", f.anchor, "", "", joinReferrers(f.referrers), "",
                    csvTags(f.referrers), csvLines(f.referrers), csvTexts(f.referrers)}));
    for (const BrokenLinkFinding& f : report.externalBroken) broken("broken external link", f);
    for (const UncheckedLinkFinding& f : report.externalUnchecked)
        row(csvRow({"unchecked external link", f.url, "", "", f.reason, "", "",
                    joinReferrers(f.referrers), "", csvTags(f.referrers), csvLines(f.referrers),
                    csvTexts(f.referrers)}));
    if (ok) ok = sink(out);
    return ok;
}

std::string csvField(std::string_view text) {
    std::string value(text);
    // A spreadsheet would run a field starting like a formula; an apostrophe
    // keeps it text. URLs and error texts come from the crawled site.
    if (!value.empty() && std::string_view("=+-@\t\r").find(value[0]) != std::string_view::npos)
        value.insert(0, 1, '\'');
    bool quote = value.find_first_of(",\"\r\n") != std::string::npos ||
                 (!value.empty() && (value.front() == ' ' || value.back() == ' '));
    if (!quote) return value;
    std::string out = "\"";
    for (char c : value) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}
