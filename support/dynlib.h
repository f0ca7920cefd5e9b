// Shared libraries opened at run time, by the commands that need them only
// (see app/webui/mhdlib.h and net/ssllib.h): never closed, since their
// functions may be called until the process ends.
#pragma once

#include <cstdlib>
#include <string>

// The library by name; null with error set ("cannot load NAME, which
// NEEDEDBY needs: why") when it cannot be opened.
void* openLibrary(const char* name, const char* neededBy, std::string& error);

// The function name of the library opened as handle (called library in
// messages) into out. Only the first missing one is reported in error.
void* librarySymbol(void* handle, const char* library, const char* name, std::string& error);
template <typename F>
void resolveSymbol(void* handle, const char* library, const char* name, F& out,
                   std::string& error) {
    out = reinterpret_cast<F>(librarySymbol(handle, library, name, error));
}

// A library's table of functions once it is opened and resolved: the table,
// or why it could not be made.
template <typename Table>
struct LoadedLibrary {
    Table table{};
    std::string error;  // empty when table is complete

    // The table; null with error set when it could not be made.
    const Table* get(std::string& why) const {
        if (error.empty()) return &table;
        why = error;
        return nullptr;
    }
    // The table, for callers that had it from get before.
    const Table& checked() const {
        if (!error.empty()) std::abort();
        return table;
    }
};
