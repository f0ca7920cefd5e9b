#include <cstdio>

#include "control/reportwriters.h"
#include "support/fileio.h"
#include "support/message.h"
#include "support/text.h"

ReportFormat reportFormatForPath(std::string_view path) {
    size_t slash = path.find_last_of('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    size_t dot = name.find_last_of('.');
    if (dot == std::string_view::npos) return ReportFormat::Text;
    const std::string ext = toLowerAscii(name.substr(dot + 1));
    if (ext == "json") return ReportFormat::Json;
    if (ext == "csv") return ReportFormat::Csv;
    if (ext == "md") return ReportFormat::Markdown;
    if (ext == "xml") return ReportFormat::Junit;
    return ReportFormat::Text;
}

std::string formatReport(const CrawlReport& report, ReportFormat format) {
    switch (format) {
        case ReportFormat::Json:
            return reportJson(report);
        case ReportFormat::Csv:
            return reportCsv(report);
        case ReportFormat::Markdown:
            return reportMarkdown(report);
        case ReportFormat::Junit:
            return reportJunit(report);
        case ReportFormat::Text:
            break;
    }
    return reportText(report);
}

bool writeReportFile(const CrawlReport& report, const std::string& path, std::string& error) {
    const int failure =
        replaceFileContentsErrno(path, formatReport(report, reportFormatForPath(path)));
    if (failure) error = errnoText(failure);
    return !failure;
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
