/*
 * Fills $-placeholders in two forms, typed ones from a C argument list and bare ones from values
 * streamed into a Message. Both first number the placeholders and then replace them number by
 * number in a list of pieces. Inserted values are marked and skipped by later searches, so a value
 * that itself contains "$2s" comes out unchanged. The pieces are joined at the end, for a Message
 * not until its text is asked for.
 */
#include "support/message.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "support/trace.h"

namespace {

// strchr also finds the ending zero of its string, so without the first test a zero byte would
// pass as a letter.
bool isTypedLetter(char c) { return c && std::strchr("bcdlnps", c) != nullptr; }

// A formatted text under construction: pieces taken from the format may still
// hold placeholders, pieces inserted from arguments are never searched again.
using Piece = Message::Piece;

// Finds the first occurrence of needle in the format pieces.
bool findInFormat(const std::vector<Piece>& pieces, const std::string& needle, size_t& piece,
                  size_t& pos) {
    for (size_t i = 0; i < pieces.size(); ++i) {
        // Text from a value is passed over even if it looks like a placeholder.
        if (pieces[i].inserted) continue;
        size_t p = pieces[i].text.find(needle);
        if (p != std::string::npos) {
            piece = i;
            pos = p;
            return true;
        }
    }
    return false;
}

// Replaces every occurrence of needle in the format pieces with an inserted piece.
void replaceInFormat(std::vector<Piece>& pieces, const std::string& needle,
                     const std::string& value) {
    std::vector<Piece> out;
    out.reserve(pieces.size() + 2);
    for (auto& piece : pieces) {
        if (piece.inserted) {
            out.push_back(std::move(piece));
            continue;
        }
        // Cuts the piece around each match: "a $1s b" becomes "a ", the inserted value and " b".
        // Repeated matches receive the same value, and empty remainders are not stored.
        size_t start = 0;
        for (;;) {
            size_t p = piece.text.find(needle, start);
            if (p == std::string::npos) break;
            if (p > start) out.push_back({piece.text.substr(start, p - start), false});
            out.push_back({value, true});
            start = p + needle.size();
        }
        if (start < piece.text.size()) out.push_back({piece.text.substr(start), false});
    }
    pieces = std::move(out);
}

std::string joinPieces(const std::vector<Piece>& pieces) {
    size_t n = 0;
    for (const auto& p : pieces) n += p.text.size();
    std::string s;
    s.reserve(n);
    for (const auto& p : pieces) s += p.text;
    return s;
}

}  // namespace

std::string numberPlaceholders(std::string_view format, bool typed) {
    // A format that already carries numbers is left alone, which lets it use the arguments in
    // another order, as in "$2s before $1s".
    if (format.find(typed ? "$1" : "$1$") != std::string_view::npos) return std::string(format);
    std::string out;
    out.reserve(format.size() + 8);
    int next = 1;
    for (size_t i = 0; i < format.size(); ++i) {
        char c = format[i];
        if (typed) {
            // "$s,$n" becomes "$1s,$2n". A dollar before any other character is copied with that
            // character and uses up no number.
            if (c == '$' && i + 1 < format.size()) {
                char letter = format[i + 1];
                out += '$';
                if (isTypedLetter(letter)) out += std::to_string(next++);
                out += letter;
                ++i;
            } else {
                out += c;
            }
        } else if (c == '\\' && i + 1 < format.size() && format[i + 1] == '$') {
            // A backslash before the dollar keeps it as plain text, and the backslash is dropped.
            out += '$';
            ++i;
        } else if (c == '$') {
            out += '$';
            out += std::to_string(next++);
            out += '$';
        } else {
            out += c;
        }
    }
    return out;
}

