#include "control/reportwriters.h"
#include "support/json.h"

namespace {

using Layout = JsonWriter::Layout;

// The value, or null when not known.
template <typename T>
void valueOrNull(JsonWriter& w, std::string_view name, const T& value, bool known) {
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
    return "mismatch";
}

// The link's place in its page: tag, attribute, text and line, null when not known.
void linkDetail(JsonWriter& w, const ReportReferrer& r) {
    valueOrNull(w, "tag", r.tag, !r.tag.empty());
    valueOrNull(w, "attribute", r.attribute, !r.attribute.empty());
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

// name: [one entry per item, written by entry].
template <typename Items, typename Entry>
void list(JsonWriter& w, std::string_view name, const Items& items, Entry entry) {
    w.key(name).beginArray();
    for (const auto& item : items) entry(item);
    w.endArray();
}

}  // namespace

std::string reportJson(const CrawlReport& report) {
    JsonWriter w(true);
    w.beginObject()
        .member("result", report.result)
        .member("summary", reportSummaryLine(report))
        .member("documents", report.documents)
        .member("pages", report.pages)
        .key("states")
        .beginObject(Layout::OneLine);
    for (const auto& [state, count] : report.stateCounts) w.member(state, count);
    w.endObject();

    list(w, "brokenLinks", report.brokenLinks, [&](const BrokenLinkFinding& f) { broken(w, f); });
    list(w, "linksToRedirects", report.linksToRedirects, [&](const RedirectLinkFinding& f) {
        w.beginObject().member("page", f.page).member("link", f.link).member("target", f.target);
        valueOrNull(w, "status", f.status, f.status > 0);
        w.key("linkedBy").beginObject(Layout::OneLine).member("url", f.linkedBy.url);
        linkDetail(w, f.linkedBy);
        w.endObject().endObject();
    });
    list(w, "caseMismatches", report.caseMismatches, [&](const CaseFinding& f) {
        w.beginObject()
            .member("url", f.url)
            .member("kind", caseKindName(f.kind))
            .member("detail", f.detail);
        if (!f.diskURL.empty()) w.member("diskUrl", f.diskURL);
        referrers(w, f.referrers);
        w.endObject();
    });
    list(w, "missingAnchors", report.missingAnchors, [&](const AnchorFinding& f) {
        w.beginObject()
            .member("url", f.url)
            .member("anchor", f.anchor)
            .member("error", kMissingAnchor);
        referrers(w, f.referrers);
        w.endObject();
    });
    list(w, "pagesRead", report.pagesRead, [&](const PageRead& p) {
        w.beginObject(Layout::OneLine).member("url", p.url).member("contentType", p.contentType);
        valueOrNull(w, "size", p.size, p.size >= 0);
        valueOrNull(w, "status", p.status, p.status > 0);
        w.endObject();
    });
    if (report.externalChecked) {
        w.member("externalChecked", static_cast<long>(report.externalBroken.size()) +
                                        static_cast<long>(report.externalOk));
        list(w, "externalBroken", report.externalBroken,
             [&](const BrokenLinkFinding& f) { broken(w, f); });
        list(w, "notChecked", report.externalNotChecked, [&](const std::string& url) {
            w.beginObject(Layout::OneLine).member("url", url).endObject();
        });
        if (!report.externalUnchecked.empty())
            list(w, "externalUnchecked", report.externalUnchecked,
                 [&](const UncheckedLinkFinding& f) {
                     w.beginObject().member("url", f.url).member("reason", f.reason);
                     referrers(w, f.referrers);
                     w.endObject();
                 });
    }
    if (report.robotsUsed) w.member("robotsSkipped", report.robotsSkipped);
    w.endObject();
    return w.text() + "\n";
}
