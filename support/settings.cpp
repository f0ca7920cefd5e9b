// Our own reader and writer of the profile-file format.
#include "support/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "support/fileio.h"
#include "support/workdirs.h"
#include "support/text.h"

namespace {

// Line endings are left out here: Line::body() strips them before a line is parsed, so trimming
// has only blanks and tabs to remove.
constexpr std::string_view kBlanks = " \t";

// The result is a view into the caller's text and lives no longer than it. Text of blanks only
// gives an empty view; " a b " has first 1 and last 3, so three characters are kept.
std::string_view trim(std::string_view text) {
    std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    std::size_t last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

// One line of the file, kept byte for byte (its ending included) so that a
// write reproduces every line it does not change.
struct Line {
    std::string text;                // with its line ending
    // The view points into text, so it must not be used after text is changed.
    std::string_view body() const {  // without the line ending
        std::string_view v(text);
        while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.remove_suffix(1);
        return v;
    }
};

// Other covers empty lines, ";" comments and lines without "=". Look-ups skip them and a write
// puts them back as they were.
enum class Kind { Other, Section, Key };

struct Parsed {
    Kind kind = Kind::Other;
    std::string_view name;   // section or key name
    std::string_view value;  // key's value
};

// Both views in the result point into body. Only ";" starts a comment, so "#a=1" is a key named
// "#a".
Parsed parseLine(std::string_view body) {
    Parsed p;
    std::string_view t = trim(body);
    if (t.empty() || t.front() == ';') return p;
    if (t.front() == '[') {
        // In "[ Mail ] x" the bracket is at 7, so six characters from 1 on are trimmed to "Mail"
        // and the rest is ignored. Without a "]" the whole remainder is the name.
        std::size_t close = t.find(']');
        p.kind = Kind::Section;
        p.name = trim(close == std::string_view::npos ? t.substr(1) : t.substr(1, close - 1));
        return p;
    }
    // The first "=" divides the line, so "url=a=b" is the key "url" with the value "a=b".
    std::size_t eq = t.find('=');
    if (eq == std::string_view::npos) return p;
    p.kind = Kind::Key;
    p.name = trim(t.substr(0, eq));
    std::string_view value = trim(t.substr(eq + 1));
    // A value in matching quotes is read without them, as the platform did.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        // Blanks were trimmed outside the quotes only, so those inside them survive. The size test
        // keeps a lone quote character from counting as its own partner.
        value = value.substr(1, value.size() - 2);
    }
    p.value = value;
    return p;
}

// A missing file counts as success with exists false and no lines, which lets a write create it.
// False means that a file could not be opened for another reason or that reading broke off.
bool readLines(const std::string& path, std::vector<Line>& lines, bool& exists) {
    lines.clear();
    std::ifstream in(path, std::ios::binary);
    exists = in.is_open();
    // This relies on errno as the failed open left it, so nothing that may change errno can go in
    // between.
    if (!exists) return errno == ENOENT || errno == ENOTDIR;
    std::string text;
    while (std::getline(in, text)) {
        // getline drops the "\n" and reaches the end of file only on a last line that had none, so
        // the newline is put back exactly where it stood.
        if (!in.eof()) text += '\n';
        lines.push_back(Line{std::move(text)});
        text.clear();
    }
    // The loop normally ends with the fail bit set, so only the bad bit tells of a real read
    // error.
    return !in.bad();
}

// Finds the first section of that name; returns the header's index or npos.
std::size_t findSection(const std::vector<Line>& lines, std::string_view section) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        Parsed p = parseLine(lines[i].body());
        if (p.kind == Kind::Section && equalsIgnoreCase(p.name, section)) return i;
    }
    return std::string::npos;
}

bool containsLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

// out receives a copy, so it stays valid after the lines that value points into are gone.
int cutInto(std::string_view value, std::string& out) {
    if (value.size() > PROFILE_VALUE_MAX) value = value.substr(0, PROFILE_VALUE_MAX);
    out.assign(value);
    return static_cast<int>(out.size());
}

}  // namespace

std::string defaultProfilePath() {
    return configPath("smart.ini");
}

int readProfileString(std::string_view section, std::string_view key, std::string_view defaultValue,
                      std::string& out) {
    return readProfileString(defaultProfilePath(), section, key, defaultValue, out);
}

