#include "app/webui/mhdlib.h"

#include <dlfcn.h>

#include <cstdlib>

namespace {

struct Loaded {
    MhdLib lib{};
    std::string error;  // empty when lib is complete
};

// Reports the first missing function only.
template <typename F>
void resolve(void* handle, const char* name, F& out, std::string& error) {
    ::dlerror();
    out = reinterpret_cast<F>(::dlsym(handle, name));
    if (out || !error.empty()) return;
    const char* why = ::dlerror();
    error = std::string("cannot use ") + ARBORMAP_MICROHTTPD_SONAME + ": " +
            (why ? why : std::string(name) + " is missing");
}

Loaded openLibrary() {
    Loaded loaded;
    std::string& error = loaded.error;
    // Never closed: connections call into it until the process ends.
    void* handle = ::dlopen(ARBORMAP_MICROHTTPD_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        error = std::string("cannot load ") + ARBORMAP_MICROHTTPD_SONAME +
                ", which the web UI needs: " + (why ? why : "unknown error");
        return loaded;
    }
    MhdLib& l = loaded.lib;
    resolve(handle, "MHD_start_daemon", l.start_daemon, error);
    resolve(handle, "MHD_stop_daemon", l.stop_daemon, error);
    resolve(handle, "MHD_get_daemon_info", l.get_daemon_info, error);
    resolve(handle, "MHD_get_fdset2", l.get_fdset2, error);
    resolve(handle, "MHD_get_timeout", l.get_timeout, error);
    resolve(handle, "MHD_run_from_select", l.run_from_select, error);
    resolve(handle, "MHD_suspend_connection", l.suspend_connection, error);
    resolve(handle, "MHD_resume_connection", l.resume_connection, error);
    resolve(handle, "MHD_create_response_from_buffer", l.create_response_from_buffer, error);
    resolve(handle, "MHD_add_response_header", l.add_response_header, error);
    resolve(handle, "MHD_queue_response", l.queue_response, error);
    resolve(handle, "MHD_destroy_response", l.destroy_response, error);
    resolve(handle, "MHD_lookup_connection_value", l.lookup_connection_value, error);
    resolve(handle, "MHD_get_connection_values", l.get_connection_values, error);
    resolve(handle, "MHD_create_post_processor", l.create_post_processor, error);
    resolve(handle, "MHD_post_process", l.post_process, error);
    resolve(handle, "MHD_destroy_post_processor", l.destroy_post_processor, error);
    return loaded;
}

const Loaded& loaded() {
    static const Loaded once = openLibrary();
    return once;
}

}  // namespace

const MhdLib* loadMhdLib(std::string& error) {
    const Loaded& l = loaded();
    if (!l.error.empty()) {
        error = l.error;
        return nullptr;
    }
    return &l.lib;
}

const MhdLib& mhd() {
    const Loaded& l = loaded();
    if (!l.error.empty()) std::abort();  // a caller skipped loadMhdLib
    return l.lib;
}
