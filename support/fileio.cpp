#include "support/fileio.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "support/errorslot.h"
#include "support/message.h"
#include "support/trace.h"
#include "support/workdirs.h"

namespace {

// The process's umask, read without changing it (umask() would, for a moment,
// for every thread).
mode_t currentUmask() {
    if (FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[128];
        unsigned int mask = 022;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status))
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(status);
        if (found) return static_cast<mode_t>(mask);
    }
    // Also the answer when /proc is not there or its status has no Umask line.
    return 022;
}

}  // namespace

FILE* FU_open(const char* path, int flags, int size, int count) {
    traceEnter("lib", "fu", "FU_open", "$s,$n,$n,$n", path, flags, size, count);
    ClearErrorStr();
    const bool r = flags & FU_READ, w = flags & FU_WRITE, a = flags & FU_APPEND;
    std::string mode;
    // Tested first, so write with append is refused even when read is set too.
    if (w && a) {
        SetErrorStr(nullptr, "(FU_open) illegal write+append mode");
    } else if (r && w) {
        mode = "r+";
    } else if (r && a) {
        mode = "a+";
    } else if (r) {
        mode = "r";
    } else if (w) {
        mode = "w";
    } else if (a) {
        // Append alone opens for reading as well, the same as read with append.
        mode = "a+";
    } else {
        SetErrorStr(nullptr, "(FU_open) mode is not defined");
    }
    FILE* f = nullptr;
    if (!mode.empty()) {
        if (flags & FU_BINARY) mode += 'b';
        if (!path) {
            // fopen is not called, so errno is set here for the shared failure branch below.
            errno = EINVAL;
        } else {
            if (w || a) ensureWorkingDirectoryOf(path);
            f = std::fopen(path, mode.c_str());
        }
        if (!f) {
            // Building the message may change errno, so it is kept and put back for the caller.
            int err = errno;
            SetErrorStr(nullptr, formatMessage("(FU_open) failed to open $s $s", path,
                                               GetErrorStr(err).c_str())
                                     .c_str());
            errno = err;
        }
    } else {
        errno = EINVAL;
    }
    libErrno = 0;
    traceExit("lib", "fu", "($p)", static_cast<void*>(f));
    return f;
}

bool FU_close(FILE* file) {
    traceEnter("lib", "fu", "FU_close", "$p", static_cast<void*>(file));
    ClearErrorStr();
    // A null file never reaches fclose and is reported as EBADF.
    bool ok = file && std::fclose(file) == 0;
    if (!ok) {
        int err = file ? errno : EBADF;
        SetErrorStr(nullptr,
                    formatMessage("(FU_close) fclose failed $s", GetErrorStr(err).c_str()).c_str());
    }
    libErrno = 0;
    traceExit("lib", "fu", "($b)", ok);
    return ok;
}

bool FU_printf(FILE* file, const char* format, ...) {
    traceEnter("lib", "fu", "FU_printf", "$p,$s", static_cast<void*>(file), format);
    ClearErrorStr();
    bool ok = false;
    if (!format) {
        SetErrorStr(nullptr, "(FU_printf) no format supplied");
    } else {
        va_list args, copy;
        va_start(args, format);
        // Measuring uses up an argument list, so it works on a copy and the original is left for
        // the real formatting.
        va_copy(copy, args);
        int n = std::vsnprintf(nullptr, 0, format, copy);
        va_end(copy);
        // The count leaves out the closing zero, hence the extra character. A negative count means
        // that formatting failed, and nothing is written.
        std::vector<char> buf(n > 0 ? n + 1 : 1);
        if (n >= 0) std::vsnprintf(buf.data(), buf.size(), format, args);
        va_end(args);
        if (n >= 0 && file && std::fputs(buf.data(), file) >= 0) {
            ok = true;
        } else {
            int err = file ? errno : EBADF;
            SetErrorStr(
                nullptr,
                formatMessage("(FU_printf) fputs failed $s", GetErrorStr(err).c_str()).c_str());
        }
    }
    libErrno = 0;
    traceExit("lib", "fu", "($b)", ok);
    return ok;
}

bool FU_exist(const char* path) {
    traceEnter("lib", "fu", "FU_exist", "$s", path);
    ClearErrorStr();
    struct stat st;
    // stat follows links, so a link whose target is gone does not exist here.
    bool ok = path && ::stat(path, &st) == 0;
    libErrno = 0;
    traceExit("lib", "fu", "($b)", ok);
    return ok;
}

