/*
 * Turns the records of a crawl into a CrawlReport, and that report into one-line summaries.
 * buildCrawlReport first gathers the keys whose referrers are wanted, then walks the records again
 * to fill the lists, with a ReferrerIndex naming the referring pages and LinkPlaces finding the
 * link on each. addExternalChecks adds the outcome of the external checks to the same report, so
 * it runs after the build. mergeCrawlReports joins the reports of several crawls, and
 * buildPageReport runs the steps for a property page.
 */
#include "control/report.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "control/casespelling.h"
#include "control/externalcheck.h"
#include "control/scanflags.h"
#include "store/webdoc.h"
#include "support/message.h"
#include "support/text.h"
#include "url/localpath.h"
#include "url/url.h"

namespace {

constexpr const char* kDiffersOnlyInCase = "differs only in letter case from ";
constexpr const char* kMismatchText = "a name on its path is not stored in this letter case";
constexpr const char* kVariantText = "a name on its path is also stored in other letter case";

// A null tag or attribute becomes empty text. The referrer's url and throughRedirect are not
// touched; the callers set those.
void copyLinkDetail(const WebLink& link, ReportReferrer& r) {
    r.tag = link.tag ? link.tag : "";
    r.attribute = link.attribute ? link.attribute : "";
    r.text = link.text;
    r.line = link.line;
}

// Where in a referring page the first link to a target stands: a link to it,
// or, for a referrer through a redirect, a link to a redirect whose chain ends
// there. A page with many links is indexed once for all the findings it refers
// to; a walk over its links for each would cost links x findings.
class LinkPlaces {
  public:
    // Cached indexes are not refreshed, so an object must not outlive the collection or be kept
    // across changes to its pages.
    explicit LinkPlaces(WebDocumentCollection& records) : records_(records) {}

    // Leaves r's link details as they are when the page cannot be viewed or holds no fitting link.
    // r.url and r.throughRedirect must be set beforehand, since they choose the page and the way
    // of searching.
    void describe(ReportReferrer& r, const std::string& targetKey) {
        // Held while the links' targets are looked up.
        std::shared_ptr<const WebDocument> page = records_.viewDocument(URL(r.url));
        if (!page) return;
        if (const WebLink* link = first(page, r.url, targetKey, r.throughRedirect))
            copyLinkDetail(*link, r);
    }

  private:
    // Up to this many links a page is walked anew for each question; from 65 on it gets an index.
    // Both ways give the same link, the first in list order.
    static constexpr std::size_t kWalkAtMost = 64;

    struct Index {
        std::shared_ptr<const WebDocument> page;  // holds what links point into
        // Pointers into page->links, good for as long as page is held. The places in direct and
        // viaRedirect count in this list, which leaves out invalid links, and not in page->links.
        std::vector<const WebLink*> links;  // the valid ones, in list order
        // The hash of each one's text without ref, with its place, in order:
        // a page of many links costs no text per link.
        std::vector<std::pair<std::size_t, std::uint32_t>> direct;
        // Unset until a referrer through a redirect asks, since filling it looks up a record for
        // every valid link. Set but empty means that no link of the page leads through a redirect.
        std::optional<std::unordered_map<std::string, std::size_t>> viaRedirect;

        // The place of the first link whose text without ref is key, or the
        // number of links.
        std::size_t firstTo(const std::string& key) const {
            // Pairs sort by hash and then by place, so the search starts at the smallest place
            // with this hash. The texts are compared too, because different URLs can share a hash,
            // and the first that matches is the earliest link. The hash function has to be the one
            // used in indexOf.
            const std::size_t hash = std::hash<std::string_view>()(key);
            for (auto it = std::lower_bound(direct.begin(), direct.end(), std::pair(hash, 0u));
                 it != direct.end() && it->first == hash; ++it)
                if (links[it->second]->url.getStringNoRef() == key) return it->second;
            return links.size();
        }
    };

