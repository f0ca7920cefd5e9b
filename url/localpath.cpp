#include "url/localpath.h"

#include "support/text.h"
#include "url/url.h"

namespace {
std::string windowsPath(const std::string& p) {
    std::string result;
    if (p.size() >= 7 && p.compare(0, 3, "///") == 0 && isAsciiLetter(p[3]) &&
        (p[4] == '|' || p[5] == '|')) {
        // Drive form: ///D|/site/a.htm
        std::size_t i = 5;
        while (i < p.size() && (p[i] == '\\' || p[i] == '/' || p[i] == '|')) ++i;
        result = std::string(1, p[3]) + ":\\" + p.substr(i);
    } else if (p.size() >= 7 && p.compare(0, 5, "/////") == 0 && isAsciiLetter(p[5])) {
        // Network share: /////srv/share/a.htm
        result = p.substr(3);
    } else {
        result = p;
    }
    for (char& c : result) {
        if (c == '/') c = '\\';
    }
    return result;
}

std::string posixPath(const std::string& p) {
    // file:///home/u/a.html carries the path ///home/u/a.html.
    if (p.compare(0, 3, "///") == 0) return p.substr(2);
    return p;
}

// Each segment decoded on its own. A "/" or "\" that was escaped inside a
// segment would be a separator once decoded: such a path names no file.
bool decodeSegments(std::string_view urlPath, std::string& out) {
    out.reserve(urlPath.size());
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = urlPath.find('/', start);
        const std::string decoded = URL::unescapeURL(
            urlPath.substr(start, slash == std::string_view::npos ? slash : slash - start));
        if (decoded.find_first_of("/\\") != std::string::npos) return false;
        out += decoded;
        if (slash == std::string_view::npos) return true;
        out += '/';
        start = slash + 1;
    }
}

// The start of a local path that ".." never climbs out of, ending before a
// separator: nothing before the root "/", "D:" before "D:\", "\\srv\share".
std::size_t localRootLength(const std::string& path, PathSyntax syntax) {
    if (syntax == PathSyntax::Windows) {
        if (path.size() >= 3 && isAsciiLetter(path[0]) && path[1] == ':' && path[2] == '\\')
            return 2;
        if (path.starts_with("\\\\")) {
            const std::size_t share = path.find('\\', 2);
            const std::size_t end = share == std::string::npos ? share : path.find('\\', share + 1);
            return end == std::string::npos ? path.size() : end;
        }
        return 0;
    }
    const std::size_t slashes = path.find_first_not_of('/');
    return slashes == std::string::npos ? path.size() - 1 : slashes == 0 ? 0 : slashes - 1;
}

// "." and ".." segments of the decoded path resolved as the file system
// would, never above the root.
void resolveDotSegments(std::string& path, PathSyntax syntax) {
    const char sep = pathSeparator(syntax);
    const std::size_t root = localRootLength(path, syntax);
    if (root >= path.size() || path[root] != sep) return;
    std::string out(path, 0, root);
    bool changed = false;
    for (std::size_t i = root; i < path.size();) {
        std::size_t end = path.find(sep, i + 1);
        if (end == std::string::npos) end = path.size();
        const std::string_view segment(path.data() + i + 1, end - i - 1);
        const bool last = end == path.size();
        if (segment == "." || segment == "..") {
            changed = true;
            if (segment == "..") {
                const std::size_t cut = out.rfind(sep);
                if (cut != std::string::npos && cut >= root) out.resize(cut);
            }
            if (last) out += sep;
        } else {
            out += sep;
            out.append(segment);
        }
        i = end;
    }
    if (changed) path = std::move(out);
}
}  // namespace

std::string fileURLPathToLocalPath(std::string_view urlPath, PathSyntax syntax) {
    std::string p;
    if (!decodeSegments(urlPath, p)) return {};
    std::string local = syntax == PathSyntax::Windows ? windowsPath(p) : posixPath(p);
    resolveDotSegments(local, syntax);
    return local;
}

std::vector<std::string> casePrefixes(std::string_view path, PathSyntax syntax) {
    std::vector<std::string> prefixes;
    const char sep = pathSeparator(syntax);
    std::size_t start = 0;
    if (syntax == PathSyntax::Windows && path.size() >= 2 && isAsciiLetter(path[0]) &&
        path[1] == ':') {
        // "D:\site": the first prefix ends at the backslash after "D:\".
        start = (path.size() >= 3 && path[2] == '\\') ? 3 : 1;
    } else if (syntax == PathSyntax::Posix) {
        // Skip the root: "/home" is the first prefix, not "".
        while (start < path.size() && path[start] == sep) ++start;
    }
    for (std::size_t i = start; i < path.size(); ++i) {
        if (path[i] != sep) continue;
        // Doubled separators in POSIX paths name no extra component.
        if (syntax == PathSyntax::Posix && i > 0 && path[i - 1] == sep) continue;
        prefixes.emplace_back(path.substr(0, i));
    }
    if (syntax == PathSyntax::Posix && !path.empty() && path.back() == sep) {
        // "/a/b/" ends with the prefix "/a/b", which the loop already gave.
        return prefixes;
    }
    prefixes.emplace_back(path);
    return prefixes;
}

std::string lastPathComponent(std::string_view path, PathSyntax syntax) {
    const std::size_t cut =
        syntax == PathSyntax::Windows ? path.find_last_of("\\:") : path.find_last_of('/');
    if (cut == std::string_view::npos) return std::string(path);
    return std::string(path.substr(cut + 1));
}