int readProfileString(std::string_view fileName, std::string_view section, std::string_view key,
                      std::string_view defaultValue, std::string& out) {
    std::vector<Line> lines;
    bool exists = false;
    // The result is not checked: a file that cannot be opened gives no lines, and the search then
    // falls through to the default.
    readLines(std::string(fileName), lines, exists);
    section = trim(section);
    key = trim(key);
    std::size_t start = findSection(lines, section);
    if (start != std::string::npos) {
        // The search ends at the next header, and the first matching key wins. A second section of
        // the same name is not looked at. A key with nothing after "=" counts as found and gives
        // length 0, not the default.
        for (std::size_t i = start + 1; i < lines.size(); ++i) {
            Parsed p = parseLine(lines[i].body());
            if (p.kind == Kind::Section) break;
            if (p.kind == Kind::Key && equalsIgnoreCase(p.name, key)) return cutInto(p.value, out);
        }
    }
    return cutInto(defaultValue, out);
}

bool writeProfileString(std::string_view section, std::string_view key, std::string_view value) {
    return writeProfileString(defaultProfilePath(), section, key, value);
}

bool writeProfileString(std::string_view fileName, std::string_view section, std::string_view key,
                        std::string_view value) {
    // Trimming comes before the checks, so names of blanks only are refused as empty and a leading
    // blank cannot hide a "[" or ";".
    section = trim(section);
    key = trim(key);
    // A line break, a "]" in a section or a "=" in a key would change the
    // file's structure (and could plant other settings): refuse them.
    if (section.empty() || key.empty() || containsLineBreak(section) || containsLineBreak(key) ||
        containsLineBreak(value) || section.find(']') != std::string_view::npos ||
        key.find('=') != std::string_view::npos || key.front() == '[' || key.front() == ';') {
        return false;
    }
    std::string path(fileName);
    std::vector<Line> lines;
    bool exists = false;
    // Going on after a failed read would replace the existing file with little more than the new
    // key.
    if (!readLines(path, lines, exists)) return false;

    // New lines follow the file's own line ending.
    std::string eol = "\n";
    // Only the first line decides: if it ends in "\r\n", added lines do too, even when later lines
    // differ.
    if (!lines.empty() && lines.front().text.size() >= 2 &&
        lines.front().text.compare(lines.front().text.size() - 2, 2, "\r\n") == 0) {
        eol = "\r\n";
    }
    // Without this, a line added after an unterminated "a=1" would run into it, as in "a=1b=2".
    auto ensureEnding = [&](Line& line) {
        if (line.text.empty() || line.text.back() != '\n') line.text += eol;
    };
    std::string keyLine = std::string(key) + "=" + std::string(value) + eol;

    std::size_t start = findSection(lines, section);
    if (start == std::string::npos) {
        if (!lines.empty()) ensureEnding(lines.back());
        lines.push_back(Line{"[" + std::string(section) + "]" + eol});
        lines.push_back(Line{keyLine});
    } else {
        // Starting at the header makes this work for an empty section too. With "[A]", "a=1", an
        // empty line and "[B]" at 0 to 3, it ends as 1, so the new key goes in at 2, ahead of the
        // empty line.
        std::size_t lastContent = start;  // after this line a new key goes
        bool replaced = false;
        for (std::size_t i = start + 1; i < lines.size(); ++i) {
            Parsed p = parseLine(lines[i].body());
            if (p.kind == Kind::Section) break;
            if (p.kind == Kind::Key && equalsIgnoreCase(p.name, key)) {
                // Keep the line's own ending (none when it is the last line).
                std::string_view body = lines[i].body();
                // The ending is copied out before the assignment below, which invalidates body.
                std::string ending = lines[i].text.substr(body.size());
                lines[i].text = std::string(key) + "=" + std::string(value) + ending;
                replaced = true;
                break;
            }
            if (!trim(lines[i].body()).empty()) lastContent = i;
        }
        if (!replaced) {
            // This has to come before the insert, which shifts the lines and may move them in
            // memory.
            ensureEnding(lines[lastContent]);
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(lastContent) + 1,
                         Line{keyLine});
        }
    }
    std::string text;
    for (const Line& line : lines) text += line.text;
    return replaceFileContents(path, text);
}

std::string ProfileSettings::getValue(std::string_view section, std::string_view key) {
    return getValue(section, key, std::string_view());
}

// The default stands in for an absent key only; a key that is present but empty gives the empty
// text.
std::string ProfileSettings::getValue(std::string_view section, std::string_view key,
                                      std::string_view defaultValue) {
    std::string out;
    // The flag decides, not the name: an object built with an empty file name does not fall back
    // to the default file.
    if (hasFileName_) {
        readProfileString(fileName_, section, key, defaultValue, out);
    } else {
        readProfileString(section, key, defaultValue, out);
    }
    return out;
}

bool ProfileSettings::setValue(std::string_view section, std::string_view key,
                               std::string_view value) {
    return hasFileName_ ? writeProfileString(fileName_, section, key, value)
                        : writeProfileString(section, key, value);
}