    // Where a link leads through a redirected record, or nothing.
    std::optional<std::string> chainEnd(const WebLink& link) {
        const WebDocument& linked = records_.getDocument(link.url);
        // A link that reaches its target directly, or has no record, gives nothing; compared with
        // a key, nothing is unequal to any text, so such a link does not match.
        if (!linked.present || !linked.hasState(WebDocument::Redirected)) return std::nullopt;
        return records_.redirectChainEnd(linked).getStringNoRef();
    }

    // Gives the earliest link that leads to targetKey, or null. The pointer leads into
    // page->links, so the caller has to hold page while using it.
    const WebLink* first(const std::shared_ptr<const WebDocument>& page, const std::string& pageKey,
                         const std::string& targetKey, bool throughRedirect) {
        if (page->links.size() <= kWalkAtMost) {
            for (const WebLink& link : page->links) {
                if (!link.url.isValid()) continue;
                // Tried before the redirect, which spares the record look-up when the link names
                // the target itself.
                if (link.url.getStringNoRef() == targetKey) return &link;
                if (throughRedirect && chainEnd(link) == targetKey) return &link;
            }
            return nullptr;
        }
        Index& index = indexOf(page, pageKey);
        std::size_t at = index.firstTo(targetKey);
        if (throughRedirect) {
            if (!index.viaRedirect) {
                // Several links may end at the same document; try_emplace keeps the first, so a
                // chain end maps to its earliest place.
                index.viaRedirect.emplace();
                for (std::size_t i = 0; i < index.links.size(); ++i)
                    if (std::optional<std::string> end = chainEnd(*index.links[i]))
                        index.viaRedirect->try_emplace(std::move(*end), i);
            }
            // The earlier of the two hits wins: a direct link at place 70 and a redirected one at
            // 12 give 12, as a walk would. Without a direct link, at is the number of links, and
            // any hit is smaller.
            if (auto hit = index.viaRedirect->find(targetKey); hit != index.viaRedirect->end())
                at = std::min(at, hit->second);
        }
        return at < index.links.size() ? index.links[at] : nullptr;
    }

    // Builds the index on the first request for a page and returns the stored one afterwards. The
    // reference stays good while other pages are added, as unordered_map does not move its
    // elements.
    Index& indexOf(const std::shared_ptr<const WebDocument>& page, const std::string& pageKey) {
        auto [it, added] = indexes_.try_emplace(pageKey);
        if (added) {
            Index& index = it->second;
            index.page = page;
            for (const WebLink& link : page->links)
                if (link.url.isValid()) index.links.push_back(&link);
            index.direct.reserve(index.links.size());
            for (std::size_t i = 0; i < index.links.size(); ++i)
                index.direct.emplace_back(
                    std::hash<std::string_view>()(index.links[i]->url.getStringNoRef()),
                    static_cast<std::uint32_t>(i));
            std::sort(index.direct.begin(), index.direct.end());
        }
        return it->second;
    }

