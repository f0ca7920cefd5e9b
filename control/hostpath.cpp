#include "control/hostpath.h"

#include "support/text.h"
#include "support/trace.h"

const char* const kNoDocumentPathWarning =
    "The path of the current document could not be determined.   As a result, relative paths "
    "cannot be used for anchors.\nTo avoid this problem try saving the current document and then "
    "reinserting the Design Time Control.\n";

namespace {

// The host's DDE request: fixed by the host editor.
constexpr const char* kHostService = "kxwrite4";
constexpr const char* kHostTopic = "";
constexpr const char* kDocumentPathItem = "document-path";
constexpr uint32_t kHostTimeoutMs = 1000;

std::string parentStep(PathSyntax syntax) {
    return syntax == PathSyntax::Windows ? "..\\" : "../";
}

// Drive letters compare without regard to case.
bool sameDrive(char a, char b) {
    return lowerAsciiChar(a) == lowerAsciiChar(b);
}

// Both texts drive paths of the syntax but on different drives. POSIX has one.
bool onOtherDrives(std::string_view a, std::string_view b, PathSyntax syntax) {
    return syntax == PathSyntax::Windows && isDrivePath(a, syntax) && isDrivePath(b, syntax) &&
           !sameDrive(a[0], b[0]);
}

// Fills the current document from the host when it is empty; false (after
// the warning) when the host does not know it.
bool haveCurrentDocument(HostLinkContext& context) {
    std::string& current = context.documentPath;
    if (!current.empty()) return true;
    std::string answer;
    if (QueryHostDocumentPath(context.dde, answer)) current = answer;
    if (current.empty()) {
        context.window.appMessageBox(kNoDocumentPathWarning, platform::MB_OK);
        return false;
    }
    return true;
}

}  // namespace

bool QueryHostDocumentPath(platform::DdeClient& dde, std::string& path) {
    traceEnter("\"ArborMapCtl\"", "\"ArborMap\"", "QueryHostDocumentPath", "$s", "");
    std::optional<std::string> data =
        dde.request(kHostService, kHostTopic, kDocumentPathItem, platform::CF_TEXT, kHostTimeoutMs);
    bool found = false;
    if (data && !data->empty()) {
        std::string text = data->substr(0, data->find('\0'));
        if (!text.empty()) {
            path = std::move(text);
            found = true;
        }
    }
    traceExit("\"ArborMapCtl\"", "\"ArborMap\"", "$b", found);
    return found;
}

bool isDrivePath(std::string_view path, PathSyntax syntax) {
    if (syntax == PathSyntax::Windows) return path.size() >= 2 && path[1] == ':';
    return !path.empty() && path[0] == '/';
}

std::string fileURLForm(std::string_view path, PathSyntax syntax) {
    if (syntax == PathSyntax::Posix) return "file://" + std::string(path);
    std::string text(path);
    for (char& c : text)
        if (c == '\\') c = '/';
    if (text.size() >= 2 && text[1] == ':') text[1] = '|';
    return "file:///" + text;
}

std::string MakeRelativeLink(HostLinkContext& context, std::string_view path, std::string_view base,
                             bool setBase) {
    if (setBase) context.documentPath = std::string(base);
    if (!haveCurrentDocument(context)) return fileURLForm(path, context.syntax);
    const std::string& current = context.documentPath;
    if (context.syntax == PathSyntax::Windows && path.size() >= 2 && path[1] == ':' &&
        !sameDrive(current[0], path[0]))
        return fileURLForm(path, context.syntax);
    if (path.substr(0, 5) == "http:") return std::string(path);
    std::string link = RelativePath(path, current, context.syntax);
    if (context.syntax == PathSyntax::Windows)
        for (char& c : link)
            if (c == '\\') c = '/';
    return link;
}

std::string ResolveOutputPath(HostLinkContext& context, std::string_view name,
                              std::string_view base, bool setBase) {
    if (setBase) context.documentPath = std::string(base);
    if (!haveCurrentDocument(context)) return std::string(name);
    const std::string& current = context.documentPath;
    if (isDrivePath(name, context.syntax) || !isDrivePath(current, context.syntax))
        return std::string(name);
    size_t last = current.rfind(pathSeparator(context.syntax));
    if (last == std::string::npos) return std::string(name);
    return current.substr(0, last + 1) + std::string(name);
}

std::string RelativePath(std::string_view path, std::string_view base, PathSyntax syntax) {
    const char sep = pathSeparator(syntax);
    const std::string parent = parentStep(syntax);
    if (path == base) {
        size_t last = path.rfind(sep);
        return std::string(last == std::string_view::npos ? path : path.substr(last + 1));
    }
    if (onOtherDrives(base, path, syntax)) return std::string(path);

    std::string target(path);
    if (isDrivePath(base, syntax) && !isDrivePath(path, syntax)) {
        // A relative target lies in the document's folder.
        size_t last = base.rfind(sep);
        if (last != std::string_view::npos) target = std::string(base.substr(0, last + 1)) + target;
    } else if (!isDrivePath(base, syntax)) {
        return std::string(path);
    }

    size_t i = target.find(sep);
    size_t j = base.find(sep);
    if (i == std::string::npos || j == std::string_view::npos) return {};
    // Walk both paths one folder at a time; the drive parts before the first
    // separator are never compared.
    for (;;) {
        size_t i2 = target.find(sep, i);
        size_t j2 = base.find(sep, j);
        std::string_view a = std::string_view(target).substr(
            i, i2 == std::string::npos ? std::string::npos : i2 - i);
        std::string_view b =
            base.substr(j, j2 == std::string_view::npos ? std::string_view::npos : j2 - j);
        if (a != b) {
            if (j2 == std::string_view::npos) return target.substr(i);
            std::string result = parent + target.substr(i);
            for (size_t k = j2 + 1; k < base.size(); ++k)
                if (base[k] == sep) result = parent + result;
            return result;
        }
        if (j2 == std::string_view::npos) {
            // Same file name as the document: the name alone, as for an
            // identical path (the whole absolute path is no usable link).
            return i2 == std::string::npos ? std::string(a) : target.substr(i2 + 1);
        }
        if (i2 == std::string::npos) {
            // The target is a folder on the document's chain of folders: step
            // up to it, or stay in the document's own folder.
            std::string result;
            for (size_t k = j2 + 1; k < base.size(); ++k)
                if (base[k] == sep) result += parent;
            return result.empty() ? std::string(".") + sep : result;
        }
        i = i2 + 1;
        j = j2 + 1;
    }
}
