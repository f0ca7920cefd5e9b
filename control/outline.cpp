#include "control/outline.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <unordered_map>
#include <vector>

#include "support/text.h"
#include "support/trace.h"
#include "url/url.h"

namespace {

constexpr std::string_view kIndentMarker = "&%";
constexpr std::string_view kIndentHtml = "&nbsp&nbsp&nbsp&nbsp&nbsp&nbsp&nbsp&nbsp";

constexpr std::string_view kHead = "<html>\n<Body>\n";
constexpr std::string_view kBlockStart = "<div id=Out0>\n";
constexpr std::string_view kBlockEnd = "</div>\n";

constexpr std::string_view kVBScript1 =
    "<script language=VBScript>\r\n   function document_onclick()\r\n   dim targetId, "
    "srcElement, targetElement\r\n   set srcElement = window.event.srcElement\r\n   if "
    "(srcElement.className = \"Outline\") then\r\n   targetId = srcElement.id & \"d\"\r\n   set "
    "targetElement = document.all(targetId)\r\n   if (targetElement.style.display = \"none\") "
    "then\r\n   targetElement.style.display = \"\"\r\n   srcElement.src = \"";
constexpr std::string_view kVBScript2 =
    " \"\r\n   else\r\n   targetElement.style.display = \"none\"\r\n   srcElement.src = \"";
constexpr std::string_view kVBScript3 =
    "\"\r\n   end if\r\n   end if\r\n   end function\r\n   </script>\r\n   </body>\r\n   "
    "</HTML>\r\n";

// The same handler in JavaScript: same ids, class and "d" suffix. The blocks
// are written with "display:None", so the test ignores letter case.
constexpr std::string_view kJavaScript1 =
    "<script>\r\n   document.onclick = function (event) {\r\n   var srcElement = "
    "event.target;\r\n   if (srcElement.className == \"Outline\") {\r\n   var targetElement = "
    "document.getElementById(srcElement.id + \"d\");\r\n   if (!targetElement) return;\r\n   if "
    "(targetElement.style.display.toLowerCase() == \"none\") {\r\n   "
    "targetElement.style.display = \"\";\r\n   srcElement.src = \"";
constexpr std::string_view kJavaScript2 =
    "\";\r\n   } else {\r\n   targetElement.style.display = \"none\";\r\n   srcElement.src = \"";
constexpr std::string_view kJavaScript3 =
    "\";\r\n   }\r\n   }\r\n   };\r\n   </script>\r\n   </body>\r\n   </HTML>\r\n";

// The icon link inside a JavaScript string literal: the same value once the
// literal is read, whatever the author typed.
std::string jsStringText(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '<':
                out += "\\x3C";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// The icon link inside a VBScript string literal: quotes doubled, and what a
// literal cannot hold (line ends, and "<", which could end the script) joined
// in with Chr().
std::string vbStringText(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '"':
                out += "\"\"";
                break;
            case '<':
            case '\r':
            case '\n':
                out += "\" & Chr(" + std::to_string(static_cast<int>(c)) + ") & \"";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Text with & < > " as character references, after out.
void appendEscaped(std::string& out, std::string_view text) {
    size_t plain = 0;  // from here on not yet appended
    for (size_t i = 0; i < text.size(); ++i) {
        const char* reference;
        switch (text[i]) {
            case '&':
                reference = "&amp;";
                break;
            case '<':
                reference = "&lt;";
                break;
            case '>':
                reference = "&gt;";
                break;
            case '"':
                reference = "&quot;";
                break;
            default:
                continue;
        }
        out.append(text, plain, i - plain).append(reference);
        plain = i + 1;
    }
    out.append(text, plain);
}

// The icon links reach the writer already escaped for the attribute.
void appendPageLine(std::string& out, std::string_view pageIcon, const std::string& link,
                    std::string_view shown) {
    out.append("<img src=\"").append(pageIcon).append("\">&nbsp;<a href=\"");
    appendEscaped(out, link);
    out.append("\">\"");
    appendEscaped(out, shown);
    out.append("\"</a><br>\n");
}

std::string folderLine(std::string_view folderIcon, int32_t level, int number,
                       const std::string& link, std::string_view shown,
                       const std::string& indent) {
    std::string id = "Out" + std::to_string(level) + "." + std::to_string(number);
    std::string line = "<img src=\"" + std::string(folderIcon) + "\" id=" + id +
                       " class=Outline>&nbsp;<a href=\"";
    appendEscaped(line, link);
    line += "\">\"";
    appendEscaped(line, shown);
    line.append("\"</a><br>\n").append(indent).append("<div id=").append(id).append(
        "d style=\"display:None\">\n");
    return line;
}

// What a browser shows for the page: the path of the link.
std::string shownPath(const std::string& link) {
    return URL(link).getPath();
}

// The path shown for the page at path, whose link is prefix + path. A plain
// absolute path (none of the bytes that give a link another shape) after an
// http or https prefix is its own path, which spares parsing each link;
// prefixOwnPaths says whether the prefix is such a one.
std::string_view shownPathOf(const std::string& link, std::string_view path,
                             bool prefixOwnPaths, std::string& parsed) {
    // Bytes the parse drops, encodes or turns, and dot segments, need the parse.
    if (prefixOwnPaths && path.starts_with('/') && !path.starts_with("////") &&
        path.find_first_of(" @#?\\\"<>`{}%") == std::string_view::npos &&
        path.find("/.") == std::string_view::npos &&
        std::all_of(path.begin(), path.end(), [](char c) { return c > 0x20 && c < 0x7F; }))
        return path;
    parsed = shownPath(link);
    return parsed;
}

void writeIndented(std::ostream& out, std::string_view text) {
    static_assert(kIndentMarker == "&%");
    size_t start = 0;
    for (;;) {
        // By its rarer byte: the text is full of "&".
        size_t at = start;
        for (;;) {
            at = text.find('%', at + 1);
            if (at == std::string_view::npos || text[at - 1] == '&') break;
        }
        if (at != std::string_view::npos) --at;
        if (at == std::string_view::npos) {
            out << text.substr(start);
            return;
        }
        out << text.substr(start, at - start) << kIndentHtml;
        start = at + kIndentMarker.size();
    }
}

bool writeEnd(std::ostream& out, std::string_view folderIcon, ToggleScript script) {
    out << kBlockEnd;
    if (script == ToggleScript::JavaScript) {
        std::string icon = jsStringText(folderIcon);
        out << kJavaScript1 << icon << kJavaScript2 << icon << kJavaScript3;
    } else {
        std::string icon = vbStringText(folderIcon);
        out << kVBScript1 << icon << kVBScript2 << icon << kVBScript3;
    }
    out.flush();
    return out.good();
}

// Whether the prefix's links show their own paths (see shownPathOf). Not
// while tracing: parsing each link writes its trace lines.
bool prefixShowsOwnPaths(const std::string& prefix) {
    return !trace::anyOutputOn &&
           (prefix.starts_with("http://") || prefix.starts_with("https://")) &&
           shownPath(prefix + "/x") == "/x";
}

}  // namespace

std::string htmlEscape(std::string_view text) {
    std::string out;
    appendEscaped(out, text);
    return out;
}

std::optional<OutlineStyle> outlineStyleFromText(std::string_view text) {
    if (text.empty() || equalsIgnoreCase(text, "classic")) return OutlineStyle::Classic;
    if (equalsIgnoreCase(text, "tree")) return OutlineStyle::Tree;
    return std::nullopt;
}

bool OutlineCollector::visit(WebDocument& document, const char* bodyText) {
    (void)bodyText;
    if (document.state != WebDocument::Scanned) return true;
    // A page of unknown length (a dynamic page under HTTP/1.0) is a page like any other.
    if (!equalsIgnoreCase(document.contentType.get(), "text/html")) return true;
    std::string path = document.url.getPath();
    const std::string& scheme = document.url.getProtocol();
    if (scheme == "file") {
        sitePrefix = "file:";
    } else if (sitePrefix.empty()) {
        // The port stays in the links unless it is the scheme's own.
        sitePrefix = scheme + "://" + document.url.getHost();
        const int port = document.url.getPort();
        if (port != 0 && port != URL::defaultPort(scheme)) sitePrefix += ":" + std::to_string(port);
    }
    if (document.depth == 0)
        addEntry(0, path, path);
    else
        addEntry(document.depth, document.referrer, path);
    return true;
}

void OutlineCollector::addEntry(int32_t level, std::string_view first, std::string_view second) {
    Entry entry;
    entry.first = std::string(first);
    entry.second = std::string(second);
    levelTable[level].insert(std::move(entry));
}

bool WriteOutlineFile(OutlineCollector& collector, std::string_view pageIcon,
                      std::string_view folderIcon, std::ostream& out, ToggleScript script) {
    auto& table = collector.getLevelTable();
    const std::string& prefix = collector.getSitePrefix();
    const std::string pageIconHtml = htmlEscape(pageIcon);
    const std::string folderIconHtml = htmlEscape(folderIcon);
    const bool prefixOwnPaths = prefixShowsOwnPaths(prefix);
    std::string parsed;

    std::string indent;
    for (size_t k = 0; k < table.size(); ++k) indent += kIndentMarker;
    int32_t level = table.empty() ? 0 : table.rbegin()->first;

    // Pages and finished folders of one level, by the parent they belong to.
    std::map<std::string, std::string> byParent;
    for (; level >= 0; --level) {
        OutlineCollector::LevelSet& entries = table[level];
        for (const auto& entry : entries) {
            if (entry.isFolder) {
                byParent[entry.first] += entry.folderHtml;
                // Moved up rather than kept twice: the folders hold most of the
                // outline. Those of level 0 are what gets written.
                if (level != 0) std::string().swap(entry.folderHtml);
            } else {
                const std::string link = prefix + entry.second;
                std::string& body = byParent[entry.first];
                body += '\n';
                body += indent;
                appendPageLine(body, pageIconHtml, link,
                               shownPathOf(link, entry.second, prefixOwnPaths, parsed));
            }
        }
        if (level == 0) break;
        if (indent.size() >= kIndentMarker.size())
            indent.resize(indent.size() - kIndentMarker.size());

        // The entries of the level above by their page, in the set's order: each
        // folder finds its entry without a walk over the whole level.
        OutlineCollector::LevelSet& above = table[level - 1];
        std::unordered_map<std::string_view, std::vector<const OutlineCollector::Entry*>> byPage;
        byPage.reserve(above.size());
        for (const auto& candidate : above) byPage[candidate.second].push_back(&candidate);
        int number = 0;
        for (auto& [parent, body] : byParent) {
            // A parent that was not collected takes its pages with it.
            auto found = byPage.find(parent);
            const size_t count = found == byPage.end() ? 0 : found->second.size();
            for (size_t k = 0; k < count; ++k) {
                const OutlineCollector::Entry& candidate = *found->second[k];
                if (candidate.isFolder) continue;
                const std::string link = prefix + candidate.second;
                const std::string head =
                    "<br>" + indent +
                    folderLine(folderIconHtml, level, number, link,
                               shownPathOf(link, candidate.second, prefixOwnPaths, parsed),
                               indent);
                const std::string tail = "\n" + indent + "</div>\n";
                std::string& html = candidate.folderHtml;
                html.reserve(head.size() + body.size() + tail.size());
                html.append(head).append(body).append(tail);
                std::string().swap(body);
                candidate.isFolder = true;
                break;
            }
            ++number;
        }
        entries.clear();
        byParent.clear();
    }

    out << kHead << kBlockStart;
    auto zero = table.find(0);
    if (zero != table.end()) {
        for (const auto& entry : zero->second)
            // Not through ?:, which would copy the whole outline held by a folder.
            if (entry.isFolder)
                writeIndented(out, entry.folderHtml);
            else
                writeIndented(out, htmlEscape(entry.second));
    }
    return writeEnd(out, folderIcon, script);
}

size_t CollectedOutline::levelCount() {
    return collector.getLevelTable().size();
}

int32_t CollectedOutline::deepestLevel() {
    const auto& table = collector.getLevelTable();
    return table.empty() ? -1 : table.rbegin()->first;
}

bool CollectedOutline::nextEntry(int32_t level, std::string& first, std::string& second,
                                 bool strictly) {
    const auto& table = collector.getLevelTable();
    auto found = table.find(level);
    if (found == table.end()) return false;
    OutlineCollector::Entry key;
    key.first = first;
    key.second = second;
    auto at = strictly ? found->second.upper_bound(key) : found->second.lower_bound(key);
    if (at == found->second.end()) return false;
    first = at->first;
    second = at->second;
    return true;
}

bool CollectedOutline::firstParentOf(int32_t level, std::string_view own, std::string& first) {
    auto made = parentsByPage.find(level);
    if (made == parentsByPage.end()) {
        made = parentsByPage.emplace(level, std::map<std::string_view, std::string_view>()).first;
        const auto& table = collector.getLevelTable();
        auto found = table.find(level);
        if (found != table.end())
            for (const auto& entry : found->second) made->second.emplace(entry.second, entry.first);
    }
    auto at = made->second.find(own);
    if (at == made->second.end()) return false;
    first = std::string(at->second);
    return true;
}

int64_t CollectedOutline::parentNumber(int32_t level, std::string_view parent) {
    auto made = numbers.find(level);
    if (made == numbers.end()) {
        made = numbers.emplace(level, std::map<std::string_view, int64_t>()).first;
        const auto& table = collector.getLevelTable();
        auto found = table.find(level);
        if (found != table.end())
            for (const auto& entry : found->second)
                made->second.emplace(entry.first, static_cast<int64_t>(made->second.size()));
    }
    auto at = made->second.find(parent);
    return at == made->second.end() ? -1 : at->second;
}

bool WriteOutlineStream(OutlineEntries& entries, std::string_view pageIcon,
                        std::string_view folderIcon, std::ostream& out, ToggleScript script) {
    const std::string prefix = entries.entriesSitePrefix();
    const std::string pageIconHtml = htmlEscape(pageIcon);
    const std::string folderIconHtml = htmlEscape(folderIcon);
    const bool prefixOwnPaths = prefixShowsOwnPaths(prefix);
    std::string parsed;

    // The folding writer starts from as many indents as there are levels at
    // the deepest one and takes one away per level up, down to none.
    const int64_t levels = static_cast<int64_t>(entries.levelCount());
    const int32_t deepest = entries.deepestLevel();
    auto indent = [&](int32_t level) {
        const int64_t count = std::max<int64_t>(0, levels - (deepest - level));
        std::string text;
        for (int64_t k = 0; k < count; ++k) text += kIndentHtml;
        return text;
    };
    // The number of the folder the entry (first, own) of level is, -1 when it
    // is a page: pages one level deeper name it as their parent, and it is
    // the first entry of its level with that page.
    auto folderNumber = [&](int32_t level, const std::string& first, const std::string& own) {
        if (level >= deepest) return int64_t{-1};
        const int64_t number = entries.parentNumber(level + 1, own);
        if (number < 0) return number;
        std::string taker;
        if (!entries.firstParentOf(level, own, taker) || taker != first) return int64_t{-1};
        return number;
    };

    // The folders open from level 0 down to the one being written: the level
    // of their pages, their page, and the last of their pages written.
    struct Open {
        int32_t level;
        std::string page;
        std::string last;
        bool started;
    };
    std::vector<Open> open;
    std::string html;
    auto openFolder = [&](int32_t level, const std::string& own, int64_t number) {
        const std::string link = prefix + own;
        const std::string in = indent(level);
        html.clear();
        html.append("<br>").append(in);
        html += folderLine(folderIconHtml, level + 1, static_cast<int>(number), link,
                           shownPathOf(link, own, prefixOwnPaths, parsed), in);
        out << html;
        open.push_back(Open{level + 1, own, std::string(), false});
    };

    out << kHead << kBlockStart;
    std::string first, second;
    for (bool strictly = false; entries.nextEntry(0, first, second, strictly); strictly = true) {
        const int64_t number = folderNumber(0, first, second);
        if (number < 0) {
            out << htmlEscape(second);
            continue;
        }
        openFolder(0, second, number);
        while (!open.empty()) {
            Open& folder = open.back();
            std::string parent = folder.page, own = folder.last;
            if (!entries.nextEntry(folder.level, parent, own, folder.started) ||
                parent != folder.page) {
                out << '\n' << indent(folder.level - 1) << "</div>\n";
                open.pop_back();
                continue;
            }
            folder.started = true;
            folder.last = own;
            const int32_t level = folder.level;
            const int64_t inner = folderNumber(level, parent, own);
            if (inner >= 0) {
                openFolder(level, own, inner);
                continue;
            }
            const std::string link = prefix + own;
            html.assign(1, '\n').append(indent(level));
            appendPageLine(html, pageIconHtml, link,
                           shownPathOf(link, own, prefixOwnPaths, parsed));
            out << html;
        }
    }
    return writeEnd(out, folderIcon, script);
}
