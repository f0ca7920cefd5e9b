/*
 * Decides whether a trace call yields a line and writes that line to the outputs switched on; the
 * daily log is written here too. One state object behind a recursive lock holds outputs, level
 * sets, file handle and indentation, and an atomic flag mirrors whether any output is on, so
 * silent calls cost no lock. Entry and exit calls ask the level sets first, then format their text
 * and pass it to the common line writer, while plain trace output skips the level test. Outputs
 * and levels have to be set before entry and exit lines appear.
 */
#include "support/trace.h"

#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

#include "support/dt.h"
#include "support/fileio.h"
#include "support/workdirs.h"
#include "support/message.h"

namespace trace {

// Mirrors outputs != 0. Code here that changes outputs also updates this flag while holding the
// lock, because the trace calls test it without locking.
std::atomic<bool> anyOutputOn{false};

namespace {

struct State {
    // Recursive: formatting a line may trace, which the guard then drops.
    std::recursive_mutex lock;
    // Mask of Output values; 9 means File and Stderr together.
    unsigned outputs = 0;
    std::string fileName;
    FILE* file = nullptr;
    // Keyed by module first, then library.
    std::map<std::pair<std::string, std::string>, std::string> pairLevels;
    std::map<std::string, std::string> nameLevels;
    // Three blanks for each announced entry that has not been closed by an exit.
    std::string indent;
    // True while a line is being written; a nested trace call on the same thread gets through the
    // recursive lock and is stopped by this.
    bool guard = false;
    // The program's two identifying names; they never differ here.
    std::string programName;
};

// Built on first use, so tracing also works from the constructors of other static objects.
State& state() {
    static State s;
    return s;
}

// The caller holds the lock. The null pointer tells writeTraceLine to open the file again for its
// next line.
void closeFile(State& s) {
    if (s.file) {
        std::fclose(s.file);
        s.file = nullptr;
    }
}

}  // namespace

// The trace file stays open only if the new mask still has a file output: going from 1 to 9 keeps
// it, going from 1 to 8 closes it.
void setOutputs(unsigned mask) {
    State& s = state();
    std::lock_guard<std::recursive_mutex> hold(s.lock);
    if (!(mask & (File | FileReopen))) closeFile(s);
    s.outputs = mask;
    anyOutputOn = mask != 0;
}

unsigned outputs() {
    std::lock_guard<std::recursive_mutex> hold(state().lock);
    return state().outputs;
}

void setTraceFileName(std::string_view name) {
    State& s = state();
    std::lock_guard<std::recursive_mutex> hold(s.lock);
    // Closing here makes the next line open the file under the new name.
    closeFile(s);
    s.fileName = name;
}

void setLevels(std::string_view module, std::string_view library, std::string_view levels) {
    std::lock_guard<std::recursive_mutex> hold(state().lock);
    state().pairLevels[{std::string(module), std::string(library)}] = levels;
}

void setLevels(std::string_view name, std::string_view levels) {
    std::lock_guard<std::recursive_mutex> hold(state().lock);
    state().nameLevels[std::string(name)] = levels;
}

void reset() {
    State& s = state();
    std::lock_guard<std::recursive_mutex> hold(s.lock);
    closeFile(s);
    s.outputs = 0;
    s.fileName.clear();
    s.pairLevels.clear();
    s.nameLevels.clear();
    s.indent.clear();
    s.guard = false;
    s.programName.clear();
    anyOutputOn = false;
}

}  // namespace trace

using trace::state;

// The first set found decides alone: the pair's, then the module's, then the library's. An empty
// set for the pair thus silences it even if the library's set would allow the level.
bool isTraceEnabledSlow(const char* library, const char* module, const char* level) {
    auto& s = state();
    std::lock_guard<std::recursive_mutex> hold(s.lock);
    if (s.outputs == 0) return false;
    const std::string* set = nullptr;
    std::string lib = library ? library : "", mod = module ? module : "";
    auto p = s.pairLevels.find({mod, lib});
    if (p != s.pairLevels.end()) {
        set = &p->second;
    } else if (auto m = s.nameLevels.find(mod); m != s.nameLevels.end()) {
        set = &m->second;
    } else if (auto l = s.nameLevels.find(lib); l != s.nameLevels.end()) {
        set = &l->second;
    }
    if (!set) return false;
    // One shared character is enough, and "*" or "x" in the set admits every level. For level "e"
    // the search is for any of "e*x", so the set "se" matches and "ls" does not.
    return set->find_first_of(std::string(level ? level : "") + "*x") != std::string::npos;
}

