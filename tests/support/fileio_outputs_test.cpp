// The replace writer on outputs that are not plain regular files: links,
// devices, FIFOs, standard streams, folders and sockets. Device nodes are made
// in the test's own folder, never taken from /dev.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/fileio.h"

namespace fs = std::filesystem;

namespace {

struct TempDir {
    fs::path path;
    TempDir() {
        char tmpl[] = "/tmp/arbormap-outputs-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void spit(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

mode_t typeOf(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & S_IFMT;
}

// The names in a folder, to see that no temporary file was left.
std::vector<std::string> namesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A character device node of the given numbers in dir, or why not.
std::string makeCharDevice(const fs::path& node, unsigned major, unsigned minor) {
    if (::geteuid() != 0) return "making a device node needs root";
    if (::mknod(node.c_str(), S_IFCHR | 0666, makedev(major, minor)) != 0)
        return std::string("mknod: ") + std::strerror(errno);
    // A folder on a file system mounted nodev cannot open it.
    int fd = ::open(node.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return std::string("cannot open a device node here: ") + std::strerror(errno);
    ::close(fd);
    return {};
}

}  // namespace

// Symbolic links lead to the file that is replaced; the links stay links and
// the temporary file lies beside the file, not the link.
TEST(ReplaceOutputs, LinksLeadToTheFileTheyName) {
    TempDir dir;
    fs::create_directories(dir.path / "real");
    fs::create_directories(dir.path / "links");
    const fs::path file = dir.path / "real" / "report.txt";
    spit(file, "old");
    ::chmod(file.c_str(), 0640);

    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> links;  // name in links/, target
    };
    const Case cases[] = {
        {"absolute link", {{"out", file.string()}}},
        {"relative link", {{"out", "../real/report.txt"}}},
        {"chain of three",
         {{"out", "b"}, {"b", (dir.path / "links" / "c").string()}, {"c", "../real/report.txt"}}},
        {"link to a folder on the way", {{"out", "dir/report.txt"}, {"dir", "../real"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& [name, target] : c.links)
            fs::create_symlink(target, dir.path / "links" / name);
        const std::string text = std::string("written through ") + c.what;
        ASSERT_TRUE(replaceFileContents((dir.path / "links" / "out").string(), text, false))
            << std::strerror(errno);
        EXPECT_EQ(slurp(file), text);
        EXPECT_EQ(typeOf(file), S_IFREG);
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        for (const auto& [name, target] : c.links) {
            EXPECT_EQ(typeOf(dir.path / "links" / name), S_IFLNK) << name;
            EXPECT_EQ(fs::read_symlink(dir.path / "links" / name).string(), target) << name;
        }
        EXPECT_EQ(namesIn(dir.path / "real"), std::vector<std::string>{"report.txt"});
        for (const auto& [name, target] : c.links) fs::remove(dir.path / "links" / name);
        EXPECT_TRUE(fs::is_empty(dir.path / "links"));
    }
}

// A dangling link gets its file, where it points; a link into a missing
// folder makes no folder; a loop of links is an error.
TEST(ReplaceOutputs, DanglingAndLoopingLinks) {
    TempDir dir;
    const fs::path link = dir.path / "out.xml";
    fs::create_symlink("made.xml", link);
    ASSERT_TRUE(replaceFileContents(link.string(), "new", true));
    EXPECT_EQ(typeOf(link), S_IFLNK);
    EXPECT_EQ(slurp(dir.path / "made.xml"), "new");

    const fs::path deep = dir.path / "deep.xml";
    fs::create_symlink("missing/folder/file.xml", deep);
    errno = 0;
    EXPECT_FALSE(replaceFileContents(deep.string(), "x", true));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(fs::exists(dir.path / "missing"));
    EXPECT_EQ(typeOf(deep), S_IFLNK);

    fs::create_symlink("loop-b", dir.path / "loop-a");
    fs::create_symlink("loop-a", dir.path / "loop-b");
    errno = 0;
    EXPECT_FALSE(replaceFileContents((dir.path / "loop-a").string(), "x", false));
    EXPECT_EQ(errno, ELOOP);
    EXPECT_EQ(typeOf(dir.path / "loop-a"), S_IFLNK);
    EXPECT_EQ(typeOf(dir.path / "loop-b"), S_IFLNK);
    EXPECT_EQ(namesIn(dir.path),
              (std::vector<std::string>{"deep.xml", "loop-a", "loop-b", "made.xml", "out.xml"}));
}

// What cannot be written into is refused, and left as it was: a folder (also
// behind a link), a socket.
TEST(ReplaceOutputs, FoldersAndSocketsAreRefused) {
    TempDir dir;
    const fs::path folder = dir.path / "folder";
    fs::create_directories(folder);
    spit(folder / "inside", "kept");
    fs::create_symlink("folder", dir.path / "to-folder");

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const fs::path socketPath = dir.path / "sock";
    ASSERT_LT(socketPath.string().size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    const std::pair<fs::path, int> cases[] = {
        {folder, EISDIR}, {dir.path / "to-folder", EISDIR}, {socketPath, ENOTSUP}};
    for (const auto& [path, error] : cases) {
        SCOPED_TRACE(path.string());
        errno = 0;
        EXPECT_FALSE(replaceFileContents(path.string(), "x", false));
        EXPECT_EQ(errno, error);
    }
    ::close(listener);
    EXPECT_EQ(typeOf(folder), S_IFDIR);
    EXPECT_EQ(slurp(folder / "inside"), "kept");
    EXPECT_EQ(typeOf(dir.path / "to-folder"), S_IFLNK);
    EXPECT_EQ(typeOf(socketPath), S_IFSOCK);
    EXPECT_EQ(namesIn(dir.path), (std::vector<std::string>{"folder", "sock", "to-folder"}));
}

// A FIFO is written into, in full, for the reader at its other end.
TEST(ReplaceOutputs, FifoIsWrittenIntoForItsReader) {
    TempDir dir;
    const fs::path fifo = dir.path / "report.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink("report.fifo", dir.path / "link");
    // More than a pipe holds, so the writer has to wait for the reader.
    std::string text(300000, 'r');
    text += "end";
    for (const fs::path& path : {fifo, dir.path / "link"}) {
        SCOPED_TRACE(path.string());
        std::string got;
        std::thread reader([&] {
            std::ifstream in(fifo, std::ios::binary);
            got.assign(std::istreambuf_iterator<char>(in), {});
        });
        const bool written = replaceFileContents(path.string(), text, false);
        reader.join();
        EXPECT_TRUE(written) << std::strerror(errno);
        EXPECT_EQ(got.size(), text.size());
        EXPECT_TRUE(got == text);
        EXPECT_EQ(typeOf(fifo), S_IFIFO);
    }
    EXPECT_EQ(namesIn(dir.path), (std::vector<std::string>{"link", "report.fifo"}));
}

// A character device is written into; one that fails the write (as /dev/full
// does) fails the replace with its reason. Both nodes stay nodes.
TEST(ReplaceOutputs, CharacterDevicesAreWrittenInto) {
    TempDir dir;
    const fs::path null = dir.path / "null";
    const fs::path full = dir.path / "full";
    if (std::string why = makeCharDevice(null, 1, 3); !why.empty()) GTEST_SKIP() << why;
    if (std::string why = makeCharDevice(full, 1, 7); !why.empty()) GTEST_SKIP() << why;
    fs::create_symlink("full", dir.path / "to-full");

    EXPECT_TRUE(replaceFileContents(null.string(), "into nothing", false)) << std::strerror(errno);
    for (const fs::path& path : {full, dir.path / "to-full"}) {
        SCOPED_TRACE(path.string());
        errno = 0;
        EXPECT_FALSE(replaceFileContents(path.string(), "no room", false));
        EXPECT_EQ(errno, ENOSPC);
        errno = 0;
        EXPECT_EQ(replaceFileContentsErrno(path.string(), "no room"), ENOSPC);
    }
    EXPECT_EQ(typeOf(null), S_IFCHR);
    EXPECT_EQ(typeOf(full), S_IFCHR);
    EXPECT_EQ(typeOf(dir.path / "to-full"), S_IFLNK);
    EXPECT_EQ(namesIn(dir.path), (std::vector<std::string>{"full", "null", "to-full"}));
}

// A block device is neither replaced nor written into. The numbers are of the
// range kept for local use, which no driver takes.
TEST(ReplaceOutputs, BlockDeviceIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
    TempDir dir;
    const fs::path node = dir.path / "disk";
    if (::mknod(node.c_str(), S_IFBLK | 0600, makedev(240, 240)) != 0)
        GTEST_SKIP() << "mknod: " << std::strerror(errno);
    errno = 0;
    EXPECT_FALSE(replaceFileContents(node.string(), "x", false));
    EXPECT_EQ(errno, ENOTSUP);
    EXPECT_EQ(typeOf(node), S_IFBLK);
    EXPECT_EQ(namesIn(dir.path), std::vector<std::string>{"disk"});
}

// A standard stream named as a file goes through the descriptor the process
// has: the text reaches the pipe, the descriptor stays open, and a reader
// that left makes a failure, not the end of the process.
TEST(ReplaceOutputs, DescriptorNamedAsFile) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    for (const std::string prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        SCOPED_TRACE(prefix);
        const std::string path = prefix + std::to_string(ends[1]);
        ASSERT_TRUE(replaceFileContents(path, "through the pipe", false)) << std::strerror(errno);
        char buffer[64] = {};
        ASSERT_EQ(::read(ends[0], buffer, sizeof buffer), 16);
        EXPECT_STREQ(buffer, "through the pipe");
        EXPECT_GE(::fcntl(ends[1], F_GETFD), 0);
    }
    errno = 0;
    EXPECT_FALSE(replaceFileContents("/dev/fd/" + std::to_string(ends[0]), "x", false));
    EXPECT_EQ(errno, EBADF);  // open for reading only
    ::close(ends[0]);
    errno = 0;
    EXPECT_FALSE(replaceFileContents("/dev/fd/" + std::to_string(ends[1]), "x", false));
    EXPECT_EQ(errno, EPIPE);
    ::close(ends[1]);
}

TEST(ReplaceOutputs, DashIsStandardOutput) {
    EXPECT_EQ(outputPathArgument("-"), "/dev/stdout");
    EXPECT_EQ(outputPathArgument("--"), "--");
    EXPECT_EQ(outputPathArgument("-.json"), "-.json");
    EXPECT_EQ(outputPathArgument("./-"), "./-");
    EXPECT_EQ(outputPathArgument(""), "");
}

// The check before a long job sees what the write would meet.
TEST(ReplaceOutputs, CheckBeforeTheJob) {
    TempDir dir;
    fs::create_directories(dir.path / "folder");
    spit(dir.path / "file", "x");
    ASSERT_EQ(::mkfifo((dir.path / "fifo").c_str(), 0600), 0);
    fs::create_symlink("folder/new.html", dir.path / "dangling");
    fs::create_symlink("nowhere/new.html", dir.path / "lost");
    const std::pair<fs::path, int> cases[] = {
        {dir.path / "file", 0},
        {dir.path / "new.html", 0},
        {dir.path / "fifo", 0},
        {dir.path / "dangling", 0},
        {"/dev/stdout", 0},
        {dir.path / "folder", EISDIR},
        {dir.path / "lost", ENOENT},
        {dir.path / "missing" / "new.html", ENOENT},
        {dir.path / "file" / "new.html", ENOTDIR},
    };
    for (const auto& [path, error] : cases)
        EXPECT_EQ(outputPathError(path.string()), error) << path;
    EXPECT_EQ(namesIn(dir.path),
              (std::vector<std::string>{"dangling", "fifo", "file", "folder", "lost"}));
}
