/*
 * Looks up each name of an absolute path on disk, left to right, and builds the path from the
 * spellings found, so every directory is opened under its real name. For /Docs/a.html, where only
 * /docs/a.html exists, the result grows from nothing to /docs and then /docs/a.html. The second
 * function turns a path into URL text byte by byte.
 */
#include "control/casespelling.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include "support/text.h"

namespace {

bool pathExists(const std::string& path) {
    struct stat status {};
    // lstat does not follow a final link, so a symbolic link counts as present even when its
    // target is gone.
    return ::lstat(path.c_str(), &status) == 0;
}

}  // namespace

std::optional<std::string> otherCaseSpelling(const std::string& local) {
    if (local.empty() || local[0] != '/' || local.find('\0') != std::string::npos) return {};
    std::string resolved;
    bool changed = false;
    size_t pos = 1;
    while (pos <= local.size()) {
        size_t end = local.find('/', pos);
        if (end == std::string::npos) end = local.size();
        std::string name = local.substr(pos, end - pos);
        pos = end + 1;
        if (name.empty()) continue;
        std::string exact = resolved + "/" + name;
        if (name == "." || name == ".." || pathExists(exact)) {
            resolved = exact;
            continue;
        }
        std::optional<std::string> found;
        if (DIR* dir = ::opendir(resolved.empty() ? "/" : resolved.c_str())) {
            while (const dirent* entry = ::readdir(dir)) {
                if (::strcasecmp(entry->d_name, name.c_str()) != 0) continue;
                // The entry's name is copied because the next readdir may overwrite it.
                if (!found || entry->d_name < *found) found = std::string(entry->d_name);
            }
            ::closedir(dir);
        }
        // One name without a match in any case ends the search; a partly corrected path is never
        // returned.
        if (!found) return {};
        resolved += "/" + *found;
        changed = true;
    }
    if (!changed) return {};
    if (local.back() == '/') resolved += '/';
    return resolved;
}

std::string fileURLOf(const std::string& path) {
    std::string out = "file://";
    for (unsigned char c : path) {
        if (c <= 0x20 || c >= 0x7f || c == '%' || c == '#' || c == '?')
            appendPercentEncoded(out, c);
        else
            out += static_cast<char>(c);
    }
    return out;
}
