/*
 * Builds the outline page in two ways that share their link, icon and page markup.
 * WriteTreeOutline walks the collector's level table by recursion and keeps the whole tree in one
 * string. WriteTreeOutlineStream steps a cursor over the entries and keeps only the open folders.
 * The heading shows the page count ahead of the tree, so the first way builds the tree before it
 * writes anything, and the second walks the entries twice. Links look titles up by page path, the
 * key that pageTitlesByPath uses.
 */
#include "control/treeoutline.h"

#include <set>
#include <string_view>
#include <vector>

#include "control/pagetext.h"
#include "support/text.h"

namespace {

using Entry = OutlineCollector::Entry;
using LevelTable = std::map<int32_t, OutlineCollector::LevelSet>;

// The "[hidden]" rule needs its !important: ".tools" sets display:flex, which would otherwise beat
// the browser's own style for the hidden attribute and show the buttons where no script runs.
constexpr std::string_view kStyle =
    "body{font:16px/1.5 system-ui,-apple-system,\"Segoe UI\",sans-serif;color:#1c1c1c;"
    "background:#fff;max-width:60em;margin:0 auto;padding:1em}\n"
    "[hidden]{display:none!important}\n"
    "h1{font-size:1.35em;line-height:1.3;margin:0;overflow-wrap:anywhere}\n"
    "h1 small{font-size:.7em;font-weight:normal;color:#555;white-space:nowrap}\n"
    "header p{margin:.2em 0 0;color:#555}\n"
    ".tools{display:flex;flex-wrap:wrap;gap:.5em;align-items:center;margin:1em 0}\n"
    ".tools input{flex:1 1 12em;font:inherit;padding:.2em .4em}\n"
    ".tools button{font:inherit}\n"
    ".tree,.tree ul{list-style:none;margin:0;padding:0}\n"
    ".tree ul{padding-left:1.25em}\n"
    ".tree li{margin:.1em 0}\n"
    ".tree .page{padding-left:1.1em}\n"
    ".tree a{overflow-wrap:anywhere}\n"
    ".tree img{vertical-align:middle;margin-right:.35em;max-height:1.2em}\n"
    "summary{display:block;list-style:none;cursor:pointer}\n"
    "summary::-webkit-details-marker{display:none}\n"
    "summary::before{content:\"\\25B8\";display:inline-block;width:1.1em;color:#555}\n"
    "details[open]>summary::before{content:\"\\25BE\"}\n"
    "summary:focus-visible{outline:2px solid #1a5fb4;outline-offset:1px}\n"
    "@media print{.tools{display:none}body{max-width:none;padding:0}"
    "a{color:#000;text-decoration:none}summary::before{content:none}.tree .page{padding-left:0}}\n";

// Only reached when the page runs scripts; the page is complete without it.
constexpr std::string_view kScript =
    "(function () {\n"
    "  var tree = document.getElementById('tree');\n"
    "  var filter = document.getElementById('filter');\n"
    "  var shown = document.getElementById('shown');\n"
    "  var folders = tree.getElementsByTagName('details');\n"
    "  var items = tree.getElementsByTagName('li');\n"
    "  function openAll(open) { for (var i = 0; i < folders.length; i++) folders[i].open = open; "
    "}\n"
    "  document.getElementById('expand').onclick = function () { openAll(true); };\n"
    "  document.getElementById('collapse').onclick = function () { openAll(false); };\n"
    "  window.addEventListener('beforeprint', function () { openAll(true); });\n"
    "  filter.oninput = function () {\n"
    "    var text = filter.value.trim().toLowerCase(), found = 0;\n"
    "    // Deepest entries first, so a folder knows whether anything in it stays.\n"
    "    for (var i = items.length - 1; i >= 0; i--) {\n"
    "      var item = items[i], link = item.getElementsByTagName('a')[0];\n"
    "      var keep = !text || link.textContent.toLowerCase().indexOf(text) >= 0 ||\n"
    "        link.title.toLowerCase().indexOf(text) >= 0;\n"
    "      if (keep) found++;\n"
    "      var box = item.firstElementChild;\n"
    "      if (text && box.tagName == 'DETAILS' && box.querySelector('li:not([hidden])')) {\n"
    "        keep = true;\n"
    "        box.open = true;\n"
    "      }\n"
    "      item.hidden = !keep;\n"
    "    }\n"
    "    shown.textContent = text ? found + ' of ' + items.length + ' pages match' : '';\n"
    "  };\n"
    "  document.getElementById('tools').hidden = false;\n"
    "})();\n";

// Holds references to the level table and the options, and the addresses of entries in that table,
// so both must outlive the writer and the table must not change while it is in use.
class TreeWriter {
  public:
    TreeWriter(const OutlineCollector& collector, const TreeOutlineOptions& options)
        : levels(collector.getLevelTable()),
          prefix(collector.getSitePrefix()),
          opts(options),
          pageIcon(icon(options.pageIcon)),
          folderIcon(icon(options.folderIcon)) {
        // A page is a folder when pages one level deeper name it as their
        // parent; of several entries with that path, the first in the level's
        // order takes them.
        for (const auto& [level, entries] : levels) {
            auto below = levels.find(level + 1);
            if (below == levels.end()) continue;
            std::set<std::string_view> parents;
            // The views point into the strings of the table's entries, so nothing is copied.
            // Example: a level 1 entry whose first is "/docs/" makes the level 0 entry whose
            // second is "/docs/" a folder.
            for (const Entry& entry : below->second) parents.insert(entry.first);
            std::set<std::string_view> claimed;
            for (const Entry& entry : entries)
                if (parents.count(entry.second) && claimed.insert(entry.second).second)
                    folders.insert(&entry);
        }
    }

