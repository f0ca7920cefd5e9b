#include "control/outlinestore.h"

#include <cstdlib>

#include "store/webdoc.h"
#include "support/text.h"

namespace {

void appendLevel(std::string& key, char table, int32_t level) {
    key += table;
    const auto bits = static_cast<uint32_t>(level) ^ 0x80000000u;  // negatives first
    for (int shift = 24; shift >= 0; shift -= 8) key += static_cast<char>((bits >> shift) & 0xFF);
}

void appendText(std::string& key, std::string_view text) {
    for (char c : text) {
        key += c;
        if (c == '\0') key += '\xFF';
    }
    key += '\0';
    key += '\1';
}

// Reads a text written by appendText at the front of key; false when damaged.
bool takeText(std::string_view& key, std::string& text) {
    text.clear();
    for (size_t i = 0; i < key.size(); ++i) {
        if (key[i] != '\0') {
            text += key[i];
            continue;
        }
        if (i + 1 >= key.size()) return false;
        if (key[i + 1] == '\1') {
            key.remove_prefix(i + 2);
            return true;
        }
        text += '\0';
        ++i;
    }
    return false;
}

constexpr size_t kLevelBytes = 5;

}  // namespace

StoredOutline::StoredOutline(CrawlStore& store) : store(store) {
    store.clearTable();
}

void StoredOutline::addEntry(int32_t level, std::string_view first, std::string_view second) {
    // A page entered twice is one key written twice, as a set holds it once.
    key.clear();
    appendLevel(key, 'e', level);
    appendText(key, first);
    appendText(key, second);
    store.putInTable(key, {});
    key.clear();
    appendLevel(key, 'b', level);
    appendText(key, second);
    appendText(key, first);
    store.putInTable(key, {});
    levels.insert(level);
}

void StoredOutline::finish() {
    std::string number, text, last;
    int32_t lastLevel = 0;
    int64_t place = -1;
    store.walkTable("e", [&](std::string_view entry, std::string_view) {
        if (entry.size() < kLevelBytes) return true;
        const std::string_view levelBytes = entry.substr(1, kLevelBytes - 1);
        int32_t level = 0;
        uint32_t bits = 0;
        for (char c : levelBytes) bits = bits << 8 | static_cast<unsigned char>(c);
        level = static_cast<int32_t>(bits ^ 0x80000000u);
        std::string_view rest = entry.substr(kLevelBytes);
        if (!takeText(rest, text)) return true;
        if (place >= 0 && level == lastLevel && text == last) return true;
        place = place >= 0 && level == lastLevel ? place + 1 : 0;
        lastLevel = level;
        last = text;
        key.clear();
        appendLevel(key, 'n', level);
        appendText(key, text);
        store.putInTable(key, std::to_string(place));
        return true;
    });
    store.refreshTable();
}

bool StoredOutline::nextEntry(int32_t level, std::string& first, std::string& second,
                              bool strictly) {
    key.clear();
    appendLevel(key, 'e', level);
    const size_t levelEnd = key.size();
    appendText(key, first);
    appendText(key, second);
    // The smallest key after key is key and a 0.
    if (strictly) key += '\0';
    if (!store.tableEntryFrom(key, found, value) ||
        found.compare(0, levelEnd, key, 0, levelEnd) != 0)
        return false;
    std::string_view rest = std::string_view(found).substr(levelEnd);
    return takeText(rest, first) && takeText(rest, second);
}

bool StoredOutline::firstParentOf(int32_t level, std::string_view own, std::string& first) {
    key.clear();
    appendLevel(key, 'b', level);
    appendText(key, own);
    const size_t ownEnd = key.size();
    if (!store.tableEntryFrom(key, found, value) || found.compare(0, ownEnd, key) != 0)
        return false;
    std::string_view rest = std::string_view(found).substr(ownEnd);
    return takeText(rest, first);
}

int64_t StoredOutline::parentNumber(int32_t level, std::string_view parent) {
    key.clear();
    appendLevel(key, 'n', level);
    appendText(key, parent);
    if (!store.tableEntryFrom(key, found, value) || found != key) return -1;
    return std::strtoll(value.c_str(), nullptr, 10);
}

bool StoredOutline::visit(WebDocument& document, const char* bodyText) {
    OutlineCollector::visit(document, bodyText);
    if (titlesKept && document.state == WebDocument::Scanned && !document.title.empty() &&
        equalsIgnoreCase(document.contentType.get(), "text/html"))
        addTitle(document.url.getPath(), document.title);
    return true;
}

void StoredOutline::addTitle(std::string_view path, std::string_view title) {
    key.assign(1, 't');
    appendText(key, path);
    const uint64_t order = titles++;
    for (int shift = 56; shift >= 0; shift -= 8) key += static_cast<char>((order >> shift) & 0xFF);
    store.putInTable(key, title);
}

const std::string* StoredOutline::title(const std::string& path) {
    key.assign(1, 't');
    appendText(key, path);
    if (!store.tableEntryFrom(key, found, value) || found.compare(0, key.size(), key) != 0 ||
        found.size() != key.size() + 8)
        return nullptr;
    return &value;
}
