/*
 * Builds a sitemap of the scanned HTML pages: one file if it stays within the limits, otherwise
 * numbered parts and an index that names them. There are two routes. sitemapEntries,
 * buildSitemapFiles and writeSitemapFiles pass everything along in memory, while
 * writeSitemapFromRecords walks the crawl once and parks finished parts in a temporary file. Both
 * use the same record text, page filter, splitting rule and part names, so a change to one route
 * has to be made in the other.
 */
#include "control/sitemap.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <memory>
#include <utility>

#include "control/pagetext.h"
#include "support/fileio.h"
#include "support/text.h"
#include "url/url.h"

namespace {

constexpr std::string_view kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n";
constexpr std::string_view kTail = "</urlset>\n";
constexpr std::string_view kIndexHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<sitemapindex xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n";
constexpr std::string_view kIndexTail = "</sitemapindex>\n";
// The schema's bounds for a location.
constexpr size_t kMinLocation = 12;
constexpr size_t kMaxLocation = 2048;

// The record of one URL, or empty when its location is outside the bounds.
std::string urlRecord(const SitemapEntry& entry) {
    std::string location = sitemapLocation(entry.url);
    // Both bounds are inclusive and apply to the percent-encoded location before XML escaping, so
    // an "&" counts as one character. Callers skip the URL when they get the empty string.
    if (location.size() < kMinLocation || location.size() > kMaxLocation) return {};
    std::string record = "<url><loc>" + xmlEscape(location) + "</loc>";
    if (isKnownModificationTime(entry.lastModified))
        record += "<lastmod>" + w3cDateTime(entry.lastModified) + "</lastmod>";
    return record + "</url>\n";
}

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// "dir/sitemap.xml" -> "dir/sitemap-3.xml"; a name without ".xml" gets "-3.xml".
std::string partPath(const std::string& path, size_t number) {
    size_t slash = path.rfind('/');
    size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    std::string stem = path;
    // Without the length test a file named just ".xml" would lose its whole name; it becomes
    // ".xml-3.xml" instead. The ending is matched in any case, so "A.XML" gives "A-3.xml".
    if (path.size() - nameStart > 4 && endsWithIgnoreCase(path, ".xml"))
        stem.resize(path.size() - 4);
    return stem + "-" + std::to_string(number) + ".xml";
}

}  // namespace

std::string sitemapLocation(std::string_view url) {
    const std::string text = uriText(url);
    // Brackets belong to an IPv6 host only; the authority is left as it is.
    size_t from = 0;
    if (size_t scheme = text.find("://"); scheme != std::string::npos) {
        from = text.find_first_of("/?#", scheme + 3);
        if (from == std::string::npos) from = text.size();
    }
    std::string out = text.substr(0, from);
    bool fragment = false;
    for (size_t i = from; i < text.size(); ++i) {
        const char c = text[i];
        // A percent sign stays only in front of two hex digits: "%20" is kept, while "100%"
        // becomes "100%25". The length test keeps the look-ahead inside the text. The first "#"
        // starts the fragment and stays; a later one is encoded.
        if (c == '[' || c == ']' ||
            (c == '%' &&
             !(i + 2 < text.size() && isHexDigit(text[i + 1]) && isHexDigit(text[i + 2]))) ||
            (c == '#' && fragment)) {
            appendPercentEncoded(out, static_cast<unsigned char>(c));
        } else {
            fragment = fragment || c == '#';
            out += c;
        }
    }
    return out;
}

bool isKnownModificationTime(int32_t seconds) {
    // A date that did not parse comes as -1 and one past 2038 as the end of
    // the range (see HttpConnection::getLastModified); neither is the page's.
    return seconds > 0 && seconds < INT32_MAX;
}

std::vector<SitemapEntry> sitemapEntries(WebDocumentCollection& crawl) {
    std::vector<SitemapEntry> entries;
    crawl.forEachDocument([&](const WebDocument& document) {
        if (document.state == WebDocument::Scanned &&
            equalsIgnoreCase(document.contentType.get(), "text/html") &&
            URL::isWebProtocol(document.url.getProtocol()))
            entries.push_back({document.url.getStringNoRef(), document.lastModified});
        return true;
    });
    return entries;
}

std::vector<SitemapFile> buildSitemapFiles(const std::vector<SitemapEntry>& entries,
                                           const std::string& path, std::string_view partBase,
                                           const SitemapLimits& limits) {
    std::vector<std::string> parts;
    std::string current(kHead);
    size_t count = 0;
    for (const SitemapEntry& entry : entries) {
        std::string record = urlRecord(entry);
        if (record.empty()) continue;
        // The tail is counted in, so that the closed part still fits limits.bytes. With a limit of
        // 2 URLs, five records give parts of 2, 2 and 1. The test for count > 0 avoids an empty
        // part in front of a record that is too big by itself; such a record is written all the
        // same.
        if (count > 0 && (count == limits.urls ||
                          current.size() + record.size() + kTail.size() > limits.bytes)) {
            parts.push_back(current.append(kTail));
            current.assign(kHead);
            count = 0;
        }
        current += record;
        ++count;
    }
    // The part in progress is always closed, so a crawl without usable pages still yields one
    // file, with an empty urlset.
    parts.push_back(current.append(kTail));

    std::vector<SitemapFile> files;
    if (parts.size() == 1) {
        files.push_back({path, std::move(parts[0])});
        return files;
    }
    std::string index(kIndexHead);
    // Holds the index's place at the front; its text is filled in after the loop.
    // writeSitemapFiles counts on the index being element 0.
    files.push_back({path, {}});
    for (size_t k = 0; k < parts.size(); ++k) {
        std::string part = partPath(path, k + 1);
        // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole name is taken.
        std::string name = part.substr(part.rfind('/') + 1);
        index += "<sitemap><loc>" + xmlEscape(sitemapLocation(std::string(partBase) + name)) +
                 "</loc></sitemap>\n";
        files.push_back({part, std::move(parts[k])});
    }
    files[0].text = index.append(kIndexTail);
    return files;
}

