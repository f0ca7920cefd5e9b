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
constexpr const char* kCsvHeader = "kind,url,state,attempts,detail,link,target,referrers";

std::vector<ReportReferrer> referrersOf(const ReferrerIndex& index, const WebDocument& document) {
    std::vector<ReportReferrer> out;
    for (const URL& url : index.referrersOf(document.url))
        out.push_back({url.getStringNoRef(), url.isMarked()});
    return out;
}

bool isFileRecord(const WebDocument& document) {
    return document.url.isValid() && document.url.getProtocol() == "file";
}

bool isBroken(const WebDocument& document) {
    return document.state == WebDocument::Failed || document.state == WebDocument::RetryPending;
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
            out << "    linked from " << plain(r.url);
            if (r.throughRedirect) out << ", " << kThroughRedirect;
            out << "\n";
        }
        if (list.empty()) out << "    linked from no page\n";
    };

    out << "\nBroken links (" << report.brokenLinks.size() << ")\n";
    if (report.brokenLinks.empty()) out << "  none\n";
    for (const BrokenLinkFinding& f : report.brokenLinks) {
        out << "  " << plain(f.url) << "\n    "
            << (f.state == WebDocument::RetryPending ? "still pending after " : "failed after ")
            << f.attempts << (f.attempts == 1 ? " attempt" : " attempts");
        if (!f.errorText.empty()) out << ": " << plain(f.errorText);
        out << "\n";
        referrers(f.referrers);
    }

    out << "\nLinks to redirects (" << report.linksToRedirects.size() << ")\n";
    if (report.linksToRedirects.empty()) out << "  none\n";
    std::string lastPage;
    for (size_t i = 0; i < report.linksToRedirects.size(); ++i) {
        const RedirectLinkFinding& f = report.linksToRedirects[i];
        if (i == 0 || f.page != lastPage) out << "  " << plain(f.page) << "\n";
        lastPage = f.page;
        out << "    links to " << plain(f.link) << ", which leads to " << plain(f.target) << "\n";
    }

    out << "\nCase mismatches (" << report.caseMismatches.size() << ")\n";
    if (report.caseMismatches.empty()) out << "  none\n";
    for (const CaseFinding& f : report.caseMismatches) {
        out << "  " << plain(f.url) << "\n    " << plain(f.detail) << "\n";
        referrers(f.referrers);
    }

    out << "\n" << reportSummaryLine(report) << "\n";
    return out.str();
}

std::string jsonReferrers(const std::vector<ReportReferrer>& list) {
    std::string out = "[";
    for (size_t i = 0; i < list.size(); ++i) {
        out += i ? ",\n        " : "\n        ";
        out += "{\"url\": " + jsonQuote(list[i].url) +
               ", \"throughRedirect\": " + (list[i].throughRedirect ? "true" : "false") + "}";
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
    list("brokenLinks", report.brokenLinks.size(), [&](size_t i) {
        const BrokenLinkFinding& f = report.brokenLinks[i];
        out << "\n      \"url\": " << jsonQuote(f.url)
            << ",\n      \"state\": " << jsonQuote(documentStateName(f.state))
            << ",\n      \"error\": " << jsonQuote(f.errorText)
            << ",\n      \"attempts\": " << f.attempts
            << ",\n      \"referrers\": " << jsonReferrers(f.referrers) << "\n    ";
    });
    out << ",\n";
    list("linksToRedirects", report.linksToRedirects.size(), [&](size_t i) {
        const RedirectLinkFinding& f = report.linksToRedirects[i];
        out << "\n      \"page\": " << jsonQuote(f.page)
            << ",\n      \"link\": " << jsonQuote(f.link)
            << ",\n      \"target\": " << jsonQuote(f.target) << "\n    ";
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

std::string formatCsv(const CrawlReport& report) {
    std::string out = std::string(kCsvHeader) + "\r\n";
    for (const BrokenLinkFinding& f : report.brokenLinks)
        out += csvRow({"broken link", f.url, documentStateName(f.state), std::to_string(f.attempts),
                       f.errorText, "", "", joinReferrers(f.referrers)});
    for (const RedirectLinkFinding& f : report.linksToRedirects)
        out += csvRow({"link to redirect", f.page, "", "", "", f.link, f.target, ""});
    for (const CaseFinding& f : report.caseMismatches)
        out += csvRow(
            {"case mismatch", f.url, "", "", f.detail, "", f.diskURL, joinReferrers(f.referrers)});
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
        if (document.state == WebDocument::Scanned) ++report.pages;
        const bool isFile = isFileRecord(document);

        if (isBroken(document)) {
            BrokenLinkFinding f;
            f.url = key;
            f.state = document.state;
            f.errorText = document.errorText;
            // A record given up at its first answer (a 404, say) was still tried once.
            f.attempts = document.failedAttempts > 0 ? document.failedAttempts : 1;
            f.referrers = referrersOf(index, document);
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
            c.referrers = referrersOf(index, document);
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
            found.push_back({pageURL.getStringNoRef(), target.getKey(),
                             records.redirectChainEnd(target).getString()});
        }
        std::sort(found.begin(), found.end(),
                  [](const auto& a, const auto& b) { return a.link < b.link; });
        report.linksToRedirects.insert(report.linksToRedirects.end(), found.begin(), found.end());
    }
    return report;
}

std::string reportSummaryLine(const CrawlReport& report) {
    Message text("$ pages, $ broken links, $ links to redirects, $ case mismatches");
    text << report.pages << static_cast<int>(report.brokenLinks.size())
         << static_cast<int>(report.linksToRedirects.size())
         << static_cast<int>(report.caseMismatches.size());
    return text.text();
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
    CrawlReport report = buildCrawlReport(*scanner, crawlResultName(result, cancelRequested()));
    std::string error;
    if (!writeReportFile(report, path, error)) {
        std::fprintf(err, "arbormap: could not write the report %s: %s\n", path.c_str(),
                     error.c_str());
        return false;
    }
    if (!quiet) std::fprintf(err, "%s\n", reportSummaryLine(report).c_str());
    return true;
}

std::string jsonQuote(std::string_view text) {
    static const char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            switch (c) {
                case '"':
                    out += "\\\"";
                    break;
                case '\\':
                    out += "\\\\";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                default:
                    if (c < 0x20 || c == 0x7f) {
                        out += "\\u00";
                        out += hex[c >> 4];
                        out += hex[c & 15];
                    } else {
                        out += static_cast<char>(c);
                    }
            }
            ++i;
            continue;
        }
        if (size_t n = utf8Length(text, i)) {
            out.append(text.substr(i, n));
            i += n;
            continue;
        }
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 15];
        ++i;
    }
    return out + "\"";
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