    WebDocumentCollection& records_;
    std::unordered_map<std::string, Index> indexes_;  // by page key
};

std::vector<ReportReferrer> referrersOf(LinkPlaces& places, const ReferrerIndex& index,
                                        const WebDocument& document) {
    std::vector<ReportReferrer> out;
    const std::string key = document.getKey();
    for (const URL& url : index.referrersOf(document.url)) {
        ReportReferrer r;
        r.url = url.getStringNoRef();
        // A marked URL stands for a page that reaches the document through a redirect.
        r.throughRedirect = url.isMarked();
        places.describe(r, key);
        out.push_back(std::move(r));
    }
    return out;
}

bool isFileRecord(const WebDocument& document) {
    return document.url.isValid() && document.url.getProtocol() == "file";
}

// RetryPending counts as well: a document still waiting for another attempt when the report is
// made was not obtained.
bool isBroken(const WebDocument& document) {
    return document.state == WebDocument::Failed || document.state == WebDocument::RetryPending;
}

// Still answered 429 after its retries: the host was busy, not the link broken.
bool isRateLimited(const WebDocument& document) {
    // A record still in RetryPending with this status does not pass and is listed as broken.
    return document.state == WebDocument::Failed && document.httpStatus == kRateLimitedStatus;
}

// Links "page#part" to parsed pages that have no element with that id or name.
std::vector<AnchorFinding> findMissingAnchors(WebDocumentCollection& records) {
    // The link with its ref -> the finding; a map keeps them sorted.
    std::map<std::string, AnchorFinding> found;
    // Pages already named for a link text, so a page that links to the same part twice is listed
    // once, with the details of its first link.
    std::map<std::string, std::set<std::string>> referrers;
    records.forEachRecord([&](std::string_view key, const WebDocument& page) {
        for (const WebLink& link : page.links) {
            const std::string& ref = link.url.getRef();
            if (ref.empty() || !link.url.isValid()) continue;
            const WebDocument& target = records.getDocument(link.url);
            // A page proves that a name is missing only if it was scanned and parsed and its list
            // of anchors is whole. An unread page or a truncated list gives no finding.
            if (!target.present || !target.parsed || target.anchorsTruncated ||
                target.state != WebDocument::Scanned)
                continue;
            // "#top" takes a browser to the top of any page.
            if (equalsIgnoreCase(ref, "top")) continue;
            // The ref may be percent-encoded in the link and plain in the page, so either form
            // counts: "a%20b" is found as "a%20b" or as "a b".
            const std::string decoded = URL::unescapeURL(ref);
            const auto& ids = target.anchors;
            if (std::find(ids.begin(), ids.end(), ref) != ids.end() ||
                std::find(ids.begin(), ids.end(), decoded) != ids.end())
                continue;
            const std::string text = link.url.getString();
            AnchorFinding& f = found[text];
            f.url = text;
            f.anchor = decoded;
            if (!referrers[text].insert(std::string(key)).second) continue;
            ReportReferrer r;
            r.url = key;
            copyLinkDetail(link, r);
            f.referrers.push_back(std::move(r));
        }
        return true;
    });
    std::vector<AnchorFinding> out;
    for (auto& [text, f] : found) out.push_back(std::move(f));
    return out;
}

// Failed, redirected and retry-pending records count as checked too, as the crawl came to a result
// or at least an attempt for them.
bool wasChecked(const WebDocument& target) {
    return target.present && target.state != WebDocument::Unscanned;
}

// Links on the pages read whose target the crawl read or gave up, or, when
// external is given, whose URL (without its ref) it holds.
int64_t countLinksChecked(WebDocumentCollection& records, const std::set<std::string>* external) {
    // Counts links and not targets: three links on one page to the same document add 3.
    int64_t count = 0;
    records.forEachDocument([&](const WebDocument& page) {
        if (page.state != WebDocument::Scanned) return true;
        for (const WebLink& link : page.links) {
            if (!link.url.isValid()) continue;
            if (external) {
                if (external->count(link.url.getStringNoRef())) ++count;
            } else if (wasChecked(records.getDocument(link.url))) {
                ++count;
            }
        }
        return true;
    });
    return count;
}

}  // namespace

// mergeCrawlReports ranks results by the texts "done", "failed" and "stopped", so a change to one
// of them has to be made there too. cancelled matters for Failed alone: a crawl that ended as Done
// stays "done" after a cancel request.
std::string crawlResultName(ScanJobResult result, bool cancelled) {
    switch (result) {
        case ScanJobResult::NotRun:
            return "not run";
        case ScanJobResult::Refused:
            return "refused";
        case ScanJobResult::ValidationError:
            return "validation error";
        case ScanJobResult::EndedWithoutCrawl:
            return "ended without crawl";
        case ScanJobResult::Failed:
            return cancelled ? "stopped" : "failed";
        case ScanJobResult::OutlineNotWritten:
            return "outline not written";
        case ScanJobResult::SitemapNotWritten:
            return "sitemap not written";
        case ScanJobResult::Done:
            return "done";
    }
    // Reached only by a value that is none of the enumerators above.
    return "failed";
}

std::string documentStateName(int32_t state) {
    switch (state) {
        case WebDocument::Unscanned:
            return "Unscanned";
        case WebDocument::Scanned:
            return "Scanned";
        case WebDocument::Failed:
            return "Failed";
        case WebDocument::Redirected:
            return "Redirected";
        case WebDocument::BadURL:
            return "BadURL";
        case WebDocument::RetryPending:
            return "RetryPending";
    }
    // A state without a name above shows as its number, so its documents still appear in the
    // report's counts.
    return std::to_string(state);
}

