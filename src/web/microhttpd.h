#pragma once
// libmicrohttpd, loaded when serving starts rather than linked: it brings
// GnuTLS and its libraries with it, a few megabytes that a clock which never
// serves should not carry. The functions keep the header's own types.
#include <microhttpd.h>

#include <QString>

namespace web {

struct Microhttpd {
    decltype(&MHD_start_daemon) start_daemon;
    decltype(&MHD_stop_daemon) stop_daemon;
    decltype(&MHD_run) run;
    decltype(&MHD_get_timeout) get_timeout;
    decltype(&MHD_get_daemon_info) get_daemon_info;
    decltype(&MHD_get_connection_info) get_connection_info;
    decltype(&MHD_lookup_connection_value) lookup_connection_value;
    decltype(&MHD_create_response_from_buffer) create_response_from_buffer;
    decltype(&MHD_create_response_from_callback) create_response_from_callback;
    decltype(&MHD_add_response_header) add_response_header;
    decltype(&MHD_queue_response) queue_response;
    decltype(&MHD_destroy_response) destroy_response;
    decltype(&MHD_suspend_connection) suspend_connection;
    decltype(&MHD_resume_connection) resume_connection;
};

// The library's functions, loaded once for the program's life; nullptr and
// why when it cannot be loaded.
const Microhttpd* microhttpd(QString* why);

} // namespace web
