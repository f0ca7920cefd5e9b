/*
 * Splits the start of an HTTP answer into lines and works out from them how the body is framed.
 * HeadReader::read resumes at position on each call, parses the first line of each answer as a
 * status line and records non-empty lines through addLine. An empty line either leads on to the
 * next answer after an interim one or completes the head, when the status moves into result and
 * frame sets the body fields. Recorded offsets count from the answer's first byte, so later calls
 * must pass the same bytes from their beginning.
 */
#include "http/answerhead.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "support/text.h"
#include "http/httplines.h"

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Whether the comma-separated list holds token.
bool listHas(std::string_view list, std::string_view token) {
    while (!list.empty()) {
        size_t comma = list.find(',');
        if (equalsIgnoreCase(trim(list.substr(0, comma)), token)) return true;
        // Without this break comma + 1 would wrap to 0 at the last item, nothing would be removed
        // and the loop would not end.
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

// The last element of a comma-separated list.
std::string_view lastOf(std::string_view list) {
    const size_t comma = list.rfind(',');
    return trim(comma == std::string_view::npos ? list : list.substr(comma + 1));
}

}  // namespace

std::string_view AnswerHead::header(std::string_view bytes, std::string_view wanted) const {
    std::string_view found;
    // The loop runs to the end instead of stopping at the first match, so a repeated header yields
    // its last value, even when that one is empty.
    for (std::size_t i = lastAnswer; i < lines.size(); ++i)
        if (lines[i].nameSize > 0 && equalsIgnoreCase(name(bytes, lines[i]), wanted))
            found = value(bytes, lines[i]);
    return found;
}

void HeadReader::addLine(std::size_t at, std::string_view line, bool header) {
    AnswerHead::Line read;
    read.at = static_cast<std::uint32_t>(at);
    read.size = static_cast<std::uint32_t>(line.size());
    if (header)
        if (auto parsed = httplines::readHeader(line)) {
            read.nameSize = static_cast<std::uint32_t>(parsed->first.size());
            // The offset is a pointer difference, so it holds only while readHeader returns a view
            // into line and not a copy.
            read.valueAt = static_cast<std::uint32_t>(parsed->second.data() - line.data());
        }
    result.lines.push_back(read);
}

bool HeadReader::finish(HeadEnd end) {
    result.end = end;
    return true;
}

// Lines are read as a stream reader would read them: up to a newline, one
// CR before it dropped. A line that cannot fit the limit is not read on.
bool HeadReader::read(std::string_view bytes, bool ended) {
    // The longest line allowed takes kMaxHeaderLine bytes plus CR and LF, so the search for a
    // newline need not go further. A line one byte too long but ended by a bare LF still fits this
    // window; the size check after the CR is dropped catches it.
    const std::size_t hardLimit = static_cast<std::size_t>(httplines::kMaxHeaderLine) + 2;
    // A server's head is a dozen lines or so: room for them at once.
    if (result.lines.capacity() == 0) result.lines.reserve(16);
    for (;;) {
        const std::string_view rest = bytes.substr(std::min(position, bytes.size()));
        const void* newline =
            rest.empty() ? nullptr : std::memchr(rest.data(), '\n', std::min(rest.size(), hardLimit));
        std::size_t length = rest.size();
        bool last = false;  // the bytes end within this line
        if (newline) {
            length = static_cast<std::size_t>(static_cast<const char*>(newline) - rest.data());
        } else if (rest.size() >= hardLimit) {
            return finish(HeadEnd::LineTooLong);
        } else if (!ended) {
            // Nothing has changed yet for the partial line: position still points at its first
            // byte, and the next call scans it again from there.
            return false;
        } else {
            last = true;
        }
        const std::size_t at = position;
        std::string_view line = rest.substr(0, length);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() > static_cast<std::size_t>(httplines::kMaxHeaderLine))
            return finish(HeadEnd::LineTooLong);
        position += last ? length : length + 1;
        if (atStatus) {
            atStatus = false;
            // Status, code and reason stay in the reader until the head completes, so those of an
            // interim 103 are overwritten by the next answer's and do not reach result.
            status = 0;
            code.clear();
            reason.clear();
            const httplines::StatusLine parsed = httplines::parseStatusLine(line);
            if (parsed.shape == httplines::StatusLine::Malformed) {
                addLine(at, line, false);  // shown, and nothing after it is read
                return finish(HeadEnd::MalformedStatus);
            }
            if (parsed.shape == httplines::StatusLine::Good) {
                status = parsed.status;
                code.assign(parsed.code);
                reason.assign(parsed.reason);
            }
        } else if (!line.empty() && ++headerLines > httplines::kMaxHeaderLines) {
            return finish(HeadEnd::TooManyLines);
        }
        // A line cut short by the end is never a line of the head.
        if (last) return finish(HeadEnd::Incomplete);
        if (!line.empty()) {
            addLine(at, line, true);
            continue;
        }
        if (!httplines::isInterim(status)) {
            result.size = position;
            result.status = status;
            result.code = std::move(code);
            result.reason = std::move(reason);
            frame(bytes);
            return finish(HeadEnd::Complete);
        }
        // An interim answer: the final one follows, with headers of its own.
        if (interim == httplines::kMaxInterimAnswers) return finish(HeadEnd::TooManyInterim);
        ++interim;
        // An interim answer costs one line of the header bound on top of its own headers, since
        // the count is not reset between answers.
        ++headerLines;
        atStatus = true;
        result.lastAnswer = result.lines.size();
    }
}