    // The list items of the tree and how many pages they hold.
    std::string items(int& pages) {
        std::string html;
        // Only what hangs from level 0 is reached: an entry whose parent path is missing one level
        // up is neither written nor counted. The count is added to pages, so the caller starts it
        // at 0.
        auto zero = levels.find(0);
        if (zero != levels.end())
            for (const Entry& entry : zero->second) writeEntry(html, 0, entry, pages);
        return html;
    }

  private:
    // Calls itself one level deeper for each child, so the recursion ends at the deepest level at
    // the latest, and call depth equals folder depth.
    void writeEntry(std::string& html, int32_t level, const Entry& entry, int& pages) {
        ++pages;
        // Looked up by address, not by path: of two entries with the same path only the one that
        // claimed the children is a folder, so no subtree is written twice.
        if (!folders.count(&entry)) {
            html += "<li class=\"page\">" + pageIcon + link(entry.second) + "</li>\n";
            return;
        }
        html += level == 0 ? "<li><details open><summary>" : "<li><details><summary>";
        html += folderIcon + link(entry.second) + "</summary>\n<ul>\n";
        // at() finds the level, because an entry gets into folders only when the level below it
        // exists.
        const auto& below = levels.at(level + 1);
        // A search key with an empty second, meant to land on the parent's first child. This
        // relies on the set ordering by parent before page, which also keeps the children of one
        // parent side by side for the loop.
        Entry first;
        first.first = entry.second;
        for (auto it = below.lower_bound(first); it != below.end() && it->first == entry.second;
             ++it)
            writeEntry(html, level + 1, *it, pages);
        html += "</ul>\n</details></li>\n";
    }

  public:
    static std::string icon(const std::string& source) {
        // Without this an unset icon would put an image with an empty address before every entry.
        if (source.empty()) return {};
        return "<img src=\"" + htmlEscape(utf8Text(source)) + "\" alt=\"\" loading=lazy>";
    }

