/*
 * Writes the report as a single JSON object followed by a newline. The helpers all append to one
 * JsonWriter, so the order of the calls is the order of the output, and whoever opens an object or
 * array must close it. Between array entries Parts moves the collected text to the sink, which
 * keeps memory bounded by about a part plus one entry. Some arrays appear even when empty, while
 * others depend on what the report holds or which checks were run.
 */
#include "control/reportwriters.h"
#include "support/json.h"

namespace {

using Layout = JsonWriter::Layout;

// The value, or null when not known.
template <typename T>
void valueOrNull(JsonWriter& w, std::string_view name, const T& value, bool known) {
    // The key is written in both cases, so a reader can count on it being there and needs to test
    // only for null.
    w.key(name);
    if (known)
        w.value(value);
    else
        w.null();
}

const char* caseKindName(CaseFinding::Kind kind) {
    switch (kind) {
        case CaseFinding::Mismatch:
            return "mismatch";
        case CaseFinding::Variant:
            return "variant";
        case CaseFinding::OnlyCaseDiffers:
            return "only-case-differs";
    }
    // Reached only with a value outside the enumerators; the switch has no default.
    return "mismatch";
}

// The link's place in its page: tag, attribute, text and line, null when not known.
void linkDetail(JsonWriter& w, const ReportReferrer& r) {
    valueOrNull(w, "tag", r.tag, !r.tag.empty());
    valueOrNull(w, "attribute", r.attribute, !r.attribute.empty());
    // Known-ness hangs on the tag here, not on the text: an "a" with no text gives "", any other
    // tag gives null.
    valueOrNull(w, "text", r.text, r.tag == "a");
    valueOrNull(w, "line", r.line, r.line > 0);
}

void referrers(JsonWriter& w, const std::vector<ReportReferrer>& list) {
    w.key("referrers").beginArray();
    for (const ReportReferrer& r : list) {
        w.beginObject(Layout::OneLine)
            .member("url", r.url)
            .member("throughRedirect", r.throughRedirect);
        linkDetail(w, r);
        w.endObject();
    }
    w.endArray();
}

void broken(JsonWriter& w, const BrokenLinkFinding& f) {
    w.beginObject().member("url", f.url).member("state", documentStateName(f.state));
    valueOrNull(w, "status", f.status, f.status > 0);
    w.member("error", f.errorText).member("attempts", f.attempts);
    referrers(w, f.referrers);
    w.endObject();
}

// Hands the text written so far to the sink once it is a part's worth.
class Parts {
  public:
    Parts(JsonWriter& w, const ReportSink& sink) : w_(w), sink_(sink) {}
    void next(bool last = false) {
        // The size is tested only between entries, so a part can exceed kReportPart by most of an
        // entry. With last set, whatever remains goes out, however short.
        if (!last && w_.text().size() < kReportPart) return;
        std::string part = w_.takeText();
        // Once false, ok_ stays false and the sink is not called again. The text is still taken
        // from the writer, so a refused report does not pile up in memory.
        if (ok_) ok_ = sink_(part);
    }
    bool ok() const { return ok_; }

  private:
    // Both are references: the writer and the sink have to outlive this object.
    JsonWriter& w_;
    const ReportSink& sink_;
    bool ok_ = true;
};

// name: [one entry per item, written by entry].
template <typename Items, typename Entry>
void list(JsonWriter& w, Parts& parts, std::string_view name, const Items& items, Entry entry) {
    w.key(name).beginArray();
    for (const auto& item : items) {
        // entry has to write one complete value and close all it opens, because endArray follows
        // the last one directly.
        entry(item);
        parts.next();
    }
    w.endArray();
}

}  // namespace

