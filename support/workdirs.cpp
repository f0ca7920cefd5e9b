// The four working directories: where logs, settings, traces and caches go.
#include "support/workdirs.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace {

// The process's folders, shared by every crawl: set when the program starts
// (or by a test between crawls), read by any thread, so kept under a lock.
struct Directories {
    // Guards the four strings below. It is not recursive, so code holding it must not call the
    // path functions or the setters.
    std::mutex lock;
    std::string log, config, trace, cache;
};

Directories& dirs() {
    static Directories d;
    return d;
}

// An empty name gives the directory without a trailing slash.
std::string joinPath(const std::string& dir, std::string_view name) {
    if (name.empty()) return dir;
    return dir + "/" + std::string(name);
}

}  // namespace

// The path is built as a new string under the lock, so a later change of directory does not affect
// a caller that already has it.
std::string logPath(std::string_view name) {
    std::lock_guard<std::mutex> hold(dirs().lock);
    return joinPath(dirs().log, name);
}
std::string configPath(std::string_view name) {
    std::lock_guard<std::mutex> hold(dirs().lock);
    return joinPath(dirs().config, name);
}
std::string tracePath(std::string_view name) {
    std::lock_guard<std::mutex> hold(dirs().lock);
    return joinPath(dirs().trace, name);
}
std::string cachePath(std::string_view name) {
    std::lock_guard<std::mutex> hold(dirs().lock);
    return joinPath(dirs().cache, name);
}

// The setters store the text as given; the directory is neither checked nor created here.
void setLogDirectory(std::string_view dir) {
    std::lock_guard<std::mutex> hold(dirs().lock);
    dirs().log = dir;
}
void setConfigDirectory(std::string_view dir) {
    std::lock_guard<std::mutex> hold(dirs().lock);
    dirs().config = dir;
}
void setTraceDirectory(std::string_view dir) {
    std::lock_guard<std::mutex> hold(dirs().lock);
    dirs().trace = dir;
}
void setCacheDirectory(std::string_view dir) {
    std::lock_guard<std::mutex> hold(dirs().lock);
    dirs().cache = dir;
}

void setWorkingDirectories(const std::map<std::string, std::string>& env) {
    // An absent variable and an empty one are treated alike.
    auto get = [&](const char* key) -> std::string {
        auto it = env.find(key);
        return it == env.end() ? std::string() : it->second;
    };
    std::string home = get("ARBORMAP_HOME");
    if (!home.empty()) {
        while (home.size() > 1 && home.back() == '/') home.pop_back();
        // One folder serves all four purposes. Its trailing slashes are gone by now because
        // ensureWorkingDirectoryOf compares folders as text, and "/x/" would not equal "/x".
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
        std::string v = get(var);
        if (!v.empty() && v[0] == '/') return v + "/arbormap";
        // With neither an absolute variable nor HOME, the directory stays empty.
        if (user.empty()) return std::string();
        // With HOME "/home/u" and no XDG_CONFIG_HOME, the settings go to
        // "/home/u/.config/arbormap".
        return user + fallback + "/arbormap";
    };
    // Logs and traces share the state directory.
    std::string state = base("XDG_STATE_HOME", "/.local/state");
    setConfigDirectory(base("XDG_CONFIG_HOME", "/.config"));
    setCacheDirectory(base("XDG_CACHE_HOME", "/.cache"));
    setLogDirectory(state);
    setTraceDirectory(state);
}

std::map<std::string, std::string> processEnvironment() {
    std::map<std::string, std::string> env;
    for (char** e = environ; e && *e; ++e) {
        // Split at the first "=", since values may contain more: "A=b=c" gives "A" and "b=c".
        // Entries without "=" are skipped, and of two with the same name the first is kept.
        const char* eq = std::strchr(*e, '=');
        if (eq) env.emplace(std::string(*e, eq - *e), std::string(eq + 1));
    }
    return env;
}

// Works from the top down: for "/a/b/c" it calls itself for "/a/b", which does the same for "/a",
// and each level then makes its own folder. An existing path that is not a directory gives false.
bool makeDirectories(const std::string& dir) {
    if (dir.empty()) return false;
    struct stat st;
    if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    size_t slash = dir.rfind('/');
    // The result is not needed: if the parent is missing, the mkdir below fails too. The test for
    // slash > 0 ends the recursion below the root.
    if (slash != std::string::npos && slash > 0) makeDirectories(dir.substr(0, slash));
    // Only the owner gets access. EEXIST counts as success because another thread or process may
    // have made the folder since the stat call.
    return ::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

// Working directories are created on first write of a file inside them.
void ensureWorkingDirectoryOf(const char* path) {
    std::string p(path);
    size_t slash = p.rfind('/');
    // A bare file name or a file directly under the root has no folder to create.
    if (slash == std::string::npos || slash == 0) return;
    std::string parent = p.substr(0, slash);
    bool working = false;
    {
        // The lock covers only the comparison and is released before the file system is touched.
        Directories& d = dirs();
        std::lock_guard<std::mutex> hold(d.lock);
        // The folder must equal a working directory exactly: with "/w" set, "/w/a.txt" qualifies
        // and "/w/sub/a.txt" does not. Directories that are not set are passed over.
        for (const std::string* dir : {&d.log, &d.config, &d.trace, &d.cache})
            if (!dir->empty() && parent == *dir) working = true;
    }
    if (working) makeDirectories(parent);
}