std::string formatMessageV(const char* format, va_list args) {
    if (!format) return std::string();
    std::vector<Piece> pieces{{numberPlaceholders(format, true), false}};
    // Each turn handles one number and takes at most one argument, so the arguments are read in
    // numeric order wherever the placeholders stand. The first number not found ends the loop: in
    // "$1s $3s" the second placeholder stays as text.
    for (int n = 1;; ++n) {
        std::string token = "$" + std::to_string(n);
        size_t piece, pos;
        if (!findInFormat(pieces, token, piece, pos)) break;
        const std::string& text = pieces[piece].text;
        // The type letter has to follow the number; without it there is no telling which type to
        // read.
        if (pos + token.size() >= text.size()) break;
        char letter = text[pos + token.size()];
        std::string value;
        switch (letter) {
            case 'b':
                // bool and char arrive as int in a variable argument list, so they must be read as
                // int.
                value = va_arg(args, int) ? "true" : "false";
                break;
            case 'c':
                value = std::string(1, static_cast<char>(va_arg(args, int)));
                break;
            case 'd':
            case 'n':
                value = std::to_string(va_arg(args, int));
                break;
            case 'l':
                value = std::to_string(va_arg(args, long));
                break;
            case 'p': {
                char buf[32];
                std::snprintf(buf, sizeof buf, "%p", va_arg(args, void*));
                value = buf;
                break;
            }
            case 's': {
                const char* s = va_arg(args, const char*);
                value = s ? s : "(null)";
                break;
            }
            default:
                // An unknown letter leaves its placeholder in the text and takes no argument, and
                // the loop goes on with the next number.
                continue;
        }
        replaceInFormat(pieces, token + letter, value);
    }
    return joinPieces(pieces);
}

std::string formatMessage(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string s = formatMessageV(format, args);
    va_end(args);
    return s;
}

void replaceAll(std::string& text, std::string_view needle, std::string_view replacement) {
    // An empty needle matches at every position, and the loop would never end.
    if (needle.empty()) return;
    size_t pos = 0;
    while ((pos = text.find(needle, pos)) != std::string::npos) {
        text.replace(pos, needle.size(), replacement);
        // Skips the replacement, as turning "a" into "aa" would otherwise find its own output
        // forever.
        pos += replacement.size();
    }
}

std::string errnoText(int errnum) {
    char buf[256];
    // GNU strerror_r may return a static text instead of filling buf.
    const char* desc = strerror_r(errnum, buf, sizeof buf);
    std::string d = desc ? desc : "";
    // The library's text for an unknown number already holds that number; this gives "Unknown
    // (9999)" instead of naming it twice.
    if (d.empty() || d.rfind("Unknown error", 0) == 0) d = "Unknown";
    return d + " (" + std::to_string(errnum) + ")";
}

std::string errnoText() { return errnoText(errno); }

Message::Message(std::string_view format) : pieces_{{std::string(format), false}} {}

Message::Message(std::string_view format, const char* library, const char* module)
    : pieces_{{std::string(format), false}}, enabled_(isTraceEnabled(library, module, "l")) {}

void Message::fill(const std::string& value) {
    // Numbering happens once, before the first value goes in. Done later, joining the pieces would
    // turn inserted values back into searchable format text.
    if (!prepared_) {
        prepared_ = true;
        pieces_ = {{numberPlaceholders(joinPieces(pieces_), false), false}};
    }
    // For "$ of $", numbered as "$1$ of $2$", the first value 3 gives "3 of $2$". A value with no
    // placeholder left changes nothing in the text.
    replaceInFormat(pieces_, "$" + std::to_string(nextIndex_++) + "$", value);
    dirty_ = true;
}

const std::string& Message::text() {
    // Once the text of an enabled message is read, a bare dollar not yet numbered stays as it is.
    if (enabled_) prepared_ = true;
    if (dirty_) {
        text_ = joinPieces(pieces_);
        dirty_ = false;
    }
    return text_;
}

void Message::emitTrace() {
    if (enabled_) traceOutputText(text());
}

void Message::printToStderr() {
    const std::string& t = text();
    // Written by length and not as a format, so percent signs and zero bytes in the text go out
    // unchanged.
    std::fwrite(t.data(), 1, t.size(), stderr);
    std::fputc('\n', stderr);
}
