#include "web/localpath.h"

#include "support/text.h"
#include "web/url.h"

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
}  // namespace

std::string fileURLPathToLocalPath(std::string_view urlPath, PathSyntax syntax) {
    const std::string p = URL::unescapeURL(urlPath);
    return syntax == PathSyntax::Windows ? windowsPath(p) : posixPath(p);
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
