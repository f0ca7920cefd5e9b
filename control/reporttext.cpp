/*
 * Writes the report as plain text, section by section, into a string stream that is emptied to the
 * sink between findings. The lambdas share that stream and the ok flag, so the order of the calls
 * fixes the layout. URLs, link texts and error texts go through plainReportText first, which keeps
 * each of them on its own line. Some sections say "none" when empty, others are left out.
 */
#include <sstream>

#include "control/reportwriters.h"
#include "support/text.h"
#include "store/webdoc.h"

namespace {

// ", line 12, a href: "Home"" after the page, for what is known of the link.
std::string linkDetailText(const ReportReferrer& r) {
    // Each piece brings its own leading separator, so any of them can be missing: with only the
    // text known the result is ": "Home"", and with nothing known it is empty and the caller's
    // line simply ends after the URL.
    std::string out;
    if (r.line > 0) out += ", line " + std::to_string(r.line);
    if (const std::string tag = linkTagText(r); !tag.empty()) out += ", " + tag;
    if (!r.text.empty()) out += ": \"" + plainReportText(r.text) + "\"";
    return out;
}

}  // namespace

bool writeReportText(const CrawlReport& report, const ReportSink& sink) {
    std::ostringstream out;
    bool ok = true;
    // Hands what is written so far to the sink once it is a part's worth.
    auto part = [&](bool last = false) {
        if (!last && out.tellp() < static_cast<std::streamoff>(kReportPart)) return;
        // The view points into the stream's own buffer, so it is good only until the buffer is
        // replaced on the next line; a sink must not keep it.
        if (ok) ok = sink(out.view());
        // Replacing the buffer also sets the write position back to zero, which the size test
        // above depends on. It happens after a refusal as well, so the rest of the report does not
        // build up.
        out.str(std::string());
    };
    out << "Crawl report\n";
    out << "Result: " << report.result << "\n";
    out << "Records: " << report.documents << " (";
    for (size_t i = 0; i < report.stateCounts.size(); ++i)
        out << (i ? ", " : "") << report.stateCounts[i].first << " "
            << report.stateCounts[i].second;
    out << ")\n";

    auto referrers = [&](const std::vector<ReportReferrer>& list) {
        for (const ReportReferrer& r : list) {
            out << "    linked from " << plainReportText(r.url) << linkDetailText(r);
            if (r.throughRedirect) out << ", " << kThroughRedirect;
            out << "\n";
        }
        if (list.empty()) out << "    linked from no page\n";
    };
    // One finding with its referrers, for example "failed after 1 attempt: ..." or "still pending
    // after 3 attempts". The part is offered last, so a finding is not split between two parts.
    auto broken = [&](const BrokenLinkFinding& f) {
        out << "  " << plainReportText(f.url) << "\n    "
            << (f.state == WebDocument::RetryPending ? "still pending after " : "failed after ")
            << f.attempts << (f.attempts == 1 ? " attempt" : " attempts");
        if (!f.errorText.empty()) out << ": " << plainReportText(f.errorText);
        out << "\n";
        referrers(f.referrers);
        part();
    };

    out << "\nBroken links (" << report.brokenLinks.size() << ")\n";
    if (report.brokenLinks.empty()) out << "  none\n";
    for (const BrokenLinkFinding& f : report.brokenLinks) broken(f);

    if (!report.rateLimited.empty()) {
        out << "\nRate-limited links (" << report.rateLimited.size() << ")\n";
        for (const BrokenLinkFinding& f : report.rateLimited) broken(f);
    }

    out << "\nLinks to redirects (" << report.linksToRedirects.size() << ")\n";
    if (report.linksToRedirects.empty()) out << "  none\n";
    std::string lastPage;
    for (size_t i = 0; i < report.linksToRedirects.size(); ++i) {
        const RedirectLinkFinding& f = report.linksToRedirects[i];
        // The page is printed only when it differs from the one before, so links are grouped only
        // where the list has them side by side: pages A, A, B, A print A twice. The test for i ==
        // 0 is needed because an empty first page would equal the empty lastPage.
        if (i == 0 || f.page != lastPage) out << "  " << plainReportText(f.page) << "\n";
        lastPage = f.page;
        // A zero status leaves out the brackets; 301 gives " (301)" after the target.
        out << "    links to " << plainReportText(f.link) << linkDetailText(f.linkedBy) << ", which leads to "
            << plainReportText(f.target) << (f.status ? " (" + std::to_string(f.status) + ")" : "") << "\n";
        part();
    }

    out << "\nCase mismatches (" << report.caseMismatches.size() << ")\n";
    if (report.caseMismatches.empty()) out << "  none\n";
    for (const CaseFinding& f : report.caseMismatches) {
        out << "  " << plainReportText(f.url) << "\n    " << plainReportText(f.detail) << "\n";
        referrers(f.referrers);
        part();
    }

    if (!report.missingAnchors.empty()) {
        out << "\nMissing anchors (" << report.missingAnchors.size() << ")\n";
        for (const AnchorFinding& f : report.missingAnchors) {
            out << "  " << plainReportText(f.url) << "\n    " << kMissingAnchor << " \"" << plainReportText(f.anchor)
                << "\"\n";
            referrers(f.referrers);
            part();
        }
    }
    if (report.externalChecked) {
        // The total is broken plus good links: 3 broken and 40 good read "3 of 43 checked".
        // Unchecked links have their own section and are not in it.
        out << "\nBroken external links (" << report.externalBroken.size() << " of "
            << report.externalBroken.size() + static_cast<size_t>(report.externalOk)
            << " checked)\n";
        if (report.externalBroken.empty()) out << "  none\n";
        for (const BrokenLinkFinding& f : report.externalBroken) broken(f);
        if (!report.externalUnchecked.empty()) {
            out << "\nUnchecked external links (" << report.externalUnchecked.size() << ")\n";
            for (const UncheckedLinkFinding& f : report.externalUnchecked) {
                out << "  " << plainReportText(f.url) << "\n    " << plainReportText(f.reason) << "\n";
                referrers(f.referrers);
                part();
            }
        }
    }
    if (report.robotsUsed) out << "\nSkipped by robots.txt: " << report.robotsSkipped << "\n";

    out << "\n" << reportSummaryLine(report) << "\n";
    // Sends what is left, even if it is less than a part; a short report reaches the sink here in
    // one piece.
    part(true);
    return ok;
}
