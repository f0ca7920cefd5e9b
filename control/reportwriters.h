// The crawl report's writers, one per format, and the words they share;
// formatReport picks one by the report file's name.
#pragma once

#include <string>

#include "control/report.h"

std::string reportText(const CrawlReport& report);
std::string reportJson(const CrawlReport& report);
std::string reportCsv(const CrawlReport& report);

inline constexpr const char* kThroughRedirect = "through a redirect";
inline constexpr const char* kMissingAnchor = "missing anchor";

// "a href", or empty when not known.
inline std::string linkTagText(const ReportReferrer& r) {
    if (r.tag.empty()) return {};
    return r.attribute.empty() ? r.tag : r.tag + " " + r.attribute;
}