void HeadReader::frame(std::string_view bytes) {
    AnswerHead& h = result;
    // An answer that opens with an empty line records no line, so lastAnswer may equal the number
    // of lines.
    if (h.lastAnswer < h.lines.size())
        h.http11 = AnswerHead::line(bytes, h.lines[h.lastAnswer]).starts_with("HTTP/1.1 ");
    // The status line is read as a status line only.
    for (std::size_t i = h.lastAnswer + 1; i < h.lines.size(); ++i) {
        const AnswerHead::Line& line = h.lines[i];
        if (line.nameSize == 0) continue;
        const std::string_view name = AnswerHead::name(bytes, line);
        std::string_view value = AnswerHead::value(bytes, line);
        if (equalsIgnoreCase(name, "Content-Length")) {
            h.length = parseContentLength(value);
        } else if (equalsIgnoreCase(name, "Transfer-Encoding")) {
            // The last line's last coding is the final one.
            h.transferCoded = true;
            // For "gzip, chunked" both chunked and encoded become true, because the whole value is
            // neither plain "chunked" nor "identity".
            h.chunked = equalsIgnoreCase(lastOf(value), "chunked");
            const std::string_view coding = trim(value);
            if (!equalsIgnoreCase(coding, "chunked") && !equalsIgnoreCase(coding, "identity"))
                h.encoded = true;
        } else if (equalsIgnoreCase(name, "Content-Encoding")) {
            if (!equalsIgnoreCase(trim(value), "identity")) h.encoded = true;
        } else if (equalsIgnoreCase(name, "Location")) {
            h.location = !trim(value).empty();
        } else if (equalsIgnoreCase(name, "Connection")) {
            h.close = listHas(value, "close");
            h.keepAlive = listHas(value, "keep-alive");
        } else if (equalsIgnoreCase(name, "Content-Type")) {
            h.contentType = std::string(value.substr(0, value.find(';')));
        }
    }
    // A length beside a transfer coding says nothing of the body.
    h.contentLength = h.transferCoded ? -1 : static_cast<int>(h.length);
}

AnswerHead readAnswerHead(std::string_view bytes) {
    HeadReader reader;
    reader.read(bytes, true);
    return reader.take();
}

int parseContentLength(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i == text.size() || text[i] < '0' || text[i] > '9') return -1;
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Checking after each digit keeps value far from 64-bit overflow however long the text is:
        // 2147483647 passes, 2147483648 returns -1.
        if (value > INT32_MAX) return -1;
    }
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    // Anything left after the trailing blanks spoils the value: "5 5" stops at the second 5 and
    // gives -1.
    return i == text.size() ? static_cast<int>(value) : -1;
}