int FU_error(FILE* file) {
    ClearErrorStr();
    libErrno = 0;
    // With a file this is its error flag, not an error number; without one it is errno.
    return file ? std::ferror(file) : errno;
}

bool writeAllTo(int fd, std::string_view text) {
    // write may take only part of the text, so each round goes on from "done". An interrupted call
    // is tried again from the same place, and an empty text succeeds without a write.
    for (size_t done = 0; done < text.size();) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n >= 0)
            done += static_cast<size_t>(n);
        else if (errno != EINTR)
            return false;
    }
    return true;
}

bool replaceFileContents(const std::string& path, std::string_view text, bool createFolders) {
    return replaceFileContentsWith(
        path, [text](int fd) { return writeAllTo(fd, text); }, createFolders);
}

namespace {

// Standard streams named as files: written through the descriptor the process
// already has, so that the text lands where the stream goes (a pipe, a
// terminal, a file at its current offset) and the name needs no /dev or /proc.
int standardStreamOf(const std::string& path) {
    if (path == "/dev/stdout") return STDOUT_FILENO;
    if (path == "/dev/stderr") return STDERR_FILENO;
    const std::string self = "/proc/" + std::to_string(::getpid()) + "/fd/";
    for (const std::string& prefix : {std::string("/dev/fd/"), std::string("/proc/self/fd/"),
                                      std::string("/proc/thread-self/fd/"), self}) {
        if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) continue;
        long fd = 0;
        for (size_t i = prefix.size(); i < path.size(); ++i) {
            if (path[i] < '0' || path[i] > '9' || fd > 1000000) return -1;
            fd = fd * 10 + (path[i] - '0');
        }
        return static_cast<int>(fd);
    }
    return -1;
}

std::string folderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// What a write to a path reaches once its symbolic links are followed.
struct OutputTarget {
    enum Kind { Missing, Regular, Stream, Descriptor, Refused } kind = Refused;
    std::string path;  // the file at the end of the links
    int fd = -1;       // Descriptor: a standard stream
    int error = 0;     // Refused: why
    bool linked = false;
};

OutputTarget resolveOutput(const std::string& path) {
    OutputTarget target;
    target.path = path;
    // As many links as the kernel follows before it gives up.
    for (int hops = 0;; ++hops) {
        if (int fd = standardStreamOf(target.path); fd >= 0) {
            const int flags = ::fcntl(fd, F_GETFL);
            if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) {
                target.error = EBADF;  // closed, or open for reading only
                return target;
            }
            target.kind = OutputTarget::Descriptor;
            target.fd = fd;
            return target;
        }
        struct stat st;
        if (::lstat(target.path.c_str(), &st) != 0) {
            target.error = errno;
            if (errno == ENOENT) target.kind = OutputTarget::Missing;
            return target;
        }
        if (S_ISLNK(st.st_mode)) {
            if (hops >= 40) {
                target.error = ELOOP;
                return target;
            }
            std::vector<char> text(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 2);
            ssize_t n = ::readlink(target.path.c_str(), text.data(), text.size());
            if (n < 0 || static_cast<size_t>(n) >= text.size()) {
                target.error = n < 0 ? errno : ENAMETOOLONG;
                return target;
            }
            const std::string next(text.data(), static_cast<size_t>(n));
            target.path = next.front() == '/' ? next : folderOf(target.path) + "/" + next;
            target.linked = true;
            continue;
        }
        if (S_ISREG(st.st_mode)) {
            target.kind = OutputTarget::Regular;
        } else if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) {
            target.kind = OutputTarget::Stream;
        } else {
            // A folder, a socket, a block device: nothing to write into, and
            // renaming over it would destroy it.
            target.error = S_ISDIR(st.st_mode) ? EISDIR : ENOTSUP;
        }
        return target;
    }
}

// A pipe whose reader left fails the write with EPIPE instead of ending the
// process: the signal is held while writing and taken back if it came.
class HeldBrokenPipe {
  public:
    HeldBrokenPipe() {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe, &old_);
    }
    ~HeldBrokenPipe() {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        if (!wasPending_) {
            const timespec none{0, 0};
            const int saved = errno;
            while (sigtimedwait(&pipe, nullptr, &none) == SIGPIPE) {
            }
            errno = saved;
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    HeldBrokenPipe(const HeldBrokenPipe&) = delete;
    HeldBrokenPipe& operator=(const HeldBrokenPipe&) = delete;

  private:
    sigset_t old_;
    bool wasPending_ = false;
};

bool writeIntoStream(const OutputTarget& target, const std::function<bool(int fd)>& writeBody) {
    HeldBrokenPipe held;
    if (target.kind == OutputTarget::Descriptor) {
        // What the process wrote to the stream through stdio goes first.
        if (target.fd == STDOUT_FILENO) std::fflush(stdout);
        if (target.fd == STDERR_FILENO) std::fflush(stderr);
        return writeBody(target.fd);
    }
    // A FIFO waits here for its reader, as the shell's redirection does.
    int fd = ::open(target.path.c_str(), O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) {
        // Changed since it was looked at: never write into what was not asked for.
        ::close(fd);
        errno = ENOTSUP;
        return false;
    }
    bool good = writeBody(fd);
    int err = errno;
    good = ::close(fd) == 0 && good;
    if (!good && err) errno = err;
    return good;
}

}  // namespace