CrawlReport buildCrawlReport(WebDocumentCollection& records, std::string_view result) {
    CrawlReport report;
    report.result = std::string(result);

    // Starting the six states at 0 gives a row even to a state that no document is in. The map
    // orders the rows by state value, and the addition by position in mergeCrawlReports relies on
    // that order.
    std::map<int32_t, int32_t> byState;
    for (int32_t s : {WebDocument::Unscanned, WebDocument::Scanned, WebDocument::Failed,
                      WebDocument::Redirected, WebDocument::BadURL, WebDocument::RetryPending})
        byState[s] = 0;

    // Every finding's referrers from one pass over all links.
    std::vector<std::string> findings;
    // Sizes for the reserves below. broken includes rate-limited documents, which go to a list of
    // their own, so it can exceed what brokenLinks ends up holding.
    std::size_t broken = 0, scanned = 0;
    records.forEachDocument([&](const WebDocument& document) {
        broken += isBroken(document) ? 1 : 0;
        scanned += document.state == WebDocument::Scanned ? 1 : 0;
        // This test has to cover every record for which the second pass calls referrersOf, since
        // the index is built from these keys.
        if (isBroken(document) ||
            (isFileRecord(document) && (document.caseMismatch || document.caseVariant)))
            findings.push_back(ReferrerIndex::keyOf(document.url));
        return true;
    });
    const ReferrerIndex index = ReferrerIndex::ofKeys(records, std::move(findings));
    LinkPlaces places(records);
    // Lists of many findings, each as long as it needs to be.
    report.brokenLinks.reserve(broken);
    report.pagesRead.reserve(scanned);

    // Records come keyed by the URL's text: walking them in order sorts each list.
    records.forEachRecord([&](std::string_view key, const WebDocument& document) {
        ++report.documents;
        ++byState[document.state];
        if (document.state == WebDocument::Scanned) {
            ++report.pages;
            report.pagesRead.push_back({std::string(key), document.contentType,
                                        document.contentLength, document.httpStatus,
                                        document.transferLength});
        }
        const bool isFile = isFileRecord(document);

        if (isBroken(document)) {
            BrokenLinkFinding f;
            f.url = key;
            f.state = document.state;
            f.errorText = document.errorText;
            f.status = document.httpStatus;
            // A record given up at its first answer (a 404, say) was still tried once.
            f.attempts = document.failedAttempts > 0 ? document.failedAttempts : 1;
            f.referrers = referrersOf(places, index, document);

            // For a file that could not be had, the disk is asked whether the path exists in other
            // letter case. If so, the document is reported twice: as a failed link and as a case
            // finding that names the stored spelling.
            if (isFile) {
                std::string local =
                    fileURLPathToLocalPath(document.url.getPath(), PathSyntax::Posix);
                if (std::optional<std::string> stored = otherCaseSpelling(local)) {
                    CaseFinding c;
                    c.url = key;
                    c.kind = CaseFinding::OnlyCaseDiffers;
                    c.diskURL = fileURLOf(*stored);
                    c.detail = kDiffersOnlyInCase + c.diskURL;
                    // Copied and not moved, as f still needs its referrers when it goes into its
                    // own list below.
                    c.referrers = f.referrers;
                    report.caseMismatches.push_back(std::move(c));
                }
            }
            if (isRateLimited(document))
                report.rateLimited.push_back(std::move(f));
            else
                report.brokenLinks.push_back(std::move(f));
        } else if (isFile && (document.caseMismatch || document.caseVariant)) {
            CaseFinding c;
            c.url = key;
            // Mismatch outranks Variant as the kind, while detail tells of both: with both flags
            // set, the two texts stand joined by "; ".
            c.kind = document.caseMismatch ? CaseFinding::Mismatch : CaseFinding::Variant;
            if (document.caseMismatch) c.detail = kMismatchText;
            if (document.caseVariant)
                c.detail += (c.detail.empty() ? "" : "; ") + std::string(kVariantText);
            c.referrers = referrersOf(places, index, document);
            report.caseMismatches.push_back(std::move(c));
        }
        return true;
    });
    for (const auto& [state, count] : byState)
        report.stateCounts.emplace_back(documentStateName(state), count);

    for (const URL& pageURL : records.findLinksToRedirects()) {
        // Held while its links' targets are looked up.
        const std::shared_ptr<const WebDocument> page = records.viewDocument(pageURL);
        if (!page) continue;
        // Holds the keys of redirecting documents: a page with three links to one redirect gives
        // one finding, with the details of the first link.
        std::set<std::string> seen;
        std::vector<RedirectLinkFinding> found;
        for (const WebLink& link : page->links) {
            const WebDocument& target = records.getDocument(link.url);
            if (!target.present || !target.hasState(WebDocument::Redirected)) continue;
            if (!seen.insert(target.getKey()).second) continue;
            // What is read of target comes before the chain's own look-ups.
            const int32_t status = target.httpStatus;
            RedirectLinkFinding f{
                pageURL.getStringNoRef(), target.getKey(), std::string(), status, {}};
            // The chain is followed to its end, so target names where a reader arrives and not the
            // next hop.
            f.target = records.redirectChainEnd(target).getString();
            f.linkedBy.url = f.page;
            copyLinkDetail(link, f.linkedBy);
            found.push_back(std::move(f));
        }
        // Sorted within one page; the pages themselves keep the order in which
        // findLinksToRedirects gave them.
        std::sort(found.begin(), found.end(),
                  [](const auto& a, const auto& b) { return a.link < b.link; });
        report.linksToRedirects.insert(report.linksToRedirects.end(), found.begin(), found.end());
    }
    report.missingAnchors = findMissingAnchors(records);
    // The null argument counts links to crawled records; addExternalChecks later adds the links
    // whose URLs were checked externally.
    report.linksChecked = countLinksChecked(records, nullptr);
    return report;
}

