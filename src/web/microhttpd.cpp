/*
 * Loads libmicrohttpd at run time and hands out one table of its functions. The first call does
 * the loading and looks the functions up; later calls get the same table or the same failure.
 */
#include "microhttpd.h"

#include "remote/loadedlibrary.h"

#include <mutex>

using namespace Qt::StringLiterals;

namespace web {

using desktop::resolve;

const Microhttpd* microhttpd(QString* why)
{
    static Microhttpd functions;
    static QString failure;
    static std::once_flag loaded;
    // A failed load counts as done too, so it is not tried again while the program runs. Threads
    // that arrive during the load wait for it, and can then read both statics without a lock.
    std::call_once(loaded, [] {
        void* library = desktop::loadLibrary(KELNA_MICROHTTPD_SONAME, "libmicrohttpd12", &failure);
        if (!library)
            return;
        Microhttpd& f = functions;
        // The chain stops at the first name not found and may leave the table half filled; the
        // failure text set below keeps that table from being handed out.
        const bool all = resolve(library, "MHD_start_daemon", f.start_daemon)
                         && resolve(library, "MHD_stop_daemon", f.stop_daemon)
                         && resolve(library, "MHD_run", f.run)
                         && resolve(library, "MHD_get_timeout", f.get_timeout)
                         && resolve(library, "MHD_get_daemon_info", f.get_daemon_info)
                         && resolve(library, "MHD_get_connection_info", f.get_connection_info)
                         && resolve(library, "MHD_lookup_connection_value", f.lookup_connection_value)
                         && resolve(library, "MHD_create_response_from_buffer",
                                    f.create_response_from_buffer)
                         && resolve(library, "MHD_create_response_from_callback",
                                    f.create_response_from_callback)
                         && resolve(library, "MHD_add_response_header", f.add_response_header)
                         && resolve(library, "MHD_queue_response", f.queue_response)
                         && resolve(library, "MHD_destroy_response", f.destroy_response)
                         && resolve(library, "MHD_suspend_connection", f.suspend_connection)
                         && resolve(library, "MHD_resume_connection", f.resume_connection);
        if (!all)
            failure = u"%1 lacks a function this program needs"_s.arg(
                QString::fromUtf8(KELNA_MICROHTTPD_SONAME));
    });
    // An empty text is the mark of success, so a path that gives up in the loading step must leave
    // words in it.
    if (!failure.isEmpty()) {
        if (why)
            *why = failure;
        return nullptr;
    }
    return &functions;
}

} // namespace web
