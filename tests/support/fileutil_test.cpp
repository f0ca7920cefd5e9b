/*
 * Checks the working directory settings, the FU_ file functions with their error text, two string
 * helpers and replaceFileContents. Tests that write files do so in a TempDir, which is removed
 * when the test's scope ends. The directory settings and the last error text are shared by the
 * whole program, so tests reset the directories they set and read the error text right after the
 * call in question. The replace tests look at the result and errno, then check that a failure left
 * the old bytes and no extra file.
 */
#include "support/errorslot.h"
#include "support/fileio.h"
#include "support/stutil.h"
#include "support/workdirs.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// A fresh folder that lives as long as the object. mkdtemp writes the chosen name over the X's, so
// the template has to be a writable array.
struct TempDir {
    fs::path path;
    TempDir() {
        char tmpl[] = "/tmp/arbormap-fu-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() {
        // Permissions come back first, since a folder without write permission cannot be emptied.
        // The error code keeps file system errors from being thrown out of the destructor.
        std::error_code ec;
        fs::permissions(path, fs::perms::owner_all, ec);
        fs::remove_all(path, ec);
    }
};

// A file that cannot be opened reads as empty text.
std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The stream is a temporary that ends with the statement, so the text is flushed and the file
// closed before the caller goes on.
void spit(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

// What a failed replace must leave: the old bytes, and no temporary file.
void expectUntouched(const fs::path& file, const std::string& old) {
    EXPECT_EQ(slurp(file), old);
    // Any other name in the folder would be a leftover temporary; "filler" belongs to the
    // full-disk test. The check also serves after a success, with the new text passed as the
    // expected one.
    for (const auto& entry : fs::directory_iterator(file.parent_path()))
        EXPECT_TRUE(entry.path() == file || entry.path().filename() == "filler") << entry.path();
}

}  // namespace

TEST(WorkingDirectories, EmptyDirectoryGivesRoot) {
    setLogDirectory("");
    EXPECT_EQ(logPath("log-19970702"), "/log-19970702");
    setConfigDirectory("/etc/x");
    EXPECT_EQ(configPath("smart.ini"), "/etc/x/smart.ini");
    EXPECT_EQ(configPath(), "/etc/x");
    setConfigDirectory("");
}

TEST(WorkingDirectories, FromEnvironment) {
    // ARBORMAP_HOME overrides HOME for all four kinds of path, and its trailing slash is not
    // doubled.
    setWorkingDirectories({{"ARBORMAP_HOME", "/h/am/"}, {"HOME", "/home/u"}});
    EXPECT_EQ(logPath("f"), "/h/am/f");
    EXPECT_EQ(configPath("f"), "/h/am/f");
    EXPECT_EQ(tracePath("f"), "/h/am/f");
    EXPECT_EQ(cachePath("f"), "/h/am/f");

    // With HOME alone the kinds go to separate folders, except that logs and traces share the
    // state folder.
    setWorkingDirectories({{"HOME", "/home/u"}});
    EXPECT_EQ(configPath("smart.ini"), "/home/u/.config/arbormap/smart.ini");
    EXPECT_EQ(cachePath("urlcache.log"), "/home/u/.cache/arbormap/urlcache.log");
    EXPECT_EQ(logPath("l"), "/home/u/.local/state/arbormap/l");
    EXPECT_EQ(tracePath("gtrace"), "/home/u/.local/state/arbormap/gtrace");

    // A relative XDG path is ignored and the place below HOME used instead, as the cache path
    // shows.
    setWorkingDirectories({{"HOME", "/home/u"},
                           {"XDG_CONFIG_HOME", "/cfg"},
                           {"XDG_CACHE_HOME", "relative/ignored"},
                           {"XDG_STATE_HOME", "/st"}});
    EXPECT_EQ(configPath("a"), "/cfg/arbormap/a");
    EXPECT_EQ(cachePath("a"), "/home/u/.cache/arbormap/a");
    EXPECT_EQ(logPath("a"), "/st/arbormap/a");
    // With no variables at all the paths fall back to the root, which also clears the settings for
    // later tests.
    setWorkingDirectories({});
    EXPECT_EQ(logPath("a"), "/a");
}

