// Texts taken from crawled pages, made fit for the outline's HTML and the
// sitemap's XML: page titles, paths and links come from the site and may hold
// any bytes.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

// Valid UTF-8: bytes that do not form a UTF-8 sequence are read as Latin-1,
// the usual encoding of pages that do not name theirs.
std::string utf8Text(std::string_view text);

// A title as a reader sees it: character references decoded (numeric ones and
// amp, lt, gt, quot, apos, nbsp), runs of white space made one blank, none at
// either end.
std::string displayTitle(std::string_view rawTitle);

// A link with the bytes a URI may not hold percent-encoded (blanks, controls,
// non-ASCII, and "<>\"{}|\\^`"); every other byte, "%" included, as it is.
std::string uriText(std::string_view link);

// "&amp;", "&lt;", "&gt;", "&quot;", "&apos;" for the five characters.
std::string xmlEscape(std::string_view text);

// W3C date-time in UTC: "2024-05-01T12:30:00Z".
std::string w3cDateTime(time_t when);