bool writeSitemapFromRecords(WebDocumentCollection& crawl, const std::string& path,
                             std::string_view partBase, std::string& failedPath,
                             const SitemapLimits& limits) {
    // Created when the first part is full, so a sitemap that fits one file needs no temporary
    // file. tmpfile's file disappears when it is closed, which the deleter does on every way out.
    std::unique_ptr<FILE, int (*)(FILE*)> spool(nullptr, &std::fclose);
    std::vector<std::pair<long, size_t>> spooled;  // finished parts: offset, size
    std::string current(kHead);
    size_t count = 0;
    int error = 0;
    auto fail = [&](int why) {
        // error must not be zero after a failure, as it is the only sign of one once the walk is
        // over; EIO fills in when errno was not set.
        error = why ? why : EIO;
        failedPath = path;
        return false;
    };
    crawl.forEachDocument([&](const WebDocument& document) {
        if (document.state != WebDocument::Scanned ||
            !equalsIgnoreCase(document.contentType.get(), "text/html") ||
            !URL::isWebProtocol(document.url.getProtocol()))
            return true;
        std::string record = urlRecord({document.url.getStringNoRef(), document.lastModified});
        if (record.empty()) return true;
        if (count > 0 && (count == limits.urls ||
                          current.size() + record.size() + kTail.size() > limits.bytes)) {
            // Parts are files beside the index; a stream has no folder to hold them.
            if (isStreamOutput(path)) return fail(EFBIG);
            if (!spool) spool.reset(std::tmpfile());
            current.append(kTail);
            if (!spool || std::fseek(spool.get(), 0, SEEK_END) != 0) return fail(errno);
            // The offset is taken before the write, since it is where the part starts and where it
            // is later read back from.
            const long at = std::ftell(spool.get());
            if (at < 0 || std::fwrite(current.data(), 1, current.size(), spool.get()) !=
                              current.size())
                return fail(errno);
            spooled.emplace_back(at, current.size());
            current.assign(kHead);
            count = 0;
        }
        current += record;
        ++count;
        return true;
    });
    if (error) {
        // Set anew because calls made since the failure may have changed errno.
        errno = error;
        return false;
    }
    current.append(kTail);
    if (spooled.empty()) return writeSitemapFiles({{path, std::move(current)}}, failedPath);

    // The parts first, the last one down to the first, then the index.
    const size_t parts = spooled.size() + 1;
    // With 3 spooled parts this is number 4, the one still in current. It is written first because
    // current then serves as the buffer for reading back the others.
    std::string part = partPath(path, parts);
    if (!replaceFileContents(part, current, false)) {
        failedPath = part;
        return false;
    }
    // The test sees k before it is lowered, so the body runs from size - 1 down to 0 and the
    // unsigned counter is not used after it wraps.
    for (size_t k = spooled.size(); k-- > 0;) {
        current.assign(spooled[k].second, '\0');
        // C asks for a flush or a seek between writing to a stream and reading from it.
        if (std::fflush(spool.get()) != 0 || std::fseek(spool.get(), spooled[k].first, SEEK_SET) != 0 ||
            std::fread(current.data(), 1, current.size(), spool.get()) != current.size()) {
            // A short read at the end of the file need not set errno, so EIO stands in for zero.
            errno = errno ? errno : EIO;
            failedPath = partPath(path, k + 1);
            return false;
        }
        part = partPath(path, k + 1);
        if (!replaceFileContents(part, current, false)) {
            failedPath = part;
            return false;
        }
    }
    std::string index(kIndexHead);
    for (size_t k = 0; k < parts; ++k) {
        std::string name = partPath(path, k + 1);
        name = name.substr(name.rfind('/') + 1);
        index += "<sitemap><loc>" + xmlEscape(sitemapLocation(std::string(partBase) + name)) +
                 "</loc></sitemap>\n";
    }
    if (!replaceFileContents(path, index.append(kIndexTail), false)) {
        failedPath = path;
        return false;
    }
    return true;
}

std::string sitemapPartBase(std::string_view startUrl) {
    std::string base(startUrl.substr(0, startUrl.find_first_of("?#")));
    size_t scheme = base.find("://");
    size_t pathStart = scheme == std::string::npos ? 0 : base.find('/', scheme + 3);
    if (pathStart == std::string::npos) return base + "/";
    return base.substr(0, base.rfind('/') + 1);
}

bool isWebSite(std::string_view siteUrl) {
    auto startsWith = [&](std::string_view scheme) {
        return siteUrl.size() > scheme.size() &&
               equalsIgnoreCase(siteUrl.substr(0, scheme.size()), scheme);
    };
    return startsWith("http://") || startsWith("https://");
}

bool writeSitemapFiles(const std::vector<SitemapFile>& files, std::string& failedPath) {
    // Parts are files beside the index; a stream has no folder to hold them.
    if (files.size() > 1 && isStreamOutput(files[0].path)) {
        failedPath = files[0].path;
        errno = EFBIG;
        return false;
    }
    // The parts first, so that the index never names a part not yet there.
    for (size_t k = files.size(); k-- > 0;) {
        if (!replaceFileContents(files[k].path, files[k].text, false)) {
            failedPath = files[k].path;
            return false;
        }
    }
    return true;
}
