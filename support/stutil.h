// In-place string edits of the library.
#pragma once

#include <string>
#include <string_view>

void ST_searchreplace(std::string& text, std::string_view oldText, std::string_view newText);
void ST_remove(std::string& text, std::string_view part);
