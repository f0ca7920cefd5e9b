/*
 * Checks reading and writing of ini-style settings files through the free functions
 * readProfileString and writeProfileString and through the ProfileSettings class. Each test works
 * in its own temporary configuration directory, where calls that name no file use smart.ini. Reads
 * are checked for defaults, letter case, quotes and length. Writes are checked by comparing the
 * whole file byte for byte, so that untouched lines, line ends and comments are covered too, and
 * failed writes must leave the old content in place.
 */
#include "support/settings.h"

#include <gtest/gtest.h>

#include "tests/common/permissions.h"
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/workdirs.h"

namespace fs = std::filesystem;

namespace {

class SettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "arbormap-settings-XXXXXX").string();
        // mkdtemp replaces the X characters inside the string's own buffer, so pattern holds the
        // real name afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        // Must be read before the directory is changed, or TearDown would restore the temporary
        // one.
        oldConfig_ = configPath();
        setConfigDirectory(dir_.string());
    }
    void TearDown() override {
        setConfigDirectory(oldConfig_);
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    static void writeFile(const std::string& file, const std::string& text) {
        // Binary mode keeps \r\n and \n as they are, which the exact comparisons rely on.
        std::ofstream out(file, std::ios::binary);
        out << text;
    }
    static std::string readFile(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path dir_;
    std::string oldConfig_;
};

// Mixes the forms a read must cope with: CRLF line ends, a comment, blanks around one equals sign,
// a quoted value and an empty one. Tests that write also use it to see which bytes survive.
const char* const kSample =
    "; settings of the web scanner\r\n"
    "[Web Scanner]\r\n"
    "Proxy URL = http://proxy.example:8080/\r\n"
    "No proxy pattern=.*\\.local\r\n"
    "Unknown=kept\r\n"
    "\r\n"
    "[Web Site]\r\n"
    "DirectoryIndex=index.html default.htm\r\n"
    "Quoted=\"  padded  \"\r\n"
    "Empty=\r\n";

}  // namespace

