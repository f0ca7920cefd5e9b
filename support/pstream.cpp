// Persistent stream encoding of bools, numbers and braced strings.
#include "support/pstream.h"

#include <ios>

// Writes values as text and parses the same text back. Numbers and bools pass through the stream's
// own formatting and end in one blank, while strings go between braces, where the reader takes
// characters straight from the stream buffer so that whitespace inside them survives. Values carry
// no type tags, so a reader must ask for them in the order and with the types in which they were
// written.
void PStreamWriter::writeHeader(int version) {
    out_ << std::boolalpha << PSTREAM_MAGIC << ' ' << version << ' ';
}

PStreamWriter& PStreamWriter::operator<<(bool value) {
    // Words regardless of the stream's flags, so the reader can always parse them.
    out_ << (value ? "true" : "false") << ' ';
    return *this;
}

PStreamWriter& PStreamWriter::operator<<(int value) {
    return writeNumber(value);
}

PStreamWriter& PStreamWriter::operator<<(unsigned int value) {
    return writeNumber(value);
}

PStreamWriter& PStreamWriter::operator<<(long value) {
    return writeNumber(value);
}

PStreamWriter& PStreamWriter::operator<<(unsigned long value) {
    return writeNumber(value);
}

PStreamWriter& PStreamWriter::operator<<(const std::string& value) {
    writeString(value);
    return *this;
}

PStreamWriter& PStreamWriter::operator<<(const char* value) {
    // A null pointer becomes an empty view, since building a string_view from null is undefined;
    // the output is then {} and a blank.
    writeString(value ? std::string_view(value) : std::string_view());
    return *this;
}

void PStreamWriter::writeString(std::string_view value) {
    std::string encoded;
    encoded.reserve(value.size() + 3);
    encoded += '{';
    // The text a}b comes out as {a\}b}, so an unescaped closing brace can only be the end of the
    // string.
    for (char c : value) {
        if (c == '\\' || c == '{' || c == '}') encoded += '\\';
        encoded += c;
    }
    encoded += "} ";
    out_.write(encoded.data(), static_cast<std::streamsize>(encoded.size()));
}

void PStreamWriter::endRecord() {
    out_ << '\n';
    out_.flush();
}

PStreamReader::PStreamReader(std::istream& stream, bool readHeader) : in_(stream) {
    in_ >> std::boolalpha;
    if (in_.fail()) {
        ok_ = false;
        return;
    }
    if (!readHeader) return;
    std::string word;
    in_ >> word;
    if (word != PSTREAM_MAGIC) {
        ok_ = false;
        return;
    }
    in_ >> version_;
}

PStreamReader& PStreamReader::operator>>(bool& value) {
    return readNumber(value);
}

PStreamReader& PStreamReader::operator>>(int& value) {
    return readNumber(value);
}

PStreamReader& PStreamReader::operator>>(unsigned int& value) {
    return readNumber(value);
}

PStreamReader& PStreamReader::operator>>(long& value) {
    return readNumber(value);
}

PStreamReader& PStreamReader::operator>>(unsigned long& value) {
    return readNumber(value);
}

PStreamReader& PStreamReader::operator>>(std::string& value) {
    if (!ok_) return *this;
    // Cleared before the stream is tested, so a failed stream yields an empty string, whereas a
    // reader with ok() false leaves the target alone.
    value.clear();
    std::streambuf* buf = in_.rdbuf();
    if (!buf || in_.fail()) return *this;
    using traits = std::istream::traits_type;
    // Skip to the opening brace.
    for (;;) {
        traits::int_type c = buf->sbumpc();
        if (traits::eq_int_type(c, traits::eof())) {
            in_.setstate(std::ios::eofbit);
            return *this;
        }
        if (traits::to_char_type(c) == '{') break;
    }
    for (;;) {
        traits::int_type c = buf->sbumpc();
        if (traits::eq_int_type(c, traits::eof())) {
            // Only eofbit is set, so good() stays true after a string cut short by the end of the
            // stream.
            in_.setstate(std::ios::eofbit);
            return *this;
        }
        char ch = traits::to_char_type(c);
        if (ch == '}') return *this;
        if (ch == '\\') {
            c = buf->sbumpc();
            if (traits::eq_int_type(c, traits::eof())) {
                in_.setstate(std::ios::eofbit);
                return *this;
            }
            ch = traits::to_char_type(c);
        }
        value += ch;
    }
}
