// The page's web files (app/webui/assets/), built into the binary.
#pragma once

#include <string_view>

// The file of that name ("page.html", "page.css", "page.js"); empty when there
// is none.
std::string_view webAsset(std::string_view name);