TEST_F(SettingsTest, AbsentFileGivesDefaults) {
    std::string out = "junk";
    // The result is the length of the value delivered, 0 here and 10 for "index.html" below. The
    // old content of out is replaced even when the default is empty.
    EXPECT_EQ(readProfileString("Web Scanner", "Proxy URL", "", out), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(readProfileString("Web Site", "DirectoryIndex", "index.html", out), 10);
    EXPECT_EQ(out, "index.html");
    ProfileSettings settings;
    EXPECT_EQ(settings.getValue("Web Scanner", "Proxy URL"), "");
    EXPECT_EQ(settings.getValue("Web Scanner", "Proxy URL", "none"), "none");
    EXPECT_FALSE(fs::exists(path("smart.ini")));  // reading creates nothing
}

TEST_F(SettingsTest, ReadsValuesIgnoringLetterCase) {
    writeFile(path("smart.ini"), kSample);
    struct Case {
        const char* section;
        const char* key;
        const char* expected;
    } cases[] = {
        {"Web Scanner", "Proxy URL", "http://proxy.example:8080/"},
        {"web scanner", "PROXY url", "http://proxy.example:8080/"},
        {"WEB SCANNER", "no proxy pattern", ".*\\.local"},
        {"Web Site", "directoryindex", "index.html default.htm"},
        {"Web Site", "Quoted", "  padded  "},
        {"Web Site", "Empty", ""},
        {"Web Site", "Proxy URL", "dflt"},   // key of another section
        {"Web Scanner", "Missing", "dflt"},  // absent key
        {"No Such Section", "Proxy URL", "dflt"},
        {"Web Scanner", "; settings of the web scanner", "dflt"},
    };
    // Quotes are removed but the blanks within them stay. A key that is present with an empty
    // value gives "", not the default, and a comment line cannot be read as a key.
    ProfileSettings settings;
    for (const Case& c : cases) {
        std::string out;
        readProfileString(c.section, c.key, "dflt", out);
        EXPECT_EQ(out, c.expected) << c.section << "/" << c.key;
        EXPECT_EQ(settings.getValue(c.section, c.key, "dflt"), c.expected);
    }
    EXPECT_EQ(settings.getValue("Web Scanner", "Missing"), "");
}

TEST_F(SettingsTest, LongValuesAreCutAt2047) {
    std::string value(3000, 'v');
    // Index 2046 is the last of the 2047 characters kept, so finding the L at the end shows that
    // the cut falls exactly there.
    value[2046] = 'L';
    writeFile(path("smart.ini"), "[S]\nlong=" + value + "\n");
    std::string out;
    EXPECT_EQ(readProfileString("S", "long", "", out), 2047);
    EXPECT_EQ(out.size(), 2047u);
    EXPECT_EQ(out.back(), 'L');
    EXPECT_EQ(ProfileSettings().getValue("S", "long").size(), 2047u);
    // A long default is cut the same way.
    EXPECT_EQ(readProfileString("S", "absent", value, out), 2047);
}

TEST_F(SettingsTest, NamedFileIsUsedAsGiven) {
    std::string other = path("other.ini");
    writeFile(other, "[A]\nk=from other\n");
    writeFile(path("smart.ini"), "[A]\nk=from smart\n");
    std::string out;
    readProfileString(other, "A", "k", "", out);
    EXPECT_EQ(out, "from other");
    ProfileSettings named(other);
    EXPECT_EQ(named.getValue("a", "K"), "from other");
    EXPECT_TRUE(named.setValue("A", "k2", "v2"));
    // The new key follows the last line of its section and takes the file's plain \n ending.
    EXPECT_EQ(readFile(other), "[A]\nk=from other\nk2=v2\n");
    EXPECT_EQ(readFile(path("smart.ini")), "[A]\nk=from smart\n");
}

TEST_F(SettingsTest, WritesKeepEveryOtherLine) {
    std::string file = path("smart.ini");
    struct Case {
        const char* section;
        const char* key;
        const char* value;
        std::string expected;
    } cases[] = {
        // replaced in place, the name as the caller wrote it
        {"web scanner", "proxy url", "http://other/",
         "; settings of the web scanner\r\n[Web Scanner]\r\nproxy url=http://other/\r\n"
         "No proxy pattern=.*\\.local\r\nUnknown=kept\r\n\r\n[Web Site]\r\n"
         "DirectoryIndex=index.html default.htm\r\nQuoted=\"  padded  \"\r\nEmpty=\r\n"},
        // new key at the end of its section, before the blank separator line
        {"Web Scanner", "New", "1",
         "; settings of the web scanner\r\n[Web Scanner]\r\nProxy URL = "
         "http://proxy.example:8080/\r\n"
         "No proxy pattern=.*\\.local\r\nUnknown=kept\r\nNew=1\r\n\r\n[Web Site]\r\n"
         "DirectoryIndex=index.html default.htm\r\nQuoted=\"  padded  \"\r\nEmpty=\r\n"},
        // new section at the end of the file
        {"Extra", "k", "v", std::string(kSample) + "[Extra]\r\nk=v\r\n"},
    };
    // The sample is written afresh for each case, so no case sees the changes of another. New
    // lines take over its CRLF ends. In the first case the section line keeps its own letter case,
    // while the key line is rewritten without blanks around the equals sign.
    for (const Case& c : cases) {
        writeFile(file, kSample);
        EXPECT_TRUE(writeProfileString(c.section, c.key, c.value));
        EXPECT_EQ(readFile(file), c.expected) << c.section << "/" << c.key;
        std::string out;
        readProfileString(c.section, c.key, "", out);
        EXPECT_EQ(out, c.value);
    }
}

TEST_F(SettingsTest, WriteCreatesFileAndDirectory) {
    std::string file = path("deeper/dir/settings.ini");
    EXPECT_TRUE(writeProfileString(file, "Web Site", "DirectoryIndex", "index.html"));
    // An empty value is stored as "Proxy URL=" and does not remove the key. The new section goes
    // to the end with no blank line before it.
    EXPECT_TRUE(writeProfileString(file, "Web Scanner", "Proxy URL", ""));
    EXPECT_EQ(readFile(file), "[Web Site]\nDirectoryIndex=index.html\n[Web Scanner]\nProxy URL=\n");

    ProfileSettings settings;
    EXPECT_TRUE(settings.setValue("S", "k", "v"));
    EXPECT_EQ(readFile(path("smart.ini")), "[S]\nk=v\n");
    EXPECT_EQ(settings.getValue("s", "K"), "v");
    // No temporary file is left behind.
    int entries = 0;
    // The iterator does not descend, so deeper/ counts as one entry.
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) ++entries;
    EXPECT_EQ(entries, 2);  // smart.ini and deeper/
}