bool writeReportJson(const CrawlReport& report, const ReportSink& sink) {
    JsonWriter w(true);
    Parts parts(w, sink);
    w.beginObject()
        .member("result", report.result)
        .member("summary", reportSummaryLine(report))
        .member("documents", report.documents)
        .member("pages", report.pages)
        .key("states")
        .beginObject(Layout::OneLine);
    for (const auto& [state, count] : report.stateCounts) w.member(state, count);
    w.endObject();

    list(w, parts, "brokenLinks", report.brokenLinks,
         [&](const BrokenLinkFinding& f) { broken(w, f); });
    // Left out when empty, unlike brokenLinks, which is then an empty array.
    if (!report.rateLimited.empty())
        list(w, parts, "rateLimited", report.rateLimited,
             [&](const BrokenLinkFinding& f) { broken(w, f); });
    list(w, parts, "linksToRedirects", report.linksToRedirects, [&](const RedirectLinkFinding& f) {
        w.beginObject().member("page", f.page).member("link", f.link).member("target", f.target);
        valueOrNull(w, "status", f.status, f.status > 0);
        w.key("linkedBy").beginObject(Layout::OneLine).member("url", f.linkedBy.url);
        linkDetail(w, f.linkedBy);
        // The first endObject closes linkedBy, the second the finding itself.
        w.endObject().endObject();
    });
    list(w, parts, "caseMismatches", report.caseMismatches, [&](const CaseFinding& f) {
        w.beginObject()
            .member("url", f.url)
            .member("kind", caseKindName(f.kind))
            .member("detail", f.detail);
        if (!f.diskURL.empty()) w.member("diskUrl", f.diskURL);
        referrers(w, f.referrers);
        w.endObject();
    });
    list(w, parts, "missingAnchors", report.missingAnchors, [&](const AnchorFinding& f) {
        w.beginObject()
            .member("url", f.url)
            .member("anchor", f.anchor)
            .member("error", kMissingAnchor);
        referrers(w, f.referrers);
        w.endObject();
    });
    list(w, parts, "pagesRead", report.pagesRead, [&](const PageRead& p) {
        w.beginObject(Layout::OneLine).member("url", p.url).member("contentType", p.contentType);
        // Zero is a real size, so only a negative one counts as not known; for a status, zero
        // means not known.
        valueOrNull(w, "size", p.size, p.size >= 0);
        valueOrNull(w, "status", p.status, p.status > 0);
        // An unknown transferred size drops the key altogether instead of giving null.
        if (p.transferredSize >= 0) w.member("transferredSize", p.transferredSize);
        w.endObject();
    });
    if (report.externalChecked) {
        // Counts the links that got a verdict: 3 broken and 40 good ones give 43. Those in
        // notChecked and externalUnchecked are not added.
        w.member("externalChecked", static_cast<long>(report.externalBroken.size()) +
                                        static_cast<long>(report.externalOk));
        list(w, parts, "externalBroken", report.externalBroken,
             [&](const BrokenLinkFinding& f) { broken(w, f); });
        list(w, parts, "notChecked", report.externalNotChecked, [&](const std::string& url) {
            w.beginObject(Layout::OneLine).member("url", url).endObject();
        });
        if (!report.externalUnchecked.empty())
            list(w, parts, "externalUnchecked", report.externalUnchecked,
                 [&](const UncheckedLinkFinding& f) {
                     w.beginObject().member("url", f.url).member("reason", f.reason);
                     referrers(w, f.referrers);
                     w.endObject();
                 });
    }
    if (report.robotsUsed) w.member("robotsSkipped", report.robotsSkipped);
    if (report.checkTotals) {
        w.member("checkSummary", checkSummaryLine(report));
        // The time is rounded to the nearest millisecond: 1.2346 seconds become 1234.6, plus 0.5
        // is 1235.1, and the cast cuts that to 1235.
        w.key("totals")
            .beginObject(Layout::OneLine)
            .member("pages", static_cast<long>(report.pages))
            .member("links", static_cast<long>(report.linksChecked))
            .member("broken", static_cast<long>(brokenCount(report)))
            .member("missingAnchors", static_cast<long>(report.missingAnchors.size()))
            .member("redirects", static_cast<long>(report.linksToRedirects.size()))
            .member("milliseconds", static_cast<long>(report.seconds * 1000 + 0.5))
            .endObject();
    }
    w.endObject();
    parts.next(true);
    // The closing newline goes straight to the sink, after the last part, and only if no part was
    // refused.
    return parts.ok() && sink("\n");
}
