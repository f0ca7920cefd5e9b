// The page's documents: dialog 200 and dialog 1 laid out from their dialog
// units, the style sheet and the script, all built into the binary.
#pragma once

#include <string>
#include <string_view>

// The page, with the token in the addresses of its style sheet and script.
std::string pageHtml(std::string_view token);
std::string pageCss();
std::string_view pageScript();
