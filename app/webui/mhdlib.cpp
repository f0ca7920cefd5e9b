/*
 * Fills one table of libmicrohttpd's function pointers for the whole process, the first time
 * either public function is called. loadMhdLib is the one that can report a failure, so it has to
 * come first; mhd then gives the same table with no way to return an error.
 */
#include "app/webui/mhdlib.h"

#include "support/dynlib.h"

namespace {

using Loaded = LoadedLibrary<MhdLib>;

Loaded openMhd() {
    Loaded loaded;
    std::string& error = loaded.error;
    void* handle = openLibrary(ARBORMAP_MICROHTTPD_SONAME, "the web UI", error);
    if (!handle) return loaded;
    MhdLib& l = loaded.table;
    // Each field is named as its function without the prefix.
#define FROM_MHD(field) \
    resolveSymbol(handle, ARBORMAP_MICROHTTPD_SONAME, "MHD_" #field, l.field, error)
    // A field added to MhdLib needs a line of its own here, or its pointer is not looked up.
    FROM_MHD(start_daemon);
    FROM_MHD(stop_daemon);
    FROM_MHD(get_daemon_info);
    FROM_MHD(get_fdset2);
    FROM_MHD(get_timeout);
    FROM_MHD(run_from_select);
    FROM_MHD(suspend_connection);
    FROM_MHD(resume_connection);
    FROM_MHD(create_response_from_buffer);
    FROM_MHD(add_response_header);
    FROM_MHD(queue_response);
    FROM_MHD(destroy_response);
    FROM_MHD(lookup_connection_value);
    FROM_MHD(get_connection_values);
    FROM_MHD(create_post_processor);
    FROM_MHD(post_process);
    FROM_MHD(destroy_post_processor);
#undef FROM_MHD
    return loaded;
}

const Loaded& loaded() {
    // Initialised once even when threads race for it. A failed load is kept as well, so later
    // calls do not try again.
    static const Loaded once = openMhd();
    return once;
}

}  // namespace

const MhdLib* loadMhdLib(std::string& error) {
    return loaded().get(error);
}

const MhdLib& mhd() {
    return loaded().checked();  // a caller that skipped loadMhdLib aborts
}