namespace {

// Sends one finished line to the outputs switched on. The lock is held throughout, so lines of
// different threads cannot mix.
void writeTraceLine(const std::string& text) {
    auto& s = state();
    std::lock_guard<std::recursive_mutex> hold(s.lock);
    if (s.guard) return;
    s.guard = true;
    const bool fileOut = s.outputs & (trace::File | trace::FileReopen);
    bool fileOk = true;
    if (fileOut && !s.file) {
        // An absolute name is used as given, a relative one is placed in the trace directory.
        std::string path = s.fileName.empty() || s.fileName[0] == '/'
                               ? s.fileName
                               : tracePath(s.fileName);
        s.file = std::fopen(path.c_str(), "w+");
        if (!s.file) {
            std::fprintf(stderr, "%s\n",
                         formatMessage("Could not open trace file $s; file tracing disabled: $s",
                                       path.c_str(), errnoText().c_str())
                             .c_str());
            // Dropping the bits prevents a new attempt, and a new message, for every later line.
            // If no other output remains, the flag goes off as well.
            s.outputs &= ~(trace::File | trace::FileReopen);
            trace::anyOutputOn = s.outputs != 0;
            fileOk = false;
        }
    }
    if (fileOk) {
        // Text that already ends in a line feed gets a blank after it instead of a second line
        // feed, which would leave an empty line.
        char end = !text.empty() && text.back() == '\n' ? ' ' : '\n';
        if (s.outputs & trace::Stderr)
            std::fprintf(stderr, "%s%s%c", s.indent.c_str(), text.c_str(), end);
        if (s.file && fileOut) {
            std::fprintf(s.file, "%s%s%c", s.indent.c_str(), text.c_str(), end);
            if (s.outputs & trace::FileReopen) {
                std::fclose(s.file);
                s.file = nullptr;
            } else {
                // Flushed line by line, so the lines written so far are in the file even if the
                // program crashes.
                std::fflush(s.file);
            }
        }
        if (s.outputs & trace::GlobalFile) {
            // Opened for appending and closed again for each line, so earlier content is kept. As
            // other programs may write here too, each line carries date, time and program name.
            std::string path = tracePath("gtrace");
            FILE* g = std::fopen(path.c_str(), "a");
            if (!g) {
                std::fprintf(stderr, "%s\n",
                             formatMessage("Trace error: Could not open global trace file '$s'; "
                                           "this mode is now off: $s",
                                           path.c_str(), errnoText().c_str())
                                 .c_str());
                s.outputs &= ~trace::GlobalFile;
                trace::anyOutputOn = s.outputs != 0;
            } else {
                time_t now = DT_time();
                int y, mo, d, h, mi, se;
                DT_timetogreg(now, y, mo, d);
                DT_timetohms(now, h, mi, se);
                std::fprintf(g, "%04d%02d%02d %02d%02d%02d %-6s: %s%s%c", y, mo, d, h, mi, se,
                             s.programName.c_str(), s.indent.c_str(), text.c_str(), end);
                std::fclose(g);
            }
        }
    }
    s.guard = false;
}

}  // namespace

// The text is written as it stands; a "$" in it is not taken for a format marker.
void traceOutputText(std::string_view text) {
    if (!trace::anyOutputOn) return;
    writeTraceLine(std::string(text));
}

void traceOutput(const char* text, ...) {
    if (!trace::anyOutputOn || !text) return;
    va_list args;
    va_start(args, text);
    std::string line = formatMessageV(text, args);
    va_end(args);
    writeTraceLine(line);
}

void traceEnterSlow(const char* library, const char* module, const char* functionName,
                    const char* argumentFormat, va_list args) {
    // Level "e" governs entry lines and exit lines alike.
    if (!isTraceEnabledSlow(library, module, "e")) return;
    // The name and the argument format become one format: "LogMsg" with "$p,..." gives
    // "LogMsg($p,...) >>".
    std::string format = std::string(functionName ? functionName : "") + "(" +
                         (argumentFormat ? argumentFormat : "") + ") >>";
    writeTraceLine(formatMessageV(format.c_str(), args));
    std::lock_guard<std::recursive_mutex> hold(state().lock);
    // Indents only after the entry line is written, so that line stays at the caller's depth and
    // the lines inside the call move right.
    state().indent += "   ";
}

void traceExitSlow(const char* library, const char* module, const char* resultFormat,
                   va_list args) {
    if (!isTraceEnabledSlow(library, module, "e")) return;
    auto& s = state();
    {
        std::lock_guard<std::recursive_mutex> hold(s.lock);
        // Steps back before writing, so the exit line aligns with its entry line. The size test
        // covers an exit whose entry was not announced, for instance when tracing was switched on
        // in between: an empty indentation stays empty.
        if (s.indent.size() > 2) s.indent.resize(s.indent.size() - 3);
    }
    std::string format = std::string("<<< ") + (resultFormat ? resultFormat : "");
    writeTraceLine(formatMessageV(format.c_str(), args));
}

// Formats the message once, copies it to the trace if that is on, then appends it to the log file.
// If the file cannot be opened, the message goes to standard error so it is not lost.
int LogMsg(const char* format, ...) {
    traceEnter("lib", "log", "LogMsg", "$p,...", static_cast<const void*>(format));
    time_t now = DT_time();
    int year, month, day, hours, minutes, seconds;
    DT_timetogreg(now, year, month, day);
    DT_timetohms(now, hours, minutes, seconds);

    va_list args;
    va_start(args, format);
    std::string message = formatMessageV(format, args);
    va_end(args);
    // A message of 3000 bytes keeps its first 2047.
    if (message.size() > 2047) message.resize(2047);
    if (trace::anyOutputOn) traceOutputText(message);

    char name[32];
    // Name and line stamp come from the same clock reading, so a message logged around midnight
    // lands in the file of its own day.
    std::snprintf(name, sizeof name, "log-%04d%02d%02d", year, month, day);
    std::string path = logPath(name);
    if (FILE* f = FU_open(path.c_str(), FU_APPEND)) {
        std::fprintf(f, "%02d:%02d:%02d %-6s: %s\n", hours, minutes, seconds, "",
                     message.c_str());
        FU_close(f);
    } else {
        // Saved at once, since the formatting calls below may change errno.
        int err = errno;
        std::fputs(formatMessage("LogMsg: Failed open of file \"$s\": $n\n", path.c_str(), err)
                       .c_str(),
                   stderr);
        std::fputs(formatMessage("Message was: \"$s\"\n", message.c_str()).c_str(), stderr);
    }
    traceExit("lib", "log", "($n)", 0);
    return 0;
}
