/*
 * Loads libmosquitto at run time into a table of function pointers, once for the process. The
 * first call of mosquitto() does the work, and every later one gives the same answer from the
 * static variables. A caller gets the whole table or nullptr, so it need not check single entries.
 */
#include "mosquittolib.h"

#include "remote/loadedlibrary.h"

#include <mutex>

using namespace Qt::StringLiterals;

namespace conference {

using desktop::resolve;

// May be called from several threads: call_once makes the others wait until the first has
// finished. A failure is kept as well, and no later call tries again. why may be null and is left
// alone on success.
const Mosquitto* mosquitto(QString* why)
{
    static Mosquitto functions;
    static QString failure;
    static std::once_flag loaded;
    std::call_once(loaded, [] {
        void* library = desktop::loadLibrary(KELNA_MOSQUITTO_SONAME, "libmosquitto1", &failure);
        if (!library)
            return;
        Mosquitto& f = functions;
        // Stops at the first name not found, which leaves the pointers after it null; failure is
        // then set, so a table filled in part is never handed out.
        const bool all = resolve(library, "mosquitto_lib_init", f.lib_init)
                         && resolve(library, "mosquitto_new", f.create)
                         && resolve(library, "mosquitto_destroy", f.destroy)
                         && resolve(library, "mosquitto_int_option", f.int_option)
                         && resolve(library, "mosquitto_tls_psk_set", f.tls_psk_set)
                         && resolve(library, "mosquitto_tls_set", f.tls_set)
                         && resolve(library, "mosquitto_username_pw_set", f.username_pw_set)
                         && resolve(library, "mosquitto_will_set", f.will_set)
                         && resolve(library, "mosquitto_connect_async", f.connect_async)
                         && resolve(library, "mosquitto_disconnect", f.disconnect)
                         && resolve(library, "mosquitto_publish", f.publish)
                         && resolve(library, "mosquitto_subscribe", f.subscribe)
                         && resolve(library, "mosquitto_socket", f.socket)
                         && resolve(library, "mosquitto_want_write", f.want_write)
                         && resolve(library, "mosquitto_loop_read", f.loop_read)
                         && resolve(library, "mosquitto_loop_write", f.loop_write)
                         && resolve(library, "mosquitto_loop_misc", f.loop_misc)
                         && resolve(library, "mosquitto_connect_callback_set", f.connect_callback_set)
                         && resolve(library, "mosquitto_disconnect_callback_set", f.disconnect_callback_set)
                         && resolve(library, "mosquitto_message_callback_set", f.message_callback_set)
                         && resolve(library, "mosquitto_subscribe_callback_set", f.subscribe_callback_set)
                         && resolve(library, "mosquitto_publish_callback_set", f.publish_callback_set)
                         && resolve(library, "mosquitto_strerror", f.strerror)
                         && resolve(library, "mosquitto_connack_string", f.connack_string);
        if (!all) {
            failure = u"%1 lacks a function this program needs"_s.arg(QString::fromUtf8(KELNA_MOSQUITTO_SONAME));
            return;
        }
        // The library wants this before any other of its functions, and here it has run before
        // anyone receives the table.
        if (f.lib_init() != MOSQ_ERR_SUCCESS)
            failure = u"%1 cannot be set up"_s.arg(QString::fromUtf8(KELNA_MOSQUITTO_SONAME));
    });
    // The text is the only sign of failure, so every way out of the loading that fails has to
    // leave it non-empty.
    if (!failure.isEmpty()) {
        if (why)
            *why = failure;
        return nullptr;
    }
    return &functions;
}

} // namespace conference
