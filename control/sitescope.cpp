#include "control/sitescope.h"

#include "fetch/fileconn.h"
#include "url/localpath.h"

namespace {

// The port unless it is the scheme's own, which counts as none: http on 80 and
// https on 443 are the same site.
int explicitPort(const URL& url) {
    const int port = url.getPort();
    return port == URL::defaultPort(url.getProtocol()) ? 0 : port;
}

}  // namespace

SiteScope::SiteScope(const URL& base) {
    const std::string& scheme = base.getProtocol();
    if (!base.isValid() || (!URL::isWebProtocol(scheme) && scheme != "file")) return;
    valid = true;
    web = URL::isWebProtocol(scheme);
    host = base.getHost();
    port = explicitPort(base);
    prefix = scopePath(base.getPath());
}

// A file site is tested on the local path the file connection opens
// (decoded, then resolved); a web site on the path as sent.
std::string SiteScope::scopePath(std::string_view path) const {
    if (web) return removeDotSegments(path);
    return fileURLPathToLocalPath(path, FileConnection::syntax);
}

bool SiteScope::contains(const URL& url) const {
    if (!valid || !url.isValid()) return false;
    const std::string& scheme = url.getProtocol();
    if (web ? !URL::isWebProtocol(scheme) : scheme != "file") return false;
    // Parsing lower-cases the host, so this compares without regard to case.
    if (url.getHost() != host || explicitPort(url) != port) return false;
    const std::string path = scopePath(url.getPath());
    // A file path that names no file (an escaped separator) is outside.
    return !path.empty() && path.starts_with(prefix);
}

std::string removeDotSegments(std::string_view path) {
    if (path.find('.') == std::string_view::npos) return std::string(path);
    std::string out;
    out.reserve(path.size());
    std::string_view in = path;
    while (!in.empty()) {
        if (in.starts_with("../")) {
            in.remove_prefix(3);
        } else if (in.starts_with("./")) {
            in.remove_prefix(2);
        } else if (in.starts_with("/./")) {
            // The second slash stays, to begin the next segment.
            in.remove_prefix(2);
        } else if (in == "/.") {
            in = "/";
        } else if (in.starts_with("/../") || in == "/..") {
            in = in.size() == 3 ? std::string_view("/") : in.substr(3);
            // Drops the last segment written, with its slash. For "/a/b/../c", out goes from
            // "/a/b" to "/a", and the remaining "/c" makes it "/a/c".
            size_t last = out.rfind('/');
            out.resize(last == std::string::npos ? 0 : last);
        } else if (in == "." || in == "..") {
            in = {};
        } else {
            // The search skips a leading slash, so each pass takes at least one character and the
            // loop ends.
            size_t next = in.find('/', in.front() == '/' ? 1 : 0);
            if (next == std::string_view::npos) next = in.size();
            out.append(in.substr(0, next));
            in.remove_prefix(next);
        }
    }
    return out;
}