    // The link to the page at path, named by its raw title when it has one.
    static std::string linkOf(const std::string& prefix, const std::string& path,
                              const std::string* title) {
        std::string shown;
        if (title) shown = displayTitle(*title);
        // "///home/me/site/a.html" of a file: site is shown as the local path.
        std::string_view local = path;
        if (prefix == "file:" && local.rfind("///", 0) == 0) local.remove_prefix(2);
        std::string pathText = utf8Text(local);
        // Covers both a page without a title and one whose title comes out empty from
        // displayTitle; the link would otherwise have no text to click.
        if (shown.empty()) shown = pathText;
        // The title attribute holds the path even when the link shows a title, because the filter
        // script searches both. The address is made a URI first and escaped for HTML last, so that
        // the escaping fits the attribute.
        return "<a href=\"" + htmlEscape(uriText(prefix + path)) + "\" title=\"" +
               htmlEscape(pathText) + "\">" + htmlEscape(shown) + "</a>";
    }

  private:
    std::string link(const std::string& path) const {
        auto title = opts.titles.find(path);
        return linkOf(prefix, path, title == opts.titles.end() ? nullptr : &title->second);
    }

    const LevelTable& levels;
    const std::string& prefix;
    const TreeOutlineOptions& opts;
    // The same two for every entry: made once.
    const std::string pageIcon;
    const std::string folderIcon;
    std::set<const Entry*> folders;
};

// The stamp must have at least 11 characters, since substr throws when its start lies past the
// end.
std::string crawlDate(time_t when) {
    std::string stamp = w3cDateTime(when);
    // "2024-05-01T12:30:00Z" shown as "2024-05-01 12:30 UTC".
    return "<time datetime=\"" + stamp + "\">" + stamp.substr(0, 10) + " " + stamp.substr(11, 5) +
           " UTC</time>";
}

// Depth first over entries, the open folders on the heap: counts the pages,
// or writes them when out is given.
int64_t streamTree(OutlineEntries& entries, const TreeOutlineOptions& options,
                   const std::function<const std::string*(const std::string&)>& title,
                   std::ostream* out) {
    const std::string prefix = entries.entriesSitePrefix();
    const std::string pageIcon = TreeWriter::icon(options.pageIcon);
    const std::string folderIcon = TreeWriter::icon(options.folderIcon);
    // The pointer from title is used up before title is called again, so a callback may hand out
    // the same string object each time.
    auto link = [&](const std::string& path) {
        return TreeWriter::linkOf(prefix, path, title(path));
    };
    const int32_t deepest = entries.deepestLevel();
    // The same rule as TreeWriter's folders, asked of the entries one at a time: some entry one
    // level down must name own as its parent, and among entries of this level with that path, only
    // the one under the first parent takes them.
    auto isFolder = [&](int32_t level, const std::string& first, const std::string& own) {
        if (level >= deepest || entries.parentNumber(level + 1, own) < 0) return false;
        std::string taker;
        return entries.firstParentOf(level, own, taker) && taker == first;
    };
    // A folder whose list is being written: level is that of its children, page the path they name
    // as parent, last the child read most recently, and started whether there has been one.
    struct Open {
        int32_t level;
        std::string page, last;
        bool started;
    };
    std::vector<Open> open;
    int64_t pages = 0;
    std::string html;
    // Writes the entry, or opens it when it is a folder.
    auto entry = [&](int32_t level, const std::string& first, const std::string& own) {
        ++pages;
        const bool folder = isFolder(level, first, own);
        // The counting pass skips all markup, so it never calls title.
        if (out) {
            html.clear();
            if (!folder) {
                html += "<li class=\"page\">" + pageIcon + link(own) + "</li>\n";
            } else {
                html += level == 0 ? "<li><details open><summary>" : "<li><details><summary>";
                html += folderIcon + link(own) + "</summary>\n<ul>\n";
            }
            *out << html;
        }
        if (folder) open.push_back(Open{level + 1, own, std::string(), false});
    };
    std::string first, second;
    // The first call may return an entry equal to the empty start position; later calls must move
    // strictly past the last one, or the same entry would come back forever.
    for (bool strictly = false; entries.nextEntry(0, first, second, strictly); strictly = true) {
        entry(0, first, second);
        // Empties the stack before the next level 0 entry is read, so a folder's whole subtree
        // stands inside its list.
        while (!open.empty()) {
            Open& folder = open.back();
            std::string parent = folder.page, own = folder.last;
            // Resumes after the last child. Example: in "/docs/" with the single child
            // "/docs/a.html", the second call finds nothing or an entry with another parent, and
            // the folder is closed.
            if (!entries.nextEntry(folder.level, parent, own, folder.started) ||
                parent != folder.page) {
                if (out) *out << "</ul>\n</details></li>\n";
                open.pop_back();
                continue;
            }
            // The position must be stored before entry is called: that may push onto open and move
            // its elements, leaving folder dangling. The call itself passes the level by value and
            // two local strings.
            folder.started = true;
            folder.last = own;
            entry(folder.level, parent, own);
        }
    }
    return pages;
}

// The tree callback must write exactly the list items, as the enclosing list is opened before it
// and closed after it.
void writeTreePage(const TreeOutlineOptions& options, int64_t pages, std::ostream& out,
                   const std::function<void()>& tree) {
    std::string site = htmlEscape(utf8Text(options.siteAddress));
    out << "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=utf-8>\n"
           "<meta name=viewport content=\"width=device-width, initial-scale=1\">\n"
        << "<title>Site outline: " << site << "</title>\n<style>\n"
        << kStyle << "</style>\n</head>\n<body>\n<header>\n<h1>Site outline: " << site << " <small>"
        << pages << (pages == 1 ? " page" : " pages") << "</small></h1>\n"
        << "<p>Crawled " << crawlDate(options.crawlTime) << "</p>\n</header>\n"
        << "<div id=tools class=tools hidden>\n"
           "<button type=button id=expand>Expand all</button>\n"
           "<button type=button id=collapse>Collapse all</button>\n"
           "<input type=search id=filter placeholder=\"Filter by title or path\" "
           "aria-label=\"Filter by title or path\">\n"
           "<span id=shown aria-live=polite></span>\n</div>\n"
        << "<ul id=tree class=tree>\n";
    tree();
    // The script looks up the tree and the tools by id as soon as it runs, so it has to come after
    // them in the page.
    out << "</ul>\n<script>\n" << kScript << "</script>\n</body>\n</html>\n";
}

}  // namespace