bool replaceFileContentsWith(const std::string& path, const std::function<bool(int fd)>& writeBody,
                             bool createFolders) {
    OutputTarget target = resolveOutput(path);
    if (target.kind == OutputTarget::Missing && !target.linked) {
        // A path of the caller's own may get its folders; the target of a
        // link must be where the link says.
        const std::string folder = folderOf(path);
        if (createFolders && path.rfind('/') != std::string::npos && folder != "/") {
            if (!makeDirectories(folder)) return false;
            target = resolveOutput(path);
        }
    }
    if (target.kind == OutputTarget::Stream || target.kind == OutputTarget::Descriptor)
        return writeIntoStream(target, writeBody);
    if (target.kind == OutputTarget::Refused) {
        errno = target.error ? target.error : EIO;
        return false;
    }

    // A regular file, or none yet: the temporary file beside it, in the
    // folder it really lies in, so that the rename stays on one file system
    // and replaces the file itself, not a link to it.
    char* real = ::realpath(folderOf(target.path).c_str(), nullptr);
    if (!real) return false;
    std::string folder(real);
    std::free(real);
    const std::string& at = target.path;
    const std::string name = at.substr(at.rfind('/') == std::string::npos ? 0 : at.rfind('/') + 1);
    const std::string file = (folder == "/" ? "" : folder) + "/" + name;
    std::string temporary = file + ".XXXXXX";
    int fd = ::mkstemp(temporary.data());
    if (fd < 0) return false;
    struct stat old;
    if (target.kind == OutputTarget::Regular && ::stat(file.c_str(), &old) == 0) {
        // Owner first, as a change of owner may clear the set-id bits. Only
        // root may give a file away; for others the owner stays theirs.
        if (::fchown(fd, old.st_uid, old.st_gid) != 0) errno = 0;
        ::fchmod(fd, old.st_mode & 07777);
    } else {
        ::fchmod(fd, 0666 & ~currentUmask());
    }
    bool good = writeBody(fd);
    good = good && ::fsync(fd) == 0;
    good = ::close(fd) == 0 && good;
    good = good && std::rename(temporary.c_str(), file.c_str()) == 0;
    if (!good) {
        int err = errno;
        std::remove(temporary.c_str());
        errno = err;
        return false;
    }
    // The rename itself lasts once the folder is on disk too.
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

int outputPathError(const std::string& path) {
    const OutputTarget target = resolveOutput(path);
    if (target.kind == OutputTarget::Stream || target.kind == OutputTarget::Descriptor) return 0;
    if (target.kind == OutputTarget::Refused) return target.error ? target.error : EIO;
    const std::string folder = folderOf(target.path);
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) return errno ? errno : ENOENT;
    if (!S_ISDIR(info.st_mode)) return ENOTDIR;
    if (::access(folder.c_str(), W_OK | X_OK) != 0) return errno ? errno : EACCES;
    return 0;
}

bool isStreamOutput(const std::string& path) {
    const OutputTarget::Kind kind = resolveOutput(path).kind;
    return kind == OutputTarget::Stream || kind == OutputTarget::Descriptor;
}

std::string outputPathArgument(std::string_view argument) {
    return argument == "-" ? std::string(kStandardOutputPath) : std::string(argument);
}

int replaceFileContentsErrno(const std::string& path, std::string_view text) {
    return replaceFileContentsWithErrno(path, [text](int fd) { return writeAllTo(fd, text); });
}

int replaceFileContentsWithErrno(const std::string& path,
                                 const std::function<bool(int fd)>& writeBody) {
    // Cleared so that an old error is not taken for this one; a failure that sets no errno is
    // answered as EIO, never as 0.
    errno = 0;
    if (replaceFileContentsWith(path, writeBody, false)) return 0;
    return errno ? errno : EIO;
}
