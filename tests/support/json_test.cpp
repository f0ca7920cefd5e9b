/*
 * Checks the quoting of strings and a writer that builds a JSON document from chained calls. Each
 * writer test runs one build function on a compact and on a pretty writer, so the two outputs
 * differ in spacing alone. The caller opens and closes levels in matching order, and the commas,
 * line breaks and indentation come from the writer.
 */
#include "support/json.h"

#include <gtest/gtest.h>

namespace {

TEST(JsonQuote, AnyBytesGiveValidJson) {
    // A byte that is not part of valid UTF-8 is escaped by itself with its own value, so the three
    // bytes of an encoded surrogate give three escapes. 0x7F is escaped too, though JSON would
    // allow it.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"plain", "\"plain\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"\n\r\t\x01\x7f", "\"\\n\\r\\t\\u0001\\u007f\""},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},             // valid UTF-8 stays
        {"caf\xe9", "\"caf\\u00e9\""},                  // Latin-1 byte
        {"\xc3", "\"\\u00c3\""},                        // cut sequence
        {"\xed\xa0\x80", "\"\\u00ed\\u00a0\\u0080\""},  // surrogate
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(jsonQuote(in), out) << in;
}

TEST(JsonWriter, CompactAndPretty) {
    // member() writes a name and a value together; key() writes a name alone, and the next value
    // or level opened belongs to it.
    auto build = [](JsonWriter& w) {
        w.beginObject()
            .member("a", 1)
            .member("b", "x")
            .key("list")
            .beginArray()
            .value(true)
            .null()
            .beginObject()
            .endObject()
            .endArray()
            .key("empty")
            .beginArray()
            .endArray()
            .endObject();
    };
    JsonWriter compact;
    build(compact);
    EXPECT_EQ(compact.text(), R"({"a":1,"b":"x","list":[true,null,{}],"empty":[]})");
    // Levels without content stay closed up as {} and [] even in pretty output, and no line break
    // follows the last brace.
    JsonWriter pretty(true);
    build(pretty);
    EXPECT_EQ(pretty.text(),
              "{\n  \"a\": 1,\n  \"b\": \"x\",\n  \"list\": [\n    true,\n    null,\n    {}\n  ],"
              "\n  \"empty\": []\n}");
}

TEST(JsonWriter, OneLineLevelsInPrettyOutput) {
    using Layout = JsonWriter::Layout;
    // A one-line level passes its layout down: "list" asks for nothing and still stays on the line
    // of "row". "rows" is an ordinary array, so its one-line elements each get a line of their
    // own.
    auto build = [](JsonWriter& w) {
        w.beginObject()
            .key("row")
            .beginObject(Layout::OneLine)
            .member("a", 1)
            .key("list")
            .beginArray()  // inside a one-line level: one line too
            .value(2)
            .beginObject()
            .endObject()
            .endArray()
            .endObject()
            .key("rows")
            .beginArray()
            .beginArray(Layout::OneLine)
            .endArray()
            .beginObject(Layout::OneLine)
            .member("b", "x")
            .endObject()
            .endArray()
            .endObject();
    };
    JsonWriter pretty(true);
    build(pretty);
    EXPECT_EQ(pretty.text(),
              "{\n  \"row\": {\"a\": 1, \"list\": [2, {}]},\n  \"rows\": [\n    [],\n"
              "    {\"b\": \"x\"}\n  ]\n}");
    // Compact output has no line breaks to suppress, so the layout changes nothing here, not even
    // the spaces.
    JsonWriter compact;
    build(compact);
    EXPECT_EQ(compact.text(), R"({"row":{"a":1,"list":[2,{}]},"rows":[[],{"b":"x"}]})");
}

}  // namespace
