// Mapping the path of a file URL to a path of the local file system, and the
// path syntax that mapping produces.
#pragma once

#include <string>
#include <string_view>
#include <vector>

enum class PathSyntax {
    Windows,  // drive letters, backslashes, "\\server\share"
    Posix,    // "/" throughout; the syntax the program uses
};

inline char pathSeparator(PathSyntax syntax) {
    return syntax == PathSyntax::Windows ? '\\' : '/';
}

// Decodes the path's "%" escapes segment by segment, then maps it and
// resolves its "." and ".." segments (never above the root), so that the
// path tested and the path opened are one:
// Windows: "///D|/site/a.htm" -> "D:\site\a.htm", "/////srv/share/a.htm" ->
//   "\\srv\share\a.htm", anything else with "/" turned into "\".
// Posix: "///home/u/a.html" -> "/home/u/a.html"; other paths stay as they are.
// A decoded "%00" stays in the result as a zero byte; callers must treat such
// a path as naming no file. A segment whose escapes decode to "/" or "\"
// ("..%2F..") gives the empty result, which names no file either: escaped
// separators never become separators.
std::string fileURLPathToLocalPath(std::string_view urlPath, PathSyntax syntax);

// The prefixes the case check looks up, shortest first, ending with path
// itself: "D:\site\a.htm" gives "D:\site" and "D:\site\a.htm"; a network path
// starts with the empty prefix; "/home/u" gives "/home" and "/home/u".
std::vector<std::string> casePrefixes(std::string_view path, PathSyntax syntax);

// The text after the last separator (or, in Windows syntax, colon).
std::string lastPathComponent(std::string_view path, PathSyntax syntax);
