/*
 * Wraps stdio calls with tracing and the shared error text, and replaces whole files in one step.
 * FU_open, FU_close and FU_printf clear the error text on entry and fill it again on failure. The
 * replaceFileContents functions all end in replaceFileContentsWith(), which writes a temporary
 * file beside the target and renames it over the target. They differ in who supplies the contents
 * and in how a failure is told: false with errno, or an error number.
 */
#include "support/fileio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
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

bool replaceFileContentsWith(const std::string& path, const std::function<bool(int fd)>& writeBody,
                             bool createFolders) {
    size_t slash = path.rfind('/');
    // "name" gives ".", "/name" gives "/" and "a/b" gives "a". The folder is needed again at the
    // end, to be synced.
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : path.substr(0, slash);
    if (createFolders && slash != std::string::npos && slash > 0 && !makeDirectories(folder))
        return false;
    // In the target's own folder, because rename cannot move a file to another file system.
    std::string temporary = path + ".XXXXXX";
    int fd = ::mkstemp(temporary.data());
    if (fd < 0) return false;
    struct stat old;
    // mkstemp creates the file for its owner alone, so the mode is set in either case: taken from
    // the old file, or what a newly created file would get.
    if (::stat(path.c_str(), &old) == 0) {
        // Owner first, as a change of owner may clear the set-id bits. Only
        // root may give a file away; for others the owner stays theirs.
        if (::fchown(fd, old.st_uid, old.st_gid) != 0) errno = 0;
        ::fchmod(fd, old.st_mode & 07777);
    } else {
        ::fchmod(fd, 0666 & ~currentUmask());
    }
    bool good = writeBody(fd);
    // Synced before the rename, or a crash could leave the target's name on contents that never
    // reached the disk.
    good = good && ::fsync(fd) == 0;
    // close stands first in the condition so that the descriptor is closed after a failed write
    // too.
    good = ::close(fd) == 0 && good;
    good = good && std::rename(temporary.c_str(), path.c_str()) == 0;
    if (!good) {
        // Removing the temporary file may change errno, which must still tell the first failure.
        int err = errno;
        std::remove(temporary.c_str());
        errno = err;
        return false;
    }
    // The rename itself lasts once the folder is on disk too.
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that cannot be opened is no failure: the new contents are already in place.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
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
