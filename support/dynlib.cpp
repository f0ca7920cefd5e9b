/*
 * Opens shared libraries and looks up their functions, wording each failure for the caller.
 */
#include "support/dynlib.h"

#include <dlfcn.h>

void* openLibrary(const char* name, const char* neededBy, std::string& error) {
    // RTLD_NOW makes unresolved functions fail here, not at their first call.
    void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        error = std::string("cannot load ") + name + ", which " + neededBy +
                " needs: " + (why ? why : "unknown error");
    }
    return handle;
}

void* librarySymbol(void* handle, const char* library, const char* name, std::string& error) {
    ::dlerror();
    void* symbol = ::dlsym(handle, name);
    // An error already noted is kept, so several lookups can share one string.
    if (symbol || !error.empty()) return symbol;
    const char* why = ::dlerror();
    error = std::string("cannot use ") + library + ": " +
            (why ? why : std::string(name) + " is missing");
    return symbol;
}
