// Bodies sent with a Content-Encoding: which codings a request offers, and
// decoding an answer's body back to the document before it is parsed.
// zlib (gzip, deflate) and brotli (br) are opened at run time by the first
// body that needs them, so that a crawl of plain answers loads neither.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace contentcoding {

// The Accept-Encoding of requests whose body the caller reads.
inline constexpr const char* kAcceptEncoding = "gzip, deflate, br";

enum class Coding { Gzip, Deflate, Brotli };

// The codings of a Content-Encoding value in the order they were applied
// ("identity" and empty items dropped; "x-gzip" is gzip); none when one
// is not known, with its name in unknown.
std::optional<std::vector<Coding>> parseCodings(std::string_view value, std::string& unknown);

const char* name(Coding coding);

struct Decoded {
    bool ok = false;
    std::string body;   // the document, when ok
    std::string error;  // why not, when not ok
};

// body decoded through codings, last applied first. A result beyond limit
// bytes fails ("Decoded body larger than ..."), as does a body that is not
// of its coding or ends before its coding does.
Decoded decode(std::string_view body, const std::vector<Coding>& codings, std::size_t limit);

}  // namespace contentcoding
