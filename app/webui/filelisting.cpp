/*
 * Answers with the entries of one folder as JSON, folders first, while a file dialog is open. The
 * modal, the folder's path and the filter index are checked before the disk is touched, and a
 * failed check returns its own error status. Entries are then collected up to a limit, sorted and
 * written.
 */
#include "app/webui/filelisting.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "app/webui/webpage.h"
#include "support/json.h"

namespace {

constexpr size_t kMaxListedEntries = 2000;

struct Entry {
    std::string name;
    bool folder;
};

}  // namespace

HttpResponse listFolder(const Modal* modal, const HttpRequest& request,
                        const std::string& startFolder) {
    namespace fs = std::filesystem;
    if (!modal || modal->kind != Modal::Kind::FileDialog)
        return errorResponse(409, "no file dialog is open");
    std::string dir = request.arg("dir");
    if (dir.empty()) dir = startFolder;
    // Resolves . and .. by text alone: /a/b/../c becomes /a/c, whatever links the disk holds.
    fs::path folder = fs::path(dir).lexically_normal();
    if (!folder.is_absolute()) return errorResponse(400, "the folder must be an absolute path");
    std::vector<FilterEntry> filters = parseFilter(modal->request.filter);
    size_t index = 0;
    std::string filterText = request.arg("filter");
    if (!filterText.empty()) {
        char* end = nullptr;
        unsigned long value = std::strtoul(filterText.c_str(), &end, 10);
        // In "2x" the parse stops at the x, so *end is not zero; "-1" wraps to a huge value and
        // fails the range test.
        if (*end || value >= filters.size()) return errorResponse(400, "no such filter entry");
        index = value;
    }

    std::error_code ec;
    // With ec a missing folder gives a 404 instead of an exception; one without read permission
    // lists as empty.
    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    if (ec) return errorResponse(404, "cannot open the folder: " + ec.message());
    std::vector<Entry> entries;
    bool truncated = false;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.') continue;
        // Kept apart from ec, so an entry whose type cannot be read counts as a file and does not
        // end the loop.
        std::error_code typeError;
        bool isFolder = it->is_directory(typeError);
        // Folders pass whatever the filter says, so the user can still enter them.
        if (!isFolder && !filters.empty() && !matchesFilter(name, filters[index])) continue;
        // Tested before adding: exactly 2000 entries are not truncated, a 2001st is. The
        // directory's own order decides which are kept, since sorting comes later.
        if (entries.size() >= kMaxListedEntries) {
            truncated = true;
            break;
        }
        entries.push_back({name, isFolder});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.folder != b.folder) return a.folder;
        return a.name < b.name;
    });
    JsonWriter json;
    json.beginObject()
        .member("dir", folder.string())
        .member("parent", folder.parent_path().string())
        .member("truncated", truncated);
    json.key("entries").beginArray();
    for (const Entry& entry : entries)
        json.beginObject().member("name", entry.name).member("folder", entry.folder).endObject();
    json.endArray().endObject();
    return jsonResponse(json);
}
