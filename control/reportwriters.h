// The crawl report's writers, one per format, and the words they share;
// formatReport picks one by the report file's name.
#pragma once

#include <string>

#include "control/report.h"
#include "support/text.h"

// Each writer hands its text to the sink in parts of about kReportPart bytes,
// so that a report of many findings is never held whole; false once the sink
// refused a part (the rest is not handed on).
inline constexpr std::size_t kReportPart = 64 * 1024;
bool writeReportText(const CrawlReport& report, const ReportSink& sink);
bool writeReportJson(const CrawlReport& report, const ReportSink& sink);
bool writeReportCsv(const CrawlReport& report, const ReportSink& sink);

inline constexpr const char* kThroughRedirect = "through a redirect";
inline constexpr const char* kMissingAnchor = "missing anchor";

// Plain text shows control characters as \xNN, so that a URL cannot forge
// lines or drive a terminal.
inline std::string plainReportText(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            appendHexByte(out, c, kHexLower);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// "a href", or empty when not known.
inline std::string linkTagText(const ReportReferrer& r) {
    if (r.tag.empty()) return {};
    return r.attribute.empty() ? r.tag : r.tag + " " + r.attribute;
}
