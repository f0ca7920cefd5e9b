// The daily log and the (normally silent) trace facility.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

// Appends one line to today's log file "log-YYYYMMDD" in the log directory.
// The format is the typed form of formatMessage. Always returns 0.
int LogMsg(const char* format, ...);

namespace trace {

// True when any trace output is switched on; the cheap test every trace call
// makes first. The trace is the process's, shared by every crawl and thread
// (one file, one configuration): its state is locked, lines never interleave.
extern std::atomic<bool> anyOutputOn;

enum Output { File = 1, FileReopen = 2, GlobalFile = 4, Stderr = 8 };

// Switch outputs on or off (a mask of Output values).
void setOutputs(unsigned mask);
unsigned outputs();
void setTraceFileName(std::string_view name);
// Level sets: for a (module, library) pair, or for a single name.
void setLevels(std::string_view module, std::string_view library, std::string_view levels);
void setLevels(std::string_view name, std::string_view levels);
// Back to the initial state: all outputs off, no levels, no indentation.
void reset();

}  // namespace trace

bool isTraceEnabledSlow(const char* library, const char* module, const char* level);
inline bool isTraceEnabled(const char* library, const char* module, const char* level) {
    return trace::anyOutputOn && isTraceEnabledSlow(library, module, level);
}

// One trace line; with arguments the text is first formatted in the typed form.
void traceOutput(const char* text, ...);
void traceOutputText(std::string_view text);

// Entry and exit announcements of library functions.
void traceEnterSlow(const char* library, const char* module, const char* functionName,
                    const char* argumentFormat, va_list args);
void traceExitSlow(const char* library, const char* module, const char* resultFormat,
                   va_list args);

#include <cstdarg>
inline void traceEnter(const char* library, const char* module, const char* functionName,
                       const char* argumentFormat, ...) {
    if (!trace::anyOutputOn) return;
    va_list args;
    va_start(args, argumentFormat);
    traceEnterSlow(library, module, functionName, argumentFormat, args);
    va_end(args);
}
inline void traceExit(const char* library, const char* module, const char* resultFormat, ...) {
    if (!trace::anyOutputOn) return;
    va_list args;
    va_start(args, resultFormat);
    traceExitSlow(library, module, resultFormat, args);
    va_end(args);
}

namespace trace {
// Parses the textual trace configuration ("lib/mod=levels;name=levels") and
// applies it; returns false when the text has no valid entry. Implemented with
// the regular-expression engine (traceconfig.cpp).
bool configure(std::string_view text);
// Reads ARBORMAP_TRACE from the environment; when set, applies it and sends
// trace output to standard error.
void configureFromEnvironment();
}  // namespace trace
