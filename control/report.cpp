#include "control/report.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <optional>
#include <set>
#include <sstream>

#include "control/externalcheck.h"
#include "control/scanflags.h"
#include "support/fileio.h"
#include "support/message.h"
#include "support/text.h"
#include "web/localpath.h"
#include "web/url.h"
#include "web/webdoc.h"

namespace {

constexpr const char* kThroughRedirect = "through a redirect";
constexpr const char* kDiffersOnlyInCase = "differs only in letter case from ";
constexpr const char* kMismatchText = "a name on its path is not stored in this letter case";
constexpr const char* kVariantText = "a name on its path is also stored in other letter case";
constexpr const char* kMissingAnchor = "missing anchor";
// The first eight columns are the original ones; the rest follow them so that
// readers by position keep working. tags, lines and texts hold one entry per
// referrer, in the order of the referrers column.
constexpr const char* kCsvHeader =
    "kind,url,state,attempts,detail,link,target,referrers,status,tags,lines,texts";

void copyLinkDetail(const WebLink& link, ReportReferrer& r) {
    r.tag = link.tag ? link.tag : "";
    r.attribute = link.attribute ? link.attribute : "";
    r.text = link.text;
    r.line = link.line;
}

// Where in the referring page the first link to targetKey stands: a link to
// it, or, for a referrer through a redirect, a link to a redirect whose chain
// ends there. withRef: the link's text with its ref must be targetKey.
void describeLink(RAMCacheWebDocumentCollection& records, ReportReferrer& r,
                  const std::string& targetKey, bool withRef = false) {
    const WebDocument& page = records.getDocument(URL(r.url));
    if (!page.present) return;
    for (const WebLink& link : page.links) {
        if (!link.url.isValid()) continue;
        const std::string key = withRef ? link.url.getString() : link.url.getStringNoRef();
        bool leads = key == targetKey;
        if (!leads && r.throughRedirect) {
            const WebDocument& linked = records.getDocument(link.url);
            leads = linked.present && linked.hasState(WebDocument::Redirected) &&
                    records.redirectChainEnd(linked).getStringNoRef() == targetKey;
        }
        if (leads) {
            copyLinkDetail(link, r);
            return;
        }
    }
}

std::vector<ReportReferrer> referrersOf(RAMCacheWebDocumentCollection& records,
                                        const ReferrerIndex& index, const WebDocument& document) {
    std::vector<ReportReferrer> out;
    const std::string key = document.getKey();
    for (const URL& url : index.referrersOf(document.url)) {
        ReportReferrer r;
        r.url = url.getStringNoRef();
        r.throughRedirect = url.isMarked();
        describeLink(records, r, key);
        out.push_back(std::move(r));
    }
    return out;
}

bool isFileRecord(const WebDocument& document) {
    return document.url.isValid() && document.url.getProtocol() == "file";
}

bool isBroken(const WebDocument& document) {
    return document.state == WebDocument::Failed || document.state == WebDocument::RetryPending;
}

// "a href", or empty when not known.
std::string tagText(const ReportReferrer& r) {
    if (r.tag.empty()) return {};
    return r.attribute.empty() ? r.tag : r.tag + " " + r.attribute;
}

std::string statusText(int32_t status) {
    return status > 0 ? std::to_string(status) : std::string();
}

bool pathExists(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

// The path as stored on disk when every name of it exists in some letter
// case and at least one only in another case; nothing otherwise. Of several
// spellings of one name the first in byte order wins, so runs agree.
std::optional<std::string> otherCaseSpelling(const std::string& local) {
    if (local.empty() || local[0] != '/' || local.find('\0') != std::string::npos) return {};
    std::string resolved;
    bool changed = false;
    size_t pos = 1;
    while (pos <= local.size()) {
        size_t end = local.find('/', pos);
        if (end == std::string::npos) end = local.size();
        std::string name = local.substr(pos, end - pos);
        pos = end + 1;
        if (name.empty()) continue;
        std::string exact = resolved + "/" + name;
        if (name == "." || name == ".." || pathExists(exact)) {
            resolved = exact;
            continue;
        }
        std::optional<std::string> found;
        if (DIR* dir = ::opendir(resolved.empty() ? "/" : resolved.c_str())) {
            while (const dirent* entry = ::readdir(dir)) {
                if (::strcasecmp(entry->d_name, name.c_str()) != 0) continue;
                if (!found || entry->d_name < *found) found = std::string(entry->d_name);
            }
            ::closedir(dir);
        }
        if (!found) return {};
        resolved += "/" + *found;
        changed = true;
    }
    if (!changed) return {};
    if (local.back() == '/') resolved += '/';
    return resolved;
}

// The file URL of a local path, escaping what a URL cannot hold as it is.
std::string fileURLOf(const std::string& path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out = "file://";
    for (unsigned char c : path) {
        if (c <= 0x20 || c >= 0x7f || c == '%' || c == '#' || c == '?') {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Plain text shows control characters as \xNN, so a URL cannot forge lines
// or drive a terminal.
std::string plain(std::string_view text) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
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

// ", line 12, a href: "Home"" after the page, for what is known of the link.
std::string linkDetailText(const ReportReferrer& r) {
    std::string out;
    if (r.line > 0) out += ", line " + std::to_string(r.line);
    if (const std::string tag = tagText(r); !tag.empty()) out += ", " + tag;
    if (!r.text.empty()) out += ": \"" + plain(r.text) + "\"";
    return out;
}

std::string referrerText(const ReportReferrer& r) {
    return r.throughRedirect ? r.url + " (" + kThroughRedirect + ")" : r.url;
}

std::string formatText(const CrawlReport& report) {
    std::ostringstream out;
    out << "Crawl report\n";
    out << "Result: " << report.result << "\n";
    out << "Records: " << report.documents << " (";
    for (size_t i = 0; i < report.stateCounts.size(); ++i)
        out << (i ? ", " : "") << report.stateCounts[i].first << " "
            << report.stateCounts[i].second;
    out << ")\n";

    auto referrers = [&](const std::vector<ReportReferrer>& list) {
        for (const ReportReferrer& r : list) {
            out << "    linked from " << plain(r.url) << linkDetailText(r);
            if (r.throughRedirect) out << ", " << kThroughRedirect;
            out << "\n";
        }
        if (list.empty()) out << "    linked from no page\n";
    };
    auto broken = [&](const BrokenLinkFinding& f) {
        out << "  " << plain(f.url) << "\n    "
            << (f.state == WebDocument::RetryPending ? "still pending after " : "failed after ")
            << f.attempts << (f.attempts == 1 ? " attempt" : " attempts");
        if (!f.errorText.empty()) out << ": " << plain(f.errorText);
        out << "\n";
        referrers(f.referrers);
    };

    out << "\nBroken links (" << report.brokenLinks.size() << ")\n";
    if (report.brokenLinks.empty()) out << "  none\n";
    for (const BrokenLinkFinding& f : report.brokenLinks) broken(f);

    out << "\nLinks to redirects (" << report.linksToRedirects.size() << ")\n";
    if (report.linksToRedirects.empty()) out << "  none\n";
    std::string lastPage;
    for (size_t i = 0; i < report.linksToRedirects.size(); ++i) {
        const RedirectLinkFinding& f = report.linksToRedirects[i];
        if (i == 0 || f.page != lastPage) out << "  " << plain(f.page) << "\n";
        lastPage = f.page;
        out << "    links to " << plain(f.link) << linkDetailText(f.linkedBy) << ", which leads to "
            << plain(f.target) << (f.status ? " (" + std::to_string(f.status) + ")" : "") << "\n";
    }

    out << "\nCase mismatches (" << report.caseMismatches.size() << ")\n";
    if (report.caseMismatches.empty()) out << "  none\n";
    for (const CaseFinding& f : report.caseMismatches) {
        out << "  " << plain(f.url) << "\n    " << plain(f.detail) << "\n";
        referrers(f.referrers);
    }

    if (!report.missingAnchors.empty()) {
        out << "\nMissing anchors (" << report.missingAnchors.size() << ")\n";
        for (const AnchorFinding& f : report.missingAnchors) {
            out << "  " << plain(f.url) << "\n    " << kMissingAnchor << " \"" << plain(f.anchor)
                << "\"\n";
            referrers(f.referrers);
        }
    }
    if (report.externalChecked) {
        out << "\nBroken external links (" << report.externalBroken.size() << " of "
            << report.externalBroken.size() + static_cast<size_t>(report.externalOk)
            << " checked)\n";
        if (report.externalBroken.empty()) out << "  none\n";
        for (const BrokenLinkFinding& f : report.externalBroken) broken(f);
    }
    if (report.robotsUsed) out << "\nSkipped by robots.txt: " << report.robotsSkipped << "\n";

    out << "\n" << reportSummaryLine(report) << "\n";
    return out.str();
}

std::string jsonStatus(int32_t status) {
    return status > 0 ? std::to_string(status) : "null";
}

// The link's place in its page: tag, attribute, text and line, null when not known.
std::string jsonLinkDetail(const ReportReferrer& r) {
    auto textOrNull = [](const std::string& t) { return t.empty() ? "null" : jsonQuote(t); };
    return ", \"tag\": " + textOrNull(r.tag) + ", \"attribute\": " + textOrNull(r.attribute) +
           ", \"text\": " + (r.tag == "a" ? jsonQuote(r.text) : std::string("null")) +
           ", \"line\": " + (r.line > 0 ? std::to_string(r.line) : "null");
}

std::string jsonReferrers(const std::vector<ReportReferrer>& list) {
    std::string out = "[";
    for (size_t i = 0; i < list.size(); ++i) {
        out += i ? ",\n        " : "\n        ";
        out += "{\"url\": " + jsonQuote(list[i].url) +
               ", \"throughRedirect\": " + (list[i].throughRedirect ? "true" : "false") +
               jsonLinkDetail(list[i]) + "}";
    }
    out += list.empty() ? "]" : "\n      ]";
    return out;
}

std::string formatJson(const CrawlReport& report) {
    std::ostringstream out;
    out << "{\n";
    out << "  \"result\": " << jsonQuote(report.result) << ",\n";
    out << "  \"summary\": " << jsonQuote(reportSummaryLine(report)) << ",\n";
    out << "  \"documents\": " << report.documents << ",\n";
    out << "  \"pages\": " << report.pages << ",\n";
    out << "  \"states\": {";
    for (size_t i = 0; i < report.stateCounts.size(); ++i)
        out << (i ? ", " : "") << jsonQuote(report.stateCounts[i].first) << ": "
            << report.stateCounts[i].second;
    out << "},\n";

    auto list = [&](const char* name, size_t count, auto&& item) {
        out << "  \"" << name << "\": [";
        for (size_t i = 0; i < count; ++i) {
            out << (i ? ",\n    {" : "\n    {");
            item(i);
            out << "}";
        }
        out << (count ? "\n  ]" : "]");
    };
    auto broken = [&](const BrokenLinkFinding& f) {
        out << "\n      \"url\": " << jsonQuote(f.url)
            << ",\n      \"state\": " << jsonQuote(documentStateName(f.state))
            << ",\n      \"status\": " << jsonStatus(f.status)
            << ",\n      \"error\": " << jsonQuote(f.errorText)
            << ",\n      \"attempts\": " << f.attempts
            << ",\n      \"referrers\": " << jsonReferrers(f.referrers) << "\n    ";
    };
    list("brokenLinks", report.brokenLinks.size(),
         [&](size_t i) { broken(report.brokenLinks[i]); });
    out << ",\n";
    list("linksToRedirects", report.linksToRedirects.size(), [&](size_t i) {
        const RedirectLinkFinding& f = report.linksToRedirects[i];
        out << "\n      \"page\": " << jsonQuote(f.page)
            << ",\n      \"link\": " << jsonQuote(f.link)
            << ",\n      \"target\": " << jsonQuote(f.target)
            << ",\n      \"status\": " << jsonStatus(f.status)
            << ",\n      \"linkedBy\": {\"url\": " << jsonQuote(f.linkedBy.url)
            << jsonLinkDetail(f.linkedBy) << "}\n    ";
    });
    out << ",\n";
    list("caseMismatches", report.caseMismatches.size(), [&](size_t i) {
        const CaseFinding& f = report.caseMismatches[i];
        out << "\n      \"url\": " << jsonQuote(f.url)
            << ",\n      \"kind\": " << jsonQuote(caseKindName(f.kind))
            << ",\n      \"detail\": " << jsonQuote(f.detail);
        if (!f.diskURL.empty()) out << ",\n      \"diskUrl\": " << jsonQuote(f.diskURL);
        out << ",\n      \"referrers\": " << jsonReferrers(f.referrers) << "\n    ";
    });
    out << ",\n";
    list("missingAnchors", report.missingAnchors.size(), [&](size_t i) {
        const AnchorFinding& f = report.missingAnchors[i];
        out << "\n      \"url\": " << jsonQuote(f.url)
            << ",\n      \"anchor\": " << jsonQuote(f.anchor)
            << ",\n      \"error\": " << jsonQuote(kMissingAnchor)
            << ",\n      \"referrers\": " << jsonReferrers(f.referrers) << "\n    ";
    });
    out << ",\n";
    list("pagesRead", report.pagesRead.size(), [&](size_t i) {
        const PageRead& p = report.pagesRead[i];
        out << "\"url\": " << jsonQuote(p.url) << ", \"contentType\": " << jsonQuote(p.contentType)
            << ", \"size\": " << (p.size >= 0 ? std::to_string(p.size) : "null")
            << ", \"status\": " << jsonStatus(p.status);
    });
    if (report.externalChecked) {
        out << ",\n  \"externalChecked\": " << report.externalBroken.size() + report.externalOk
            << ",\n";
        list("externalBroken", report.externalBroken.size(),
             [&](size_t i) { broken(report.externalBroken[i]); });
        out << ",\n";
        list("notChecked", report.externalNotChecked.size(),
             [&](size_t i) { out << "\"url\": " << jsonQuote(report.externalNotChecked[i]); });
    }
    if (report.robotsUsed) out << ",\n  \"robotsSkipped\": " << report.robotsSkipped;
    out << "\n}\n";
    return out.str();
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
    return joinDetail(list, [](const ReportReferrer& r) { return tagText(r); });
}
std::string csvLines(const std::vector<ReportReferrer>& list) {
    return joinDetail(list, [](const ReportReferrer& r) { return statusText(r.line); });
}
std::string csvTexts(const std::vector<ReportReferrer>& list) {
    // A text is one line already: white space is collapsed when it is taken.
    return joinDetail(list, [](const ReportReferrer& r) { return r.text; });
}

std::string formatCsv(const CrawlReport& report) {
    std::string out = std::string(kCsvHeader) + "\r\n";
    auto broken = [&](const char* kind, const BrokenLinkFinding& f) {
        out += csvRow({kind, f.url, documentStateName(f.state), std::to_string(f.attempts),
                       f.errorText, "", "", joinReferrers(f.referrers), statusText(f.status),
                       csvTags(f.referrers), csvLines(f.referrers), csvTexts(f.referrers)});
    };
    for (const BrokenLinkFinding& f : report.brokenLinks) broken("broken link", f);
    for (const RedirectLinkFinding& f : report.linksToRedirects) {
        const std::vector<ReportReferrer> by{f.linkedBy};
        out += csvRow({"link to redirect", f.page, "", "", "", f.link, f.target, "",
                       statusText(f.status), csvTags(by), csvLines(by), csvTexts(by)});
    }
    for (const CaseFinding& f : report.caseMismatches)
        out += csvRow({"case mismatch", f.url, "", "", f.detail, "", f.diskURL,
                       joinReferrers(f.referrers), "", csvTags(f.referrers), csvLines(f.referrers),
                       csvTexts(f.referrers)});
    for (const AnchorFinding& f : report.missingAnchors)
        out += csvRow({kMissingAnchor, f.url, "", "", f.anchor, "", "", joinReferrers(f.referrers),
                       "", csvTags(f.referrers), csvLines(f.referrers), csvTexts(f.referrers)});
    for (const BrokenLinkFinding& f : report.externalBroken) broken("broken external link", f);
    return out;
}

// Links "page#part" to parsed pages that have no element with that id or name.
std::vector<AnchorFinding> findMissingAnchors(RAMCacheWebDocumentCollection& records) {
    // The link with its ref -> the finding; a map keeps them sorted.
    std::map<std::string, AnchorFinding> found;
    std::map<std::string, std::set<std::string>> referrers;
    for (const auto& [key, page] : records.getDocuments()) {
        if (!page.present) continue;
        for (const WebLink& link : page.links) {
            const std::string& ref = link.url.getRef();
            if (ref.empty() || !link.url.isValid()) continue;
            const WebDocument& target = records.getDocument(link.url);
            if (!target.present || !target.parsed || target.anchorsTruncated ||
                target.state != WebDocument::Scanned)
                continue;
            // "#top" takes a browser to the top of any page.
            if (equalsIgnoreCase(ref, "top")) continue;
            const std::string decoded = URL::unescapeURL(ref);
            const auto& ids = target.anchors;
            if (std::find(ids.begin(), ids.end(), ref) != ids.end() ||
                std::find(ids.begin(), ids.end(), decoded) != ids.end())
                continue;
            const std::string text = link.url.getString();
            AnchorFinding& f = found[text];
            f.url = text;
            f.anchor = decoded;
            if (!referrers[text].insert(key).second) continue;
            ReportReferrer r;
            r.url = key;
            copyLinkDetail(link, r);
            f.referrers.push_back(std::move(r));
        }
    }
    std::vector<AnchorFinding> out;
    for (auto& [text, f] : found) out.push_back(std::move(f));
    return out;
}

}  // namespace

ReportFormat reportFormatForPath(std::string_view path) {
    size_t slash = path.find_last_of('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    size_t dot = name.find_last_of('.');
    if (dot == std::string_view::npos) return ReportFormat::Text;
    const std::string ext = toLowerAscii(name.substr(dot + 1));
    if (ext == "json") return ReportFormat::Json;
    if (ext == "csv") return ReportFormat::Csv;
    return ReportFormat::Text;
}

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
    return std::to_string(state);
}

CrawlReport buildCrawlReport(RAMCacheWebDocumentCollection& records, std::string_view result) {
    CrawlReport report;
    report.result = std::string(result);

    std::map<int32_t, int32_t> byState;
    for (int32_t s : {WebDocument::Unscanned, WebDocument::Scanned, WebDocument::Failed,
                      WebDocument::Redirected, WebDocument::BadURL, WebDocument::RetryPending})
        byState[s] = 0;

    // Every finding's referrers from one pass over all links.
    std::vector<URL> findings;
    for (const auto& [key, document] : records.getDocuments()) {
        if (isBroken(document) ||
            (isFileRecord(document) && (document.caseMismatch || document.caseVariant)))
            findings.push_back(document.url);
    }
    const ReferrerIndex index(records, findings);

    // The map is keyed by the URL's text: walking it in order sorts each list.
    for (const auto& [key, document] : records.getDocuments()) {
        ++report.documents;
        ++byState[document.state];
        if (document.state == WebDocument::Scanned) {
            ++report.pages;
            report.pagesRead.push_back(
                {key, document.contentType, document.contentLength, document.httpStatus});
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
            f.referrers = referrersOf(records, index, document);
            report.brokenLinks.push_back(f);

            if (isFile) {
                std::string local =
                    fileURLPathToLocalPath(document.url.getPath(), PathSyntax::Posix);
                if (std::optional<std::string> stored = otherCaseSpelling(local)) {
                    CaseFinding c;
                    c.url = key;
                    c.kind = CaseFinding::OnlyCaseDiffers;
                    c.diskURL = fileURLOf(*stored);
                    c.detail = kDiffersOnlyInCase + c.diskURL;
                    c.referrers = f.referrers;
                    report.caseMismatches.push_back(c);
                }
            }
        } else if (isFile && (document.caseMismatch || document.caseVariant)) {
            CaseFinding c;
            c.url = key;
            c.kind = document.caseMismatch ? CaseFinding::Mismatch : CaseFinding::Variant;
            if (document.caseMismatch) c.detail = kMismatchText;
            if (document.caseVariant)
                c.detail += (c.detail.empty() ? "" : "; ") + std::string(kVariantText);
            c.referrers = referrersOf(records, index, document);
            report.caseMismatches.push_back(c);
        }
    }
    for (const auto& [state, count] : byState)
        report.stateCounts.emplace_back(documentStateName(state), count);

    for (const URL& pageURL : records.findLinksToRedirects()) {
        const WebDocument page = records.getDocument(pageURL);
        std::set<std::string> seen;
        std::vector<RedirectLinkFinding> found;
        for (const WebLink& link : page.links) {
            const WebDocument& target = records.getDocument(link.url);
            if (!target.present || !target.hasState(WebDocument::Redirected)) continue;
            if (!seen.insert(target.getKey()).second) continue;
            RedirectLinkFinding f{pageURL.getStringNoRef(),
                                  target.getKey(),
                                  records.redirectChainEnd(target).getString(),
                                  target.httpStatus,
                                  {}};
            f.linkedBy.url = f.page;
            copyLinkDetail(link, f.linkedBy);
            found.push_back(std::move(f));
        }
        std::sort(found.begin(), found.end(),
                  [](const auto& a, const auto& b) { return a.link < b.link; });
        report.linksToRedirects.insert(report.linksToRedirects.end(), found.begin(), found.end());
    }
    report.missingAnchors = findMissingAnchors(records);
    return report;
}

void addExternalChecks(CrawlReport& report, RAMCacheWebDocumentCollection& records,
                       const std::vector<ExternalCheck>& checks) {
    report.externalChecked = true;
    std::vector<URL> broken;
    for (const ExternalCheck& check : checks)
        if (check.checked && !check.ok) broken.emplace_back(check.url);
    const ReferrerIndex index(records, broken);
    for (const ExternalCheck& check : checks) {
        if (!check.checked) {
            report.externalNotChecked.push_back(check.url);
            continue;
        }
        if (check.ok) {
            ++report.externalOk;
            continue;
        }
        BrokenLinkFinding f;
        f.url = check.url;
        f.state = WebDocument::Failed;
        f.errorText = check.error;
        f.status = check.status;
        f.attempts = 1;
        const WebDocument& record = records.getDocument(URL(check.url));
        if (record.present) f.referrers = referrersOf(records, index, WebDocument(record));
        report.externalBroken.push_back(std::move(f));
    }
}

std::string reportSummaryLine(const CrawlReport& report) {
    Message text("$ pages, $ broken links, $ links to redirects, $ case mismatches");
    text << report.pages << static_cast<int>(report.brokenLinks.size())
         << static_cast<int>(report.linksToRedirects.size())
         << static_cast<int>(report.caseMismatches.size());
    std::string line = text.text();
    if (!report.missingAnchors.empty())
        line += ", " + std::to_string(report.missingAnchors.size()) + " missing anchors";
    if (report.externalChecked)
        line += ", " + std::to_string(report.externalBroken.size()) + " broken external links";
    return line;
}

std::string formatReport(const CrawlReport& report, ReportFormat format) {
    switch (format) {
        case ReportFormat::Json:
            return formatJson(report);
        case ReportFormat::Csv:
            return formatCsv(report);
        case ReportFormat::Text:
            break;
    }
    return formatText(report);
}

bool writeReportFile(const CrawlReport& report, const std::string& path, std::string& error) {
    errno = 0;
    if (replaceFileContents(path, formatReport(report, reportFormatForPath(path)), false))
        return true;
    error = errnoText(errno ? errno : EIO);
    return false;
}

bool writePageReport(const CArbormapPropPage& page, const std::string& path, bool quiet,
                     std::FILE* err) {
    // Only a job that crawled has records of its own; an earlier job's scanner
    // may still be kept after a later job stopped at a missing setting.
    const ScanJobResult result = page.lastResult();
    WebScanner* scanner = page.lastScanner();
    if (!scanner ||
        (result != ScanJobResult::Done && result != ScanJobResult::Failed &&
         result != ScanJobResult::OutlineNotWritten && result != ScanJobResult::SitemapNotWritten))
        return true;
    CrawlReport report = buildPageReport(page);
    std::string error;
    if (!writeReportFile(report, path, error)) {
        std::fprintf(err, "arbormap: could not write the report %s: %s\n", path.c_str(),
                     error.c_str());
        return false;
    }
    if (!quiet) std::fprintf(err, "%s\n", reportSummaryLine(report).c_str());
    return true;
}

CrawlReport buildPageReport(const CArbormapPropPage& page) {
    WebScanner* scanner = page.lastScanner();
    if (!scanner) return {};
    CrawlReport report =
        buildCrawlReport(*scanner, crawlResultName(page.lastResult(), cancelRequested()));
    const CrawlControls& controls = page.lastCrawlControls();
    if (controls.checkExternal) addExternalChecks(report, *scanner, page.lastExternalChecks());
    if (controls.robots) {
        report.robotsUsed = true;
        report.robotsSkipped = page.lastRobotsSkipped();
    }
    return report;
}

bool pageReportListsBrokenLinks(const CArbormapPropPage& page) {
    if (!page.lastScanner()) return false;
    const CrawlReport report = buildPageReport(page);
    return !report.brokenLinks.empty() || !report.externalBroken.empty();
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
