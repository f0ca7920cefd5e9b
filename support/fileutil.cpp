/*
 * Wraps stdio and the file system calls so that paths, failures and whole-file writes are handled
 * in one place. Two pieces of shared state carry it: the working directories, which are set first
 * and then read by the path functions and FU_open, and the error slot, which the FU_ calls working
 * on files clear on entry and fill when an open, close or print fails. A caller therefore reads
 * FU_errorstr before the next such call. The replace functions leave the slot alone and report
 * through errno.
 */
#include "support/fileutil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "support/message.h"
#include "support/trace.h"

extern char** environ;

// Set to 0 by the FU_ and ST_ calls on success and failure alike, so a failure shows in the return
// value and the error slot, not here.
int libErrno = 0;

namespace {

struct Directories {
    std::string log, config, trace, cache;
};

// Built on first use, so a static initialiser elsewhere may already set or read the directories.
Directories& dirs() {
    static Directories d;
    return d;
}

std::string& errorSlot() {
    static std::string s;
    return s;
}

// An empty name gives the directory itself with no slash added; "/v" and "x.log" give "/v/x.log".
std::string joinPath(const std::string& dir, std::string_view name) {
    if (name.empty()) return dir;
    return dir + "/" + std::string(name);
}

// Working directories are created on first write of a file inside them.
void ensureParentIfWorkingDirectory(const char* path) {
    std::string p(path);
    size_t slash = p.rfind('/');
    // A bare name or a file directly under the root has no parent that would need creating.
    if (slash == std::string::npos || slash == 0) return;
    std::string parent = p.substr(0, slash);
    const Directories& d = dirs();
    for (const std::string* dir : {&d.log, &d.config, &d.trace, &d.cache}) {
        // The match is on exact text, so a folder below a working directory is not created here.
        // The result of makeDirectories is dropped because the open that follows fails by itself
        // and gives the reason.
        if (!dir->empty() && parent == *dir) {
            makeDirectories(parent);
            return;
        }
    }
}

// The process's umask, read without changing it (umask() would, for a moment,
// for every thread).
mode_t currentUmask() {
    if (FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[128];
        // The field is octal: a line ending in 0027 yields 027. Without /proc or without the
        // field, 022 is used.
        unsigned int mask = 022;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status))
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(status);
        if (found) return static_cast<mode_t>(mask);
    }
    return 022;
}

}  // namespace

std::string logPath(std::string_view name) {
    return joinPath(dirs().log, name);
}
std::string configPath(std::string_view name) {
    return joinPath(dirs().config, name);
}
std::string tracePath(std::string_view name) {
    return joinPath(dirs().trace, name);
}
std::string cachePath(std::string_view name) {
    return joinPath(dirs().cache, name);
}

void setLogDirectory(std::string_view dir) {
    dirs().log = dir;
}
void setConfigDirectory(std::string_view dir) {
    dirs().config = dir;
}
void setTraceDirectory(std::string_view dir) {
    dirs().trace = dir;
}
void setCacheDirectory(std::string_view dir) {
    dirs().cache = dir;
}

void setWorkingDirectories(const std::map<std::string, std::string>& env) {
    auto get = [&](const char* key) -> std::string {
        auto it = env.find(key);
        return it == env.end() ? std::string() : it->second;
    };
    std::string home = get("ARBORMAP_HOME");
    // This home takes all the directories, and the XDG variables are then not looked at. Trailing
    // slashes are cut because ensureParentIfWorkingDirectory compares with a parent that has none;
    // a lone slash is kept.
    if (!home.empty()) {
        while (home.size() > 1 && home.back() == '/') home.pop_back();
        setLogDirectory(home);
        setConfigDirectory(home);
        setTraceDirectory(home);
        setCacheDirectory(home);
        return;
    }
    std::string user = get("HOME");
    while (user.size() > 1 && user.back() == '/') user.pop_back();
    // XDG variables count only when absolute, as the base-directory rules say.
    auto base = [&](const char* var, const char* fallback) -> std::string {
        // With HOME=/home/u, a state variable of /s gives /s/arbormap, while a relative or unset
        // one gives /home/u/.local/state/arbormap. With no HOME either, the directory stays empty,
        // which ensureParentIfWorkingDirectory skips.
        std::string v = get(var);
        if (!v.empty() && v[0] == '/') return v + "/arbormap";
        if (user.empty()) return std::string();
        return user + fallback + "/arbormap";
    };
    std::string state = base("XDG_STATE_HOME", "/.local/state");
    setConfigDirectory(base("XDG_CONFIG_HOME", "/.config"));
    setCacheDirectory(base("XDG_CACHE_HOME", "/.cache"));
    setLogDirectory(state);
    setTraceDirectory(state);
}

