// The lines of a response head, read directly in the shapes servers send.
// Each reads a line exactly as the patterns its comment names read it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace httplines {

// "HTTP[^ ]* ([^ ]*) (.*)", else "HTTP[^ ]* ([^ ]*)": None when neither
// matches; Unusual for an empty code, whose group the patterns read their own
// way (see RegexpPattern::variable), so the caller asks them.
enum class Status { None, Read, Unusual };
inline Status readStatus(std::string_view line, std::string& code, std::string& reason) {
    if (!line.starts_with("HTTP")) return Status::None;
    const size_t first = line.find(' ', 4);
    if (first == std::string_view::npos) return Status::None;
    const size_t second = line.find(' ', first + 1);
    const size_t codeEnd = second == std::string_view::npos ? line.size() : second;
    if (codeEnd == first + 1) return Status::Unusual;
    code.assign(line.substr(first + 1, codeEnd - first - 1));
    if (second != std::string_view::npos) reason.assign(line.substr(second + 1));
    return Status::Read;
}

// "([^:]+): *(.*) *": the name up to the first colon, the value after the
// spaces that follow it (its own trailing spaces kept).
inline std::optional<std::pair<std::string_view, std::string_view>> readHeader(
    std::string_view line) {
    const size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
    size_t value = line.find_first_not_of(' ', colon + 1);
    if (value == std::string_view::npos) value = line.size();
    return std::make_pair(line.substr(0, colon), line.substr(value));
}

}  // namespace httplines
