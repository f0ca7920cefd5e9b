// The one reading of an answer's head: status line and header lines, interim
// answers skipped, within the head's bounds. The exchange reads it as the
// bytes come, to frame the body (http/httpexchange.h); the connection takes
// its status, its headers and its trace lines from what was read here
// (http/httpconn.h). Nothing else reads a head.
//
// Picture of one answer's bytes and what the reading keeps of them:
//
//   HTTP/1.1 103 Early Hints\r\n     lines[0]            (interim: skipped)
//   Link: </s.css>\r\n               lines[1]
//   \r\n
//   HTTP/1.1 200 OK\r\n              lines[2] = lastAnswer   status, code, reason
//   Content-Length: 5\r\n            lines[3]            header name, value
//   \r\n                             <- size: the head ends here
//   hello                            the body, framed by the exchange
//
// Lines are offsets into the bytes, which the reading does not own: whoever
// holds the bytes reads the lines back through line() and header().
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// How the reading of a head ended.
enum class HeadEnd {
    Incomplete,       // the bytes ended first (or none came)
    Complete,         // the empty line after the final answer's head
    LineTooLong,      // a line beyond httplines::kMaxHeaderLine
    TooManyLines,     // beyond httplines::kMaxHeaderLines
    MalformedStatus,  // a status line whose code is no status code: nothing frames the answer
    TooManyInterim,   // beyond httplines::kMaxInterimAnswers
};

struct AnswerHead {
    // One line as read, without its CR LF: at and size place it in the
    // bytes; a header line's name is its first nameSize bytes (0: the line
    // is no header) and its value starts valueAt bytes in.
    struct Line {
        std::uint32_t at = 0;
        std::uint32_t size = 0;
        std::uint32_t nameSize = 0;
        std::uint32_t valueAt = 0;
    };

    HeadEnd end = HeadEnd::Incomplete;
    // Every line read, interim answers' too, in order: the trace's lines.
    std::vector<Line> lines;
    // Where the last answer read starts in lines: its status line, then its
    // headers (the connection's header table).
    std::size_t lastAnswer = 0;

    // The rest holds once the head is Complete.
    std::size_t size = 0;  // bytes of the head, interim answers included; 0: not complete
    int status = 0;        // 0: the final answer has no status line
    std::string code;      // the status line's groups
    std::string reason;
    // What the head says about the body after it; the last line of a name
    // counts.
    bool http11 = false;          // the status line starts "HTTP/1.1 "
    std::int64_t length = -1;     // Content-Length as stated; -1: none or unreadable
    bool transferCoded = false;   // a Transfer-Encoding line: it frames the body, not the length
    bool chunked = false;         // its final coding is chunked
    bool close = false;           // Connection: close
    bool keepAlive = false;       // Connection: keep-alive
    bool encoded = false;         // a content or transfer coding other than chunked
    bool location = false;        // a Location with a value: a redirect that leads on
    int contentLength = -1;       // length, but -1 beside a transfer coding
    std::string contentType;      // before any ";"

    static std::string_view line(std::string_view bytes, const Line& line) {
        return bytes.substr(line.at, line.size);
    }
    // Of a line that is a header: its name and value.
    static std::string_view name(std::string_view bytes, const Line& line) {
        return bytes.substr(line.at, line.nameSize);
    }
    static std::string_view value(std::string_view bytes, const Line& line) {
        return bytes.substr(line.at + line.valueAt, line.size - line.valueAt);
    }
    // The value of the last answer's last header of that name (letter case
    // aside), as the connection's header table holds it; empty when absent.
    std::string_view header(std::string_view bytes, std::string_view name) const;
};

// Reads a head as its bytes come.
class HeadReader {
  public:
    // bytes: the answer from its first byte, a longer prefix at each call;
    // ended: no more will come. True once the reading is over (head().end
    // says how); false while it needs more bytes.
    bool read(std::string_view bytes, bool ended);
    // Bytes of the lines read so far (the head's size once complete).
    std::size_t consumed() const { return position; }
    const AnswerHead& head() const { return result; }
    AnswerHead take() { return std::move(result); }

  private:
    bool finish(HeadEnd end);
    void frame(std::string_view bytes);
    void addLine(std::size_t at, std::string_view line, bool header);

    AnswerHead result;
    std::size_t position = 0;  // of the next line
    int headerLines = 0;       // counted across interim answers, as the bounds are
    int interim = 0;
    bool atStatus = true;
    int status = 0;  // of the answer being read
    std::string code;
    std::string reason;
};

// The head at the start of bytes, all of them in: as the exchange reads it.
AnswerHead readAnswerHead(std::string_view bytes);

// A Content-Length value: digits only, surrounded by optional blanks; -1 for
// anything else or a value beyond 32 bits.
int parseContentLength(std::string_view text);
