// The crawl as an XML sitemap for search engines: one <url> per HTML page
// read, at most 50,000 URLs or 50 MB per file; past that numbered files and a
// sitemap index under the name given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/webdoccoll.h"

struct SitemapEntry {
    std::string url;           // as the crawl stored it
    int32_t lastModified = 0;  // seconds since 1970 UTC; 0 when unknown
};

// The http and https pages of type text/html read in the crawl (state
// Scanned), in key order.
std::vector<SitemapEntry> sitemapEntries(WebDocumentCollection& crawl);

struct SitemapLimits {
    size_t urls = 50000;
    size_t bytes = 52428800;
};

struct SitemapFile {
    std::string path;
    std::string text;
};

// The files for the entries: one urlset at path when they fit in one file;
// otherwise the parts "NAME-1.xml", "NAME-2.xml", ... beside path and, at
// path, the index that lists them as partBase + the part's file name. An entry
// whose location is shorter than 12 or longer than 2,048 characters (the
// schema's bounds) is left out.
std::vector<SitemapFile> buildSitemapFiles(const std::vector<SitemapEntry>& entries,
                                           const std::string& path, std::string_view partBase,
                                           const SitemapLimits& limits = {});

// buildSitemapFiles and writeSitemapFiles over the crawl's pages in one pass,
// for a crawl on disk: one part at a time is held, the finished ones wait in
// an unnamed temporary file. The files, their order of writing and the
// failures are those of the two; a temporary file that cannot be written
// fails at path with its errno.
bool writeSitemapFromRecords(WebDocumentCollection& crawl, const std::string& path,
                             std::string_view partBase, std::string& failedPath,
                             const SitemapLimits& limits = {});

// A location the sitemap schema takes: the URL with the bytes a URI may not
// hold percent-encoded, and also "[" and "]" outside an IPv6 host, a "%" that
// starts no escape, and any "#" after the first.
std::string sitemapLocation(std::string_view url);
// Whether a document's modification time is a real date worth a <lastmod>.
bool isKnownModificationTime(int32_t seconds);

// Where the parts are served from: the folder of the site's start URL, e.g.
// "http://host/docs/" for "http://host/docs/index.html".
std::string sitemapPartBase(std::string_view startUrl);

// Whether a site text names an http or https site (letter case ignored).
bool isWebSite(std::string_view siteUrl);

// Writes each file through a temporary file and a rename (into it, for a
// stream such as standard output). False (with errno set, and the path that
// failed in failedPath) at the first failure; EFBIG, with nothing written,
// when an index and its parts would go to a stream.
bool writeSitemapFiles(const std::vector<SitemapFile>& files, std::string& failedPath);