std::map<std::string, std::string> processEnvironment() {
    std::map<std::string, std::string> env;
    for (char** e = environ; e && *e; ++e) {
        // Splits at the first equals sign, so A=b=c gives A and b=c. Of two entries with the same
        // name, emplace keeps the first.
        const char* eq = std::strchr(*e, '=');
        if (eq) env.emplace(std::string(*e, eq - *e), std::string(eq + 1));
    }
    return env;
}

// Works from the deepest folder upwards: for /a/b/c with only /a present, it recurses to /a/b,
// then to /a, which ends the recursion, and creates b and c on the way back. A parent's failure
// needs no check, as the mkdir below it then fails too.
bool makeDirectories(const std::string& dir) {
    if (dir.empty()) return false;
    struct stat st;
    if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    size_t slash = dir.rfind('/');
    if (slash != std::string::npos && slash > 0) makeDirectories(dir.substr(0, slash));
    // EEXIST counts as success because another process may create the folder between the stat and
    // the mkdir.
    return ::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

std::string GetErrorStr(int number) {
    char buf[256];
    // The GNU strerror_r may return a static text and leave buf untouched, so the returned pointer
    // is used, not buf.
    const char* desc = strerror_r(number, buf, sizeof buf);
    std::string s = "'" + std::string(desc ? desc : "") + "' (" + std::to_string(number) + ")";
    std::string out;
    for (char c : s) {
        if (c == '\n')
            out += ' ';
        else if (c != '\r')
            out += c;
    }
    return out;
}

void SetErrorStr(FILE*, const char* text) {
    // Without a text the current errno is described, so nothing that may change errno can come
    // between the failed call and this one.
    errorSlot() = text ? std::string(text) : GetErrorStr(errno);
}

void ClearErrorStr() {
    errorSlot().clear();
}

const char* FU_errorstr() {
    // The pointer goes into the slot itself and holds until the slot is next set or cleared; copy
    // the text to keep it longer.
    return errorSlot().c_str();
}

FILE* FU_open(const char* path, int flags, int size, int count) {
    traceEnter("lib", "fu", "FU_open", "$s,$n,$n,$n", path, flags, size, count);
    ClearErrorStr();
    // Writing alone truncates the file, reading with writing needs an existing file and keeps its
    // contents, and appending opens as a+ whether or not reading was asked for.
    const bool r = flags & FU_READ, w = flags & FU_WRITE, a = flags & FU_APPEND;
    std::string mode;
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
        mode = "a+";
    } else {
        SetErrorStr(nullptr, "(FU_open) mode is not defined");
    }
    FILE* f = nullptr;
    if (!mode.empty()) {
        if (flags & FU_BINARY) mode += 'b';
        if (!path) {
            errno = EINVAL;
        } else {
            if (w || a) ensureParentIfWorkingDirectory(path);
            f = std::fopen(path, mode.c_str());
        }
        if (!f) {
            // Saved because building the message may change errno, and put back afterwards.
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
    // fclose writes out what is still buffered, so false can mean that earlier prints never
    // reached the file. The stream is gone either way and must not be closed again.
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
        va_copy(copy, args);
        // The first pass only measures, and it runs on a copy because a va_list cannot be walked
        // twice. "%d" with 42 measures 2, so the buffer gets 3 bytes for the digits and the ending
        // zero.
        int n = std::vsnprintf(nullptr, 0, format, copy);
        va_end(copy);
        std::vector<char> buf(n > 0 ? n + 1 : 1);
        if (n >= 0) std::vsnprintf(buf.data(), buf.size(), format, args);
        va_end(args);
        // Success means that stdio took the text; it may still sit in the buffer, and a full disk
        // may not show until FU_close.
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
    // stat follows links, so a link whose target is gone counts as missing, while a directory
    // counts as existing.
    bool ok = path && ::stat(path, &st) == 0;
    libErrno = 0;
    traceExit("lib", "fu", "($b)", ok);
    return ok;
}

int FU_error(FILE* file) {
    ClearErrorStr();
    libErrno = 0;
    // With a stream this is stdio's error flag, zero or not, and no errno number; without one it
    // is the current errno.
    return file ? std::ferror(file) : errno;
}

void ST_searchreplace(std::string& text, std::string_view oldText, std::string_view newText) {
    traceEnter("lib", "st", "ST_searchreplace", "$s,-,-", text.c_str());
    replaceAll(text, oldText, newText);
    libErrno = 0;
    traceExit("lib", "st", "");
}

void ST_remove(std::string& text, std::string_view part) {
    traceEnter("lib", "st", "ST_remove", "$s,-", text.c_str());
    // The search goes on from the point of removal without looking back: taking "ab" out of "aabb"
    // leaves "ab".
    replaceAll(text, part, "");
    libErrno = 0;
    traceExit("lib", "st", "");
}

bool writeAllTo(int fd, std::string_view text) {
    for (size_t done = 0; done < text.size();) {
        // write may take less than it was given: if 4 of 10 bytes go out, the next turn starts at
        // offset 4 with 6 left. On failure errno is still that of the write.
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
    // Needed for creating the folder and for syncing it at the end: "a.txt" gives ".", "/a.txt"
    // gives "/", and "/d/a.txt" gives "/d".
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : path.substr(0, slash);
    if (createFolders && slash != std::string::npos && slash > 0 && !makeDirectories(folder))
        return false;
    // The temporary file sits beside the target because rename cannot cross file systems. mkstemp
    // writes the chosen name over the X's, so the string then holds the real path.
    std::string temporary = path + ".XXXXXX";
    int fd = ::mkstemp(temporary.data());
    if (fd < 0) return false;
    // mkstemp creates the file for its owner alone, so the final permissions are set before the
    // rename makes it visible under path.
    struct stat old;
    if (::stat(path.c_str(), &old) == 0) {
        // Owner first, as a change of owner may clear the set-id bits. Only
        // root may give a file away; for others the owner stays theirs.
        if (::fchown(fd, old.st_uid, old.st_gid) != 0) errno = 0;
        ::fchmod(fd, old.st_mode & 07777);
    } else {
        ::fchmod(fd, 0666 & ~currentUmask());
    }
    // writeBody must leave fd open, as it is synced and closed here. The sync comes before the
    // rename, or a crash could leave path naming a file whose data never reached the disk.
    bool good = writeBody(fd);
    good = good && ::fsync(fd) == 0;
    // The close stands first in the expression so that the descriptor is released even when an
    // earlier step failed.
    good = ::close(fd) == 0 && good;
    good = good && std::rename(temporary.c_str(), path.c_str()) == 0;
    if (!good) {
        // The removal may change errno, which has to tell the caller why the write failed.
        int err = errno;
        std::remove(temporary.c_str());
        errno = err;
        return false;
    }
    // The rename itself lasts once the folder is on disk too.
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // From here on the new contents are in place, so a folder that cannot be opened or synced does
    // not turn the result into a failure.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}
