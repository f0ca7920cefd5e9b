/*
 * Looks a request path up in a fixed table and returns a copy of the embedded web file listed
 * there, putting the token into the page but not into the style sheet or the script.
 */
#include "app/webui/pagefiles.h"

#include "app/webui/assets.h"
#include "support/message.h"

namespace {

struct Route {
    const char* path;
    const char* asset;
    const char* contentType;
};
const Route kRoutes[] = {
    {"/", "page.html", "text/html; charset=utf-8"},
    {"/index.html", "page.html", "text/html; charset=utf-8"},
    {"/app.css", "page.css", "text/css; charset=utf-8"},
    {"/app.js", "page.js", "text/javascript; charset=utf-8"},
};

}  // namespace

std::optional<PageFile> pageFile(std::string_view path, std::string_view token) {
    for (const Route& route : kRoutes) {
        // The match is exact, so a path that still carries its ?token= query finds nothing.
        if (path != route.path) continue;
        PageFile file{std::string(webAsset(route.asset)), route.contentType};
        // The token is hexadecimal digits only.
        if (std::string_view(route.asset) == "page.html")
            replaceAll(file.body, "@TOKEN@", std::string(token));
        return file;
    }
    return std::nullopt;
}