// Expects the report that buildCrawlReport made from the same records, and runs once for it: it
// adds to counts and appends to lists, so a second run would enter the same checks again.
void addExternalChecks(CrawlReport& report, WebDocumentCollection& records,
                       const std::vector<ExternalCheck>& checks) {
    report.externalChecked = true;
    std::vector<std::string> broken;
    // Findings of both kinds name their referrers, so both need their keys in the index. Checks
    // that went well or were left out get no referrers and are not gathered.
    for (const ExternalCheck& check : checks)
        if ((check.checked && !check.ok) || check.unchecked)
            broken.push_back(ReferrerIndex::keyOf(URL(check.url)));
    const ReferrerIndex index = ReferrerIndex::ofKeys(records, std::move(broken));
    LinkPlaces places(records);
    // Kept without the ref, the form in which countLinksChecked compares links: a check of
    // "page#part" also counts the links to "page".
    std::set<std::string> checked;
    for (const ExternalCheck& check : checks)
        if (check.checked) checked.insert(URL(check.url).getStringNoRef());
    report.linksChecked += countLinksChecked(records, &checked);
    for (const ExternalCheck& check : checks) {
        // Tested before checked, so an entry with this flag is listed as unchecked whatever its
        // other flags say.
        if (check.unchecked) {
            UncheckedLinkFinding f{check.url, check.error, {}};
            const WebDocument& record = records.getDocument(URL(check.url));
            // A URL without a record still gives a finding, just one without referrers.
            if (record.present) f.referrers = referrersOf(places, index, record);
            report.externalUnchecked.push_back(std::move(f));
            continue;
        }
        // With neither flag set, the URL alone is kept, with no reason and no referrers.
        if (!check.checked) {
            report.externalNotChecked.push_back(check.url);
            continue;
        }
        if (check.ok) {
            ++report.externalOk;
            continue;
        }
        // Filled by hand into the same shape as a crawled finding: the state is set to Failed and
        // the attempts to 1, as ExternalCheck is not a crawl record.
        BrokenLinkFinding f;
        f.url = check.url;
        f.state = WebDocument::Failed;
        f.errorText = check.error;
        f.status = check.status;
        f.attempts = 1;
        const WebDocument& record = records.getDocument(URL(check.url));
        if (record.present) f.referrers = referrersOf(places, index, record);
        // The same split as for crawled documents: an answer of kRateLimitedStatus goes to
        // rateLimited, which brokenCount leaves out.
        if (check.status == kRateLimitedStatus)
            report.rateLimited.push_back(std::move(f));
        else
            report.externalBroken.push_back(std::move(f));
    }
}

