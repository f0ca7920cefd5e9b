// The crawl controls on the web page: a panel of its own beside the dialog,
// so that the dialog keeps the items and layout it always had. Its fields
// (in assets/page.html) are named "control-...".
#pragma once

#include <map>
#include <string>

#include "control/crawlcontrols.h"

class JsonWriter;

// Takes the fields the form holds into controls. A value that does not parse
// leaves its control as it was; the page shows what was kept.
void takeCrawlControls(const std::map<std::string, std::string>& form, CrawlControls& controls);
// The "crawl" member of the page's state.
void writeCrawlControls(JsonWriter& out, const CrawlControls& controls);
