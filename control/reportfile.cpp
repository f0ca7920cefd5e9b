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