// The broken links counted first are the crawl's own. External ones have a separate part, shown
// even at 0 once external checks were added, while the other extra parts appear just when their
// list holds something.
std::string reportSummaryLine(const CrawlReport& report) {
    // The values fill the $ marks in the order they are streamed below, so text and values have to
    // change together.
    Message text("$ pages, $ broken links, $ links to redirects, $ case mismatches");
    text << report.pages << static_cast<int>(report.brokenLinks.size())
         << static_cast<int>(report.linksToRedirects.size())
         << static_cast<int>(report.caseMismatches.size());
    std::string line = text.text();
    if (!report.missingAnchors.empty())
        line += ", " + std::to_string(report.missingAnchors.size()) + " missing anchors";
    if (report.externalChecked)
        line += ", " + std::to_string(report.externalBroken.size()) + " broken external links";
    if (!report.externalUnchecked.empty())
        line +=
            ", " + std::to_string(report.externalUnchecked.size()) + " unchecked external links";
    if (!report.rateLimited.empty())
        line += ", " + std::to_string(report.rateLimited.size()) + " rate-limited links";
    return line;
}

// A comma goes in wherever the digits still to come number a multiple of three: 1234567 has 7
// digits, so commas precede indexes 1 and 4 and give 1,234,567. The sign is set aside first, or
// -123456 would become -,123,456.
std::string groupedNumber(int64_t number) {
    std::string digits = std::to_string(number < 0 ? -number : number);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return number < 0 ? "-" + out : out;
}

// Missing anchors and rate-limited links stay outside this sum; the summary line names them
// separately.
size_t brokenCount(const CrawlReport& report) {
    return report.brokenLinks.size() + report.externalBroken.size();
}

std::string checkSummaryLine(const CrawlReport& report) {
    // The singular is for exactly 1, so 0 gives "0 links".
    auto counted = [](int64_t n, const char* one, const char* many) {
        return groupedNumber(n) + " " + (n == 1 ? one : many);
    };
    std::string line = counted(report.pages, "page", "pages") + ", " +
                       counted(report.linksChecked, "link", "links") + " checked";
    // Negative seconds stand for a report without a measured time, and the phrase is then left
    // out.
    if (report.seconds >= 0) {
        char time[32];
        std::snprintf(time, sizeof time, " in %.2f s", report.seconds);
        line += time;
    }
    // With 2 broken links from the crawl, 1 external one, 1 missing anchor and no redirects this
    // adds ": 3 broken, 1 missing anchor, 0 redirects".
    line += ": " + groupedNumber(static_cast<int64_t>(brokenCount(report))) + " broken, " +
            counted(static_cast<int64_t>(report.missingAnchors.size()), "missing anchor",
                    "missing anchors") +
            ", " +
            counted(static_cast<int64_t>(report.linksToRedirects.size()), "redirect", "redirects");
    // Never counted as broken: the check did not get to them.
    if (!report.externalUnchecked.empty())
        line += ", " +
                counted(static_cast<int64_t>(report.externalUnchecked.size()),
                        "unchecked external link", "unchecked external links");
    // Neither: the host said "not now" to the end.
    if (!report.rateLimited.empty())
        line += ", " + counted(static_cast<int64_t>(report.rateLimited.size()), "rate-limited link",
                               "rate-limited links");
    return line;
}

