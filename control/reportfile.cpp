/*
 * Turns a crawl report into text in the format a path's extension asks for and delivers it to a
 * caller's sink, a string or a file. The string and file variants both run writeReport and differ
 * only in the sink they pass, so one format gives the same text either way.
 */
#include <cstdio>

#include "control/reportwriters.h"
#include "support/fileio.h"
#include "support/message.h"
#include "support/text.h"

// Looks for the dot in the last path component only and ignores case: "a.b/R.JSON" gives Json,
// while "out.csv/report" has no extension and gives Text, as an unknown extension does.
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

bool writeReport(const CrawlReport& report, ReportFormat format, const ReportSink& sink) {
    switch (format) {
        case ReportFormat::Json:
            return writeReportJson(report, sink);
        case ReportFormat::Csv:
            return writeReportCsv(report, sink);
        case ReportFormat::Markdown:
            return sink(reportMarkdown(report));
        case ReportFormat::Junit:
            return sink(reportJunit(report));
        case ReportFormat::Text:
            break;
    }
    // Text breaks out of the switch to get here, so a value outside the enumerators is written as
    // text too.
    return writeReportText(report, sink);
}

std::string formatReport(const CrawlReport& report, ReportFormat format) {
    std::string text;
    // This sink accepts every part, so the result of writeReport carries no news here.
    writeReport(report, format, [&text](std::string_view part) {
        text += part;
        return true;
    });
    return text;
}

bool writeReportFile(const CrawlReport& report, const std::string& path, std::string& error) {
    return writeReportFile(report, path, reportFormatForPath(path), error);
}

bool writeReportFile(const CrawlReport& report, const std::string& path, ReportFormat format,
                     std::string& error) {
    // Written part by part: the text of a large report is never held whole.
    const int failure = replaceFileContentsWithErrno(path, [&](int fd) {
        return writeReport(report, format,
                           [fd](std::string_view part) { return writeAllTo(fd, part); });
    });
    // error is set on failure only; after a success it still holds what the caller had in it.
    if (failure) error = errnoText(failure);
    return !failure;
}
