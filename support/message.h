// The $-placeholder messages every text of the system is built from.
#pragma once

#include <cstdarg>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/trace.h"

// Typed form: "$s,$n" with the letters b c d l n p s choosing how each
// argument prints. The result is a fresh string (the caller owns it).
std::string formatMessage(const char* format, ...);
std::string formatMessageV(const char* format, va_list args);

// The numbering step shared by both forms. In typed mode "$s" becomes "$1s";
// in untyped mode "$" becomes "$1$".
std::string numberPlaceholders(std::string_view format, bool typed);

// Replaces every occurrence, resuming after each inserted replacement.
void replaceAll(std::string& text, std::string_view needle, std::string_view replacement);

// The description of the current errno, a blank and the number in parentheses.
std::string errnoText();
std::string errnoText(int errnum);

// Untyped form: each bare $ takes the next value appended with <<.
class Message {
  public:
    explicit Message(std::string_view format);
    // A trace message: enabled only when tracing is on for that library and
    // module at level "l".
    Message(std::string_view format, const char* library, const char* module);

    template <typename T>
    Message& operator<<(const T& value) {
        if (!enabled_) return *this;
        std::ostringstream out;
        out << value;
        fill(out.str());
        return *this;
    }
    Message& operator<<(const char* value) {
        if (!enabled_) return *this;
        fill(value ? value : "(null)");
        return *this;
    }

    const std::string& text();
    bool isEnabled() const { return enabled_; }
    void emitTrace();
    void printToStderr();

    struct Piece {
        std::string text;
        bool inserted;  // came from a value: never searched for placeholders
    };

  private:
    void fill(const std::string& value);

    std::vector<Piece> pieces_;
    std::string text_;
    bool dirty_ = true;
    bool enabled_ = true;
    bool prepared_ = false;
    int nextIndex_ = 1;
};

// A trace message of library and module at level "l", filled with values in
// order. When tracing is off for them it costs only the level test.
template <typename... Args>
void emitTraceMessage(const char* library, const char* module, std::string_view format,
                      const Args&... values) {
    if (!isTraceEnabled(library, module, "l")) return;
    Message message(format, library, module);
    ((message << values), ...);
    message.emitTrace();
}