bool WriteTreeOutline(const OutlineCollector& collector, const TreeOutlineOptions& options,
                      std::ostream& out) {
    int pages = 0;
    // Must finish before writeTreePage is called, because items fills in the count that the
    // heading prints.
    std::string tree = TreeWriter(collector, options).items(pages);
    writeTreePage(options, pages, out, [&] { out << tree; });
    // Pushes out what is still buffered, so that a late write error shows in the result.
    out.flush();
    return out.good();
}

bool WriteTreeOutlineStream(OutlineEntries& entries, const TreeOutlineOptions& options,
                            const std::function<const std::string*(const std::string&)>& title,
                            std::ostream& out) {
    // Both passes must see the same entries, or the count in the heading would differ from the
    // list.
    const int64_t pages = streamTree(entries, options, title, nullptr);
    writeTreePage(options, pages, out, [&] { streamTree(entries, options, title, &out); });
    out.flush();
    return out.good();
}

std::map<std::string, std::string> pageTitlesByPath(WebDocumentCollection& crawl) {
    std::map<std::string, std::string> titles;
    crawl.forEachDocument([&](const WebDocument& document) {
        // Redirected and failed records are passed over by the state test. The type is compared
        // without regard to letter case, so "Text/HTML" counts too.
        if (document.state == WebDocument::Scanned && !document.title.empty() &&
            equalsIgnoreCase(document.contentType.get(), "text/html"))
            titles.emplace(document.url.getPath(), document.title);
        // True asks for the next record; false would end the walk early.
        return true;
    });
    return titles;
}