TEST_F(SettingsTest, WriteAfterLastLineWithoutNewline) {
    std::string file = path("smart.ini");
    // The last line has no line end, so one must be added before the new key, or the result would
    // be "x=1y=2". Replacing that line, as in the second case, adds none.
    writeFile(file, "[A]\nx=1");
    EXPECT_TRUE(writeProfileString("A", "y", "2"));
    EXPECT_EQ(readFile(file), "[A]\nx=1\ny=2\n");
    writeFile(file, "[A]\nx=1");
    EXPECT_TRUE(writeProfileString("A", "x", "3"));
    EXPECT_EQ(readFile(file), "[A]\nx=3");
    writeFile(file, "[A]");
    EXPECT_TRUE(writeProfileString("B", "k", "v"));
    EXPECT_EQ(readFile(file), "[A]\n[B]\nk=v\n");
}

TEST_F(SettingsTest, RefusesTextsThatWouldChangeTheFileStructure) {
    std::string file = path("smart.ini");
    writeFile(file, kSample);
    // Written as it stands, this value would start a new section and set a key there. A bracket in
    // the section name or an equals sign in the key would likewise be read back differently, and
    // empty names are refused too.
    EXPECT_FALSE(writeProfileString("Web Site", "k", "a\n[Web Scanner]\nProxy URL=http://evil/"));
    EXPECT_FALSE(writeProfileString("Web]Site", "k", "v"));
    EXPECT_FALSE(writeProfileString("Web Site", "k=x", "v"));
    EXPECT_FALSE(writeProfileString("Web Site", "", "v"));
    EXPECT_FALSE(writeProfileString("", "k", "v"));
    EXPECT_EQ(readFile(file), kSample);
}

TEST_F(SettingsTest, FailedWriteKeepsTheOldFile) {
    // The superuser can write despite the mode bits, and then the write below would not fail.
    if (!permissionsBindUs()) GTEST_SKIP() << "permissions do not bind this process";
    std::string sub = path("locked");
    fs::create_directory(sub);
    std::string file = sub + "/smart.ini";
    writeFile(file, "[A]\nk=old\n");
    // Only the directory loses its write permission; the file itself stays writable. The failure
    // thus comes from being unable to create or replace an entry in the directory.
    chmod(sub.c_str(), 0500);
    EXPECT_FALSE(writeProfileString(file, "A", "k", "new"));
    // Restored before the last check, so that TearDown can delete the directory's content.
    chmod(sub.c_str(), 0700);
    EXPECT_EQ(readFile(file), "[A]\nk=old\n");
}

TEST_F(SettingsTest, FailedWriteReportsFalseAndLeavesNoTemporaryFile) {
    std::string target = path("is-a-directory");
    fs::create_directory(target);
    // The entry inside keeps the target from being an empty directory, and a file cannot be
    // renamed over a directory.
    fs::create_directory(target + "/inside");
    EXPECT_FALSE(writeProfileString(target, "A", "k", "v"));
    EXPECT_TRUE(fs::is_directory(target + "/inside"));
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) ++entries;
    // Only the target itself may remain; a leftover temporary file beside it would make this 2.
    EXPECT_EQ(entries, 1);
}
