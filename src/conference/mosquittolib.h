#pragma once
// libmosquitto, loaded when a conference is first joined or followed rather
// than linked: it brings OpenSSL with it, which a clock that never meets a
// conference should not carry. The functions keep the header's own types.
#include <mosquitto.h>

#include <QString>

namespace conference {

struct Mosquitto {
    decltype(&mosquitto_lib_init) lib_init;
    decltype(&mosquitto_new) create;
    decltype(&mosquitto_destroy) destroy;
    decltype(&mosquitto_int_option) int_option;
    decltype(&mosquitto_tls_psk_set) tls_psk_set;
    decltype(&mosquitto_tls_set) tls_set;
    decltype(&mosquitto_username_pw_set) username_pw_set;
    decltype(&mosquitto_will_set) will_set;
    decltype(&mosquitto_connect_async) connect_async;
    decltype(&mosquitto_disconnect) disconnect;
    decltype(&mosquitto_publish) publish;
    decltype(&mosquitto_subscribe) subscribe;
    decltype(&mosquitto_socket) socket;
    decltype(&mosquitto_want_write) want_write;
    decltype(&mosquitto_loop_read) loop_read;
    decltype(&mosquitto_loop_write) loop_write;
    decltype(&mosquitto_loop_misc) loop_misc;
    decltype(&mosquitto_connect_callback_set) connect_callback_set;
    decltype(&mosquitto_disconnect_callback_set) disconnect_callback_set;
    decltype(&mosquitto_message_callback_set) message_callback_set;
    decltype(&mosquitto_subscribe_callback_set) subscribe_callback_set;
    decltype(&mosquitto_publish_callback_set) publish_callback_set;
    decltype(&mosquitto_strerror) strerror;
    decltype(&mosquitto_connack_string) connack_string;
};

// The library's functions, loaded and initialised once for the program's
// life; nullptr and why when it cannot be loaded.
const Mosquitto* mosquitto(QString* why);

} // namespace conference
