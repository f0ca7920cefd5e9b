// GNU libmicrohttpd, opened at run time when the web UI's server starts:
// linking it (and the TLS libraries it pulls in) would cost every command,
// crawls included, about 3 ms of start-up.
#pragma once

#include <microhttpd.h>

#include <string>

// The library's functions in use, with the header's types.
struct MhdLib {
    decltype(&MHD_start_daemon) start_daemon;
    decltype(&MHD_stop_daemon) stop_daemon;
    decltype(&MHD_get_daemon_info) get_daemon_info;
    decltype(&MHD_get_fdset2) get_fdset2;
    decltype(&MHD_get_timeout) get_timeout;
    decltype(&MHD_run_from_select) run_from_select;
    decltype(&MHD_suspend_connection) suspend_connection;
    decltype(&MHD_resume_connection) resume_connection;
    decltype(&MHD_create_response_from_buffer) create_response_from_buffer;
    decltype(&MHD_add_response_header) add_response_header;
    decltype(&MHD_queue_response) queue_response;
    decltype(&MHD_destroy_response) destroy_response;
    decltype(&MHD_lookup_connection_value) lookup_connection_value;
    decltype(&MHD_get_connection_values) get_connection_values;
    decltype(&MHD_create_post_processor) create_post_processor;
    decltype(&MHD_post_process) post_process;
    decltype(&MHD_destroy_post_processor) destroy_post_processor;
};

// The library, opened and resolved on the first call (once, for every
// thread); nullptr when it cannot be, with the reason in error.
const MhdLib* loadMhdLib(std::string& error);
// The library once loadMhdLib has succeeded.
const MhdLib& mhd();
