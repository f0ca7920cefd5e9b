// Letter case on disk, for the crawl report: a link to a local file that
// works on a disk that ignores letter case may break on one that does not.
#pragma once

#include <optional>
#include <string>

// The path as stored on disk when every name of it exists in some letter
// case and at least one only in another case; nothing otherwise. Of several
// spellings of one name the first in byte order wins, so runs agree.
std::optional<std::string> otherCaseSpelling(const std::string& local);

// The file URL of a local path, escaping what a URL cannot hold as it is.
std::string fileURLOf(const std::string& path);