TEST(FU_openTest, ModeErrors) {
    EXPECT_EQ(FU_open("/tmp/x", FU_WRITE | FU_APPEND), nullptr);
    EXPECT_STREQ(FU_errorstr(), "(FU_open) illegal write+append mode");
    EXPECT_EQ(FU_open("/tmp/x", 0), nullptr);
    EXPECT_STREQ(FU_errorstr(), "(FU_open) mode is not defined");
    EXPECT_EQ(FU_open("/nonexistent-dir-for-test/f", FU_READ), nullptr);
    EXPECT_STREQ(FU_errorstr(),
                 "(FU_open) failed to open /nonexistent-dir-for-test/f 'No such file or "
                 "directory' (2)");
}

TEST(FU_openTest, AppendCreatesAndAppends) {
    TempDir dir;
    std::string path = (dir.path / "a.txt").string();
    EXPECT_FALSE(FU_exist(path.c_str()));
    // The first round creates the file, and the second must add to it rather than cut it to
    // nothing.
    for (int i = 0; i < 2; ++i) {
        FILE* f = FU_open(path.c_str(), FU_APPEND);
        ASSERT_NE(f, nullptr);
        EXPECT_STREQ(FU_errorstr(), "");
        EXPECT_TRUE(FU_printf(f, "line %d\n", i));
        EXPECT_TRUE(FU_close(f));
    }
    EXPECT_TRUE(FU_exist(path.c_str()));
    EXPECT_EQ(slurp(path), "line 0\nline 1\n");

    FILE* f = FU_open(path.c_str(), FU_READ | FU_WRITE | FU_BINARY);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(FU_error(f), 0);
    FU_close(f);
}

TEST(FU_printfTest, LongTextInFullAndMissingFormat) {
    TempDir dir;
    std::string path = (dir.path / "long.txt").string();
    FILE* f = FU_open(path.c_str(), FU_WRITE);
    ASSERT_NE(f, nullptr);
    // Long enough to show a fixed buffer that cuts. The call without a format must add nothing,
    // which the final comparison confirms.
    std::string big(5000, 'q');
    EXPECT_TRUE(FU_printf(f, "%s|", big.c_str()));
    EXPECT_FALSE(FU_printf(f, nullptr));
    EXPECT_STREQ(FU_errorstr(), "(FU_printf) no format supplied");
    FU_close(f);
    EXPECT_EQ(slurp(path), big + "|");
}

TEST(FU_openTest, CreatesMissingWorkingDirectoryOnWrite) {
    TempDir dir;
    std::string logs = (dir.path / "state" / "arbormap").string();
    // Two levels are absent here, and both are created because the path lies in the configured log
    // directory.
    setLogDirectory(logs);
    FILE* f = FU_open(logPath("log-x").c_str(), FU_APPEND);
    ASSERT_NE(f, nullptr);
    FU_close(f);
    EXPECT_TRUE(fs::exists(logs + "/log-x"));
    // Other paths are not created behind the caller's back.
    EXPECT_EQ(FU_open((dir.path / "no" / "such").c_str(), FU_WRITE), nullptr);
    setLogDirectory("");
}

TEST(ErrorStrTest, ComposesAndClears) {
    EXPECT_EQ(GetErrorStr(2), "'No such file or directory' (2)");
    SetErrorStr(nullptr, "custom");
    EXPECT_STREQ(FU_errorstr(), "custom");
    ClearErrorStr();
    EXPECT_STREQ(FU_errorstr(), "");
    // With neither a format nor a number the text is built from errno, so errno has to be set
    // right before the call.
    errno = 13;
    SetErrorStr(nullptr);
    EXPECT_STREQ(FU_errorstr(), "'Permission denied' (13)");
}

