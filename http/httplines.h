// The lines of a response head, read directly in the shapes servers send.
// Each reads a line exactly as the patterns its comment names read it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace httplines {

// Bounds of a response head, which trailers of chunked bodies share.
constexpr int kMaxHeaderLine = 64 * 1024;  // bytes of one line
constexpr int kMaxHeaderLines = 1000;      // lines after the status line
// Interim (1xx) answers skipped before the final one; more is a malformed answer.
constexpr int kMaxInterimAnswers = 20;

// "HTTP[^ ]* ([^ ]*) (.*)", else "HTTP[^ ]* ([^ ]*)": None when neither
// matches; Unusual for an empty code, whose group the patterns read their own
// way (see RegexpPattern::variable), so the caller asks them.
enum class Status { None, Read, Unusual };
inline Status readStatus(std::string_view line, std::string_view& code, std::string_view& reason) {
    if (!line.starts_with("HTTP")) return Status::None;
    const size_t first = line.find(' ', 4);
    if (first == std::string_view::npos) return Status::None;
    const size_t second = line.find(' ', first + 1);
    const size_t codeEnd = second == std::string_view::npos ? line.size() : second;
    if (codeEnd == first + 1) return Status::Unusual;
    code = line.substr(first + 1, codeEnd - first - 1);
    if (second != std::string_view::npos) reason = line.substr(second + 1);
    return Status::Read;
}
inline Status readStatus(std::string_view line, std::string& code, std::string& reason) {
    std::string_view codeView, reasonView;
    const Status shape = readStatus(line, codeView, reasonView);
    if (shape == Status::Read) {
        code.assign(codeView);
        reason.assign(reasonView);
    }
    return shape;
}

// A status code is three digits, of the range 100 to 599; 0 for anything else.
inline int statusCodeValue(std::string_view code) {
    if (code.size() != 3) return 0;
    int value = 0;
    for (char c : code) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + (c - '0');
    }
    return value >= 100 && value <= 599 ? value : 0;
}

// The one reading of a status line (the head reader, http/answerhead.h, uses it).
// None: no status line (the patterns do not match); Malformed: a status line
// whose code is not a status code (the answer cannot be framed); Good: status
// holds the code's value, code and reason the patterns' groups.
struct StatusLine {
    enum Shape { None, Malformed, Good } shape = None;
    int status = 0;
    std::string_view code;
    std::string_view reason;
};
inline StatusLine parseStatusLine(std::string_view line) {
    StatusLine read;
    switch (readStatus(line, read.code, read.reason)) {
        case Status::None:
            return read;
        case Status::Unusual:  // an empty code
            read.code = {};
            read.reason = {};
            read.shape = StatusLine::Malformed;
            return read;
        case Status::Read:
            break;
    }
    read.status = statusCodeValue(read.code);
    read.shape = read.status ? StatusLine::Good : StatusLine::Malformed;
    return read;
}

// An interim answer, after which the final one follows on the same connection
// (100 Continue, 103 Early Hints); 101 ends HTTP on the connection, so it is
// final here.
inline bool isInterim(int status) {
    return status >= 100 && status < 200 && status != 101;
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