// The first report is the base that the others are added to. List entries are moved over in the
// order of the reports and not sorted again, so the joined lists are sorted at most within the
// part of one report.
CrawlReport mergeCrawlReports(std::vector<CrawlReport> reports) {
    if (reports.empty()) return {};
    if (reports.size() == 1) return std::move(reports.front());
    // The worst result wins: a stop outranks a failure, which outranks the rest.
    auto rank = [](const std::string& result) {
        // A result other than the three named here, such as "refused", ranks 1: above "done" and
        // below "failed".
        if (result == "stopped") return 3;
        if (result == "failed") return 2;
        return result == "done" ? 0 : 1;
    };
    CrawlReport out = std::move(reports.front());
    auto append = [](auto& to, auto& from) {
        to.insert(to.end(), std::make_move_iterator(from.begin()),
                  std::make_move_iterator(from.end()));
    };
    for (size_t i = 1; i < reports.size(); ++i) {
        CrawlReport& r = reports[i];
        // Strictly greater, so between equal ranks the earlier one stays: "refused" followed by
        // "not run" gives "refused".
        if (rank(r.result) > rank(out.result)) out.result = r.result;
        out.documents += r.documents;
        out.pages += r.pages;
        // Adds by position and not by name, which is right as long as both reports list the same
        // states in the same order. The bounds stop at the shorter list.
        for (size_t s = 0; s < out.stateCounts.size() && s < r.stateCounts.size(); ++s)
            out.stateCounts[s].second += r.stateCounts[s].second;
        append(out.brokenLinks, r.brokenLinks);
        append(out.linksToRedirects, r.linksToRedirects);
        append(out.caseMismatches, r.caseMismatches);
        append(out.missingAnchors, r.missingAnchors);
        append(out.pagesRead, r.pagesRead);
        append(out.rateLimited, r.rateLimited);
        out.externalChecked = out.externalChecked || r.externalChecked;
        append(out.externalBroken, r.externalBroken);
        append(out.externalNotChecked, r.externalNotChecked);
        out.externalOk += r.externalOk;
        out.robotsUsed = out.robotsUsed || r.robotsUsed;
        out.robotsSkipped += r.robotsSkipped;
        out.linksChecked += r.linksChecked;
        // An untimed report adds nothing and does not clear a time: -1 and 2.5 give 2.5, while two
        // untimed ones leave the sum negative.
        if (r.seconds >= 0) out.seconds = (out.seconds >= 0 ? out.seconds : 0) + r.seconds;
    }
    return out;
}

CrawlReport buildPageReport(const CArbormapPropPage& page) {
    WebScanner* scanner = page.lastScanner();
    if (!scanner) return {};
    // The cancel flag is read now and not at the crawl's end, so clearing it before this call
    // would turn "stopped" into "failed".
    CrawlReport report = buildCrawlReport(scanner->records(),
                                          crawlResultName(page.lastResult(), cancelRequested()));
    // The controls of the last crawl decide whether external checks and robots figures enter;
    // otherwise the report keeps its defaults for them.
    const CrawlControls& controls = page.lastCrawlControls();
    if (controls.checkExternal)
        addExternalChecks(report, scanner->records(), page.lastExternalChecks());
    if (controls.robots) {
        report.robotsUsed = true;
        report.robotsSkipped = page.lastRobotsSkipped();
    }
    report.seconds = page.lastCrawlSeconds();
    return report;
}

// Its tests repeat the rules by which the report fills brokenLinks, missingAnchors and
// externalBroken, so a change to those rules has to be made here as well.
bool pageReportListsBrokenLinks(const CArbormapPropPage& page) {
    // Asks only what the lists would hold: building the report again would
    // repeat its disk look-ups for letter case.
    WebScanner* scanner = page.lastScanner();
    if (!scanner) return false;
    WebDocumentCollection& records = *scanner;
    bool broken = false;
    records.forEachDocument([&](const WebDocument& document) {
        // Set anew for each document, so the walk has to end at the first hit; returning false
        // does that, and going on would lose the answer.
        broken = isBroken(document) && !isRateLimited(document);
        return !broken;
    });
    if (broken) return true;
    // A link to a part a page does not have is broken as well.
    if (!findMissingAnchors(scanner->records()).empty()) return true;
    if (!page.lastCrawlControls().checkExternal) return false;
    // Rate-limited answers are passed over, as addExternalChecks keeps them out of externalBroken.
    for (const ExternalCheck& check : page.lastExternalChecks())
        if (check.checked && !check.ok && check.status != kRateLimitedStatus) return true;
    return false;
}
