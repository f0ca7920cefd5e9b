// The persistent stream: the text encoding of single values in saved files
// (host-name cache, document collections). Each value is followed by one blank;
// strings are braced with backslash escapes so they survive any content.
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <string_view>

// The magic word at the start of every persistent-stream file.
inline constexpr const char* PSTREAM_MAGIC = "KXPStream";
inline constexpr int PSTREAM_VERSION = 1;

// Writes values to a stream it does not own.
class PStreamWriter {
  public:
    explicit PStreamWriter(std::ostream& stream) : out_(stream) {}

    // "KXPStream 1 ": written once by the code that creates the file, before
    // the first record. Also switches the stream to the word form of bools.
    void writeHeader(int version = PSTREAM_VERSION);

    PStreamWriter& operator<<(bool value);
    PStreamWriter& operator<<(int value);
    PStreamWriter& operator<<(unsigned int value);
    PStreamWriter& operator<<(long value);
    PStreamWriter& operator<<(unsigned long value);
    PStreamWriter& operator<<(const std::string& value);
    PStreamWriter& operator<<(const char* value);  // null writes the empty string

    // A newline, then the stream is flushed.
    void endRecord();

    std::ostream& stream() { return out_; }

  private:
    // A number in the stream's own text form, and the blank that ends it.
    template <typename T>
    PStreamWriter& writeNumber(T value) {
        out_ << value << ' ';
        return *this;
    }
    void writeString(std::string_view value);
    std::ostream& out_;
};

// Reads values from a stream it does not own. Once ok() is false every read
// does nothing and leaves its target unchanged.
class PStreamReader {
  public:
    // With readHeader, the first word must be "KXPStream" followed by the
    // version; otherwise ok() is false. Without, version() stays 1.
    explicit PStreamReader(std::istream& stream, bool readHeader = true);

    bool ok() const { return ok_; }
    int version() const { return version_; }
    // True while ok() and the underlying stream has not failed.
    bool good() const { return ok_ && !in_.fail(); }

    PStreamReader& operator>>(bool& value);
    PStreamReader& operator>>(int& value);
    PStreamReader& operator>>(unsigned int& value);
    PStreamReader& operator>>(long& value);
    PStreamReader& operator>>(unsigned long& value);
    // Skips to the next "{", then reads up to "}" undoing backslash escapes.
    // A stream that ends early gives what was read so far.
    PStreamReader& operator>>(std::string& value);

    std::istream& stream() { return in_; }

  private:
    // A number in the stream's own text form, while the reader is ok.
    template <typename T>
    PStreamReader& readNumber(T& value) {
        if (ok_) in_ >> value;
        return *this;
    }

    std::istream& in_;
    bool ok_ = true;
    int version_ = PSTREAM_VERSION;
};