TEST(StringFunctions, SearchReplaceAndRemove) {
    std::string s = "a.b.c";
    ST_searchreplace(s, ".", "::");
    EXPECT_EQ(s, "a::b::c");
    ST_remove(s, "::");
    EXPECT_EQ(s, "abc");
}

TEST(ReplaceFileContents, KeepsPermissionBitsAndLeavesNoTemporary) {
    TempDir dir;
    fs::path file = dir.path / "outline.html";
    spit(file, "old");
    ::chmod(file.c_str(), 0604);
    // The last argument tells whether absent parent folders may be created; when it is left out,
    // they are.
    ASSERT_TRUE(replaceFileContents(file.string(), "new text", false));
    expectUntouched(file, "new text");
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // 0604 is an unlikely default, so finding it again shows the bits were taken from the replaced
    // file. The mask drops the file type bits.
    EXPECT_EQ(st.st_mode & 07777, 0604u);

    // A new file: what creating it directly would have given.
    mode_t before = ::umask(027);
    fs::path fresh = dir.path / "fresh.html";
    // The result is checked only after the umask is back, because a failing ASSERT leaves the test
    // at once and would pass the umask on to later tests. The expected mode is 0666 without the
    // bits of 027, which is 0640.
    bool made = replaceFileContents(fresh.string(), "x", false);
    ::umask(before);
    ASSERT_TRUE(made);
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(ReplaceFileContents, CreatesMissingFoldersOnlyWhenAsked) {
    TempDir dir;
    fs::path file = dir.path / "a" / "b" / "f.ini";
    // Cleared so that the ENOENT below can only come from this call.
    errno = 0;
    EXPECT_FALSE(replaceFileContents(file.string(), "x", false));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(fs::exists(dir.path / "a"));
    ASSERT_TRUE(replaceFileContents(file.string(), "x"));
    EXPECT_EQ(slurp(file), "x");
}

// A file size limit (ulimit -f) stops the write; the process lives on when
// the signal it brings is ignored, as the programs do.
TEST(ReplaceFileContents, FileSizeLimitKeepsTheOldFile) {
    TempDir dir;
    fs::path file = dir.path / "report.json";
    const std::string old(3000, 'o');
    spit(file, old);
    // Runs in the child process of EXPECT_EXIT, so the limit and the ignored signal do not touch
    // the other tests. The 4096 new bytes exceed the limit of 1024, and the exit code is 0 only if
    // the write failed with EFBIG.
    auto limitedWrite = [&] {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{1024, 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        bool written = replaceFileContents(file.string(), std::string(4096, 'n'), false);
        std::_Exit(!written && errno == EFBIG ? 0 : 1);
    };
    EXPECT_EXIT(limitedWrite(), ::testing::ExitedWithCode(0), "");
    expectUntouched(file, old);
}

// A full disk: a small tmpfs, filled up. Mounting needs root (as in CI).
TEST(ReplaceFileContents, FullDiskKeepsTheOldFile) {
    TempDir dir;
    fs::path mountPoint = dir.path / "disk";
    fs::create_directory(mountPoint);
    if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    // Declared after the TempDir and so destroyed before it: the tmpfs is detached before the
    // folder that holds it is removed. A skipped test never gets here and unmounts nothing.
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{mountPoint};

    fs::path file = mountPoint / "outline.html";
    const std::string old(5000, 'o');
    // The old file has to be in place before the filler takes the remaining room.
    spit(file, old);
    {
        std::ofstream filler(mountPoint / "filler", std::ios::binary);
        const std::string block(4096, 'f');
        // 64 blocks of 4096 bytes are four times the size of the disk, so a failing write ends the
        // loop. The enclosing block closes the filler before the replace is tried.
        for (int i = 0; i < 64 && filler.write(block.data(), block.size()); ++i) {
        }
    }
    errno = 0;
    EXPECT_FALSE(replaceFileContents(file.string(), std::string(20000, 'n'), false));
    EXPECT_EQ(errno, ENOSPC);
    expectUntouched(file, old);
}
