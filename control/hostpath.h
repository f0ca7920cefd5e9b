// The host editor's current document and links relative to it: icon images
// are linked from the outline file, the outline file from the edited page.
#pragma once

#include <string>
#include <string_view>

#include "platform/ddeclient.h"
#include "platform/pagewindow.h"
#include "url/localpath.h"

// Shown when the host cannot tell which document is being edited.
extern const char* const kNoDocumentPathWarning;

// What the link functions need around them: the host to ask, a window for the
// warning, the current document and the path syntax of the paths they handle.
struct HostLinkContext {
    platform::DdeClient& dde;
    platform::PageWindow& window;
    // The base of every relative link: empty at first, filled from the host
    // when needed. Its owner (the scan page) keeps it between scan jobs.
    std::string& documentPath;
    PathSyntax syntax = PathSyntax::Posix;
};

// Asks the host editor for the path of the document being edited. True when
// it answered with a non-empty text (up to its first NUL), stored in path.
bool QueryHostDocumentPath(platform::DdeClient& dde, std::string& path);

// Whether path is absolute in the syntax ("c:..." or "/...").
bool isDrivePath(std::string_view path, PathSyntax syntax);
// "file:///c|/a/b.gif" for c:\a\b.gif; "file:///a/b.gif" for /a/b.gif.
std::string fileURLForm(std::string_view path, PathSyntax syntax);

// The link text for path, relative to the current document (set to base
// first when setBase). Paths on another drive give their file URL form, http
// texts stay as they are. Without a current document: the warning, then the
// file URL form.
std::string MakeRelativeLink(HostLinkContext& context, std::string_view path, std::string_view base,
                             bool setBase);

// Where to write the file called name: a relative name is placed in the
// current document's folder. Without a current document: the warning, then
// name unchanged.
std::string ResolveOutputPath(HostLinkContext& context, std::string_view name,
                              std::string_view base, bool setBase);

// path relative to the document base, with the syntax's separators. A target
// that is a folder on base's own chain of folders gives the parent steps up to
// it, or "." and a separator for base's own folder.
std::string RelativePath(std::string_view path, std::string_view base, PathSyntax syntax);
