// JSON output: one writer for the crawl report and the property page. Texts
// may hold any bytes (URLs and titles come from crawled sites): a byte that
// is not part of valid UTF-8 is written as \u0080-\u00ff, read as Latin-1, so
// the document is always valid.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// text as a JSON string literal, quotes included.
std::string jsonQuote(std::string_view text);

// Builds one JSON document. Members and elements go in the order written;
// the writer puts the commas, and, when pretty, a line feed and two blanks
// per level before each member or element. Keys are written only inside an
// object, values anywhere.
class JsonWriter {
  public:
    explicit JsonWriter(bool pretty = false) : pretty_(pretty) {}

    // Pretty output can keep a short object or array, with all inside it, on
    // one line: {"a": 1, "b": [2, 3]}. Compact output is one line anyway.
    enum class Layout { Lines, OneLine };

    JsonWriter& beginObject(Layout layout = Layout::Lines);
    JsonWriter& endObject();
    JsonWriter& beginArray(Layout layout = Layout::Lines);
    JsonWriter& endArray();
    // The key of the next member (inside an object).
    JsonWriter& key(std::string_view name);

    JsonWriter& value(std::string_view text);
    JsonWriter& value(const char* text) { return value(std::string_view(text)); }
    JsonWriter& value(const std::string& text) { return value(std::string_view(text)); }
    JsonWriter& value(long long number);
    JsonWriter& value(int number) { return value(static_cast<long long>(number)); }
    JsonWriter& value(long number) { return value(static_cast<long long>(number)); }
    JsonWriter& value(unsigned number) { return value(static_cast<long long>(number)); }
    JsonWriter& value(unsigned long number) { return value(static_cast<long long>(number)); }
    JsonWriter& value(bool flag);
    JsonWriter& null();
    // A value already written as JSON (another writer's text).
    JsonWriter& raw(std::string_view json);

    // key(name).value(v) in one call.
    template <typename T>
    JsonWriter& member(std::string_view name, const T& v) {
        key(name);
        return value(v);
    }

    // The document so far (complete once every object and array is closed).
    const std::string& text() const { return out_; }
    // The text written since the last take, leaving the writer's buffer
    // empty: a long document goes out in parts and is never held whole.
    std::string takeText() {
        std::string part;
        part.swap(out_);
        return part;
    }

  private:
    void beforeValue();
    void newline();
    void open(char bracket, Layout layout);
    void close(char bracket);

    struct Level {
        bool empty = true;
        bool oneLine = false;
    };
    bool pretty_;
    bool afterKey_ = false;
    std::vector<Level> levels_;
    std::string out_;
};
