// The tree style of the outline: an HTML5 page of nested lists, each folder a
// <details> element that opens without any script, each page a link named by
// its title. Built from the collector's levels with the same folder rules as
// the classic file; a few lines of script add "Expand all", "Collapse all" and
// a filter box.
#pragma once

#include <ctime>
#include <functional>
#include <map>
#include <ostream>
#include <string>

#include "control/outline.h"
#include "store/webdoccoll.h"

struct TreeOutlineOptions {
    std::string pageIcon;     // empty: no icon
    std::string folderIcon;   // empty: no icon
    std::string siteAddress;  // shown in the title and the heading
    time_t crawlTime = 0;     // shown as the date of the crawl
    // The raw <title> text of each page, by path; pages without one show
    // their path.
    std::map<std::string, std::string> titles;
};

// Writes the page into out. Reads the collector only. True when every byte
// reached the stream.
bool WriteTreeOutline(const OutlineCollector& collector, const TreeOutlineOptions& options,
                      std::ostream& out);

// The same page from entries read one at a time, depth first (twice: the
// count of pages comes before the tree); title gives a page's raw title by
// path, or null (options.titles is not read).
bool WriteTreeOutlineStream(OutlineEntries& entries, const TreeOutlineOptions& options,
                            const std::function<const std::string*(const std::string&)>& title,
                            std::ostream& out);

// The titles of the HTML pages read in a crawl, by the path of their URL (the
// first record in key order wins when several share a path).
std::map<std::string, std::string> pageTitlesByPath(WebDocumentCollection& crawl);
