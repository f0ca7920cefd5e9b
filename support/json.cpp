/*
 * Builds JSON text by appending to one string, so nothing already written is revisited. Keys,
 * values and opening brackets pass through beforeValue, which decides on comma and line break from
 * the innermost entry of the level stack and from whether a key was just written. Each begin call
 * pushes a level and each end call pops one, so the caller must pair them and follow each key with
 * one value.
 */
#include "support/json.h"

#include "support/text.h"

std::string jsonQuote(std::string_view text) {
    std::string out = "\"";
    out.reserve(text.size() + 2);
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            switch (c) {
                case '"':
                    out += "\\\"";
                    break;
                case '\\':
                    out += "\\\\";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                default:
                    if (c < 0x20 || c == 0x7f) {
                        out += "\\u00";
                        appendHexByte(out, c, kHexLower);
                    } else {
                        out += static_cast<char>(c);
                    }
            }
            ++i;
            continue;
        }
        if (size_t n = utf8Length(text, i)) {
            out.append(text.substr(i, n));
            i += n;
            continue;
        }
        out += "\\u00";
        appendHexByte(out, c, kHexLower);
        ++i;
    }
    return out + "\"";
}

void JsonWriter::newline() {
    out_ += '\n';
    // Indents by the levels open now: two open levels give four blanks.
    out_.append(2 * levels_.size(), ' ');
}

void JsonWriter::beforeValue() {
    // The key has already placed the comma and the line break, so its value follows directly.
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (levels_.empty()) return;
    Level& level = levels_.back();
    // For a compact object with members a and b, key a finds the level empty and writes no comma,
    // its value takes the branch for a pending key, and key b then writes the comma.
    if (!level.empty) out_ += level.oneLine && pretty_ ? ", " : ",";
    level.empty = false;
    if (pretty_ && !level.oneLine) newline();
}

JsonWriter& JsonWriter::key(std::string_view name) {
    beforeValue();
    out_ += jsonQuote(name);
    out_ += pretty_ ? ": " : ":";
    afterKey_ = true;
    return *this;
}

void JsonWriter::open(char bracket, Layout layout) {
    beforeValue();
    out_ += bracket;
    // Inside a one-line level everything stays on that line.
    const bool oneLine = layout == Layout::OneLine || (!levels_.empty() && levels_.back().oneLine);
    // Pushed after beforeValue, so that the comma before the bracket is decided by the enclosing
    // level.
    levels_.push_back({true, oneLine});
}

JsonWriter& JsonWriter::beginObject(Layout layout) {
    open('{', layout);
    return *this;
}

JsonWriter& JsonWriter::beginArray(Layout layout) {
    open('[', layout);
    return *this;
}

void JsonWriter::close(char bracket) {
    // Read before the pop, while the closing level is still on top. The line break comes after it,
    // which lines the bracket up with the parent's indent; an empty level stays as {} or [].
    const bool breakLine = !levels_.empty() && !levels_.back().empty && !levels_.back().oneLine;
    if (!levels_.empty()) levels_.pop_back();
    if (pretty_ && breakLine) newline();
    out_ += bracket;
}

JsonWriter& JsonWriter::endObject() {
    close('}');
    return *this;
}

JsonWriter& JsonWriter::endArray() {
    close(']');
    return *this;
}

JsonWriter& JsonWriter::value(std::string_view text) {
    beforeValue();
    out_ += jsonQuote(text);
    return *this;
}

JsonWriter& JsonWriter::value(long long number) {
    beforeValue();
    out_ += std::to_string(number);
    return *this;
}

JsonWriter& JsonWriter::value(bool flag) {
    beforeValue();
    out_ += flag ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::null() {
    beforeValue();
    out_ += "null";
    return *this;
}

JsonWriter& JsonWriter::raw(std::string_view json) {
    beforeValue();
    // Goes in unquoted and unchecked, so json must be one complete value.
    out_ += json;
    return *this;
}
