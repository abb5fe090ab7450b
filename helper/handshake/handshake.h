// The relay login library: runs the login protocol for one control-channel connection at a time,
// for the client that logs in and for the responder that answers configure and reconnect
// requests. It does no I/O and has no timer or thread: packets go out through the host's send
// callback, the host feeds received bytes to handshake_input, and every outcome comes back
// through a callback that carries the host's user data.
//
// A context (handshake_ctx) holds the callbacks, named options, the log level and the ports a
// responder hands out; a login object (handshake) holds one connection's state, negotiated values,
// credentials and its two fixed 2048-byte buffers. Everything of one context is used on one
// thread. Log lines begin with "(handshake) " and carry levels 1 trace, 2 debug, 4 info, 8 warn
// and 16 error.
#pragma once

#include <cstddef>
#include <cstdint>

struct handshake_ctx;
struct handshake;

enum handshake_state : uint32_t {
    HS_INIT = 0,         // new or reset; also after an authentication failure
    HS_CONFIGURE = 1,    // configure request sent
    HS_AUTHENTICATE = 2, // configure ack received (client) or sent (responder)
    HS_HANGUP = 3,       // reconnect request sent, or hung up by the host
    HS_RECOVER = 4,      // set by the host before a reconnect request
    HS_STOP = 5,         // every arriving packet is dropped
    HS_RUNNING = 15,     // the exchange has an outcome; the callbacks said which
};

enum handshake_log_level : int {
    HS_LOG_TRACE = 1,
    HS_LOG_DEBUG = 2,
    HS_LOG_INFO = 4,
    HS_LOG_WARN = 8,
    HS_LOG_ERROR = 16,
};

enum handshake_option_type : int { HS_OPTION_INT = 1, HS_OPTION_STRING = 2 };

struct handshake_option {
    char* name;
    int type;
    int32_t value;
    char* text;
    handshake_option* next;
};

// Callbacks. Each receives the login object first and its user data last, except the log
// callback and the game-area DNS lookup. Only the results of the reconnect check and the lookup
// are used.
typedef long (*handshake_send_cb)(handshake* hs, const uint8_t* bytes, size_t count, void* user);
typedef void (*handshake_log_cb)(const char* line, int level);
typedef void (*handshake_event_cb)(handshake* hs, void* user);
typedef long (*handshake_token_cb)(handshake* hs, const uint8_t* bytes, size_t count, void* user);
typedef void (*handshake_port_pair_cb)(handshake* hs, uint16_t tcp, uint16_t udp, void* user);
typedef void (*handshake_text_cb)(handshake* hs, const char* text, size_t length, void* user);
// Returns 0 to accept the reconnect.
typedef int (*handshake_reconnect_check_cb)(handshake* hs, uint32_t token_id, const uint8_t* token, size_t count,
                                            void* user);
typedef void (*handshake_port_cb)(handshake* hs, uint16_t port, void* user);
typedef void (*handshake_port_list_cb)(handshake* hs, const uint16_t* ports, size_t count, void* user);
typedef const char* (*handshake_game_area_dns_lookup)(const char* game_area);

// Context. send, auth_success, auth_failure, terminate and session_token are required; without one
// of them (or without memory) the result is none.
handshake_ctx* handshake_ctx_create(handshake_send_cb send, handshake_log_cb log, handshake_event_cb auth_success,
                                    handshake_event_cb auth_failure, handshake_event_cb terminate,
                                    handshake_token_cb session_token, handshake_token_cb tunnel_token,
                                    handshake_event_cb heartbeat, handshake_port_pair_cb data_ports,
                                    handshake_port_pair_cb connection_counts, handshake_text_cb game_area_dns,
                                    handshake_reconnect_check_cb reconnect_check, handshake_event_cb reconnect_accepted,
                                    handshake_event_cb reconnect_refused);
void handshake_ctx_destroy(handshake_ctx* ctx);
// 0, or -1 when the name is taken or memory runs out.
int handshake_ctx_add_option_int(handshake_ctx* ctx, const char* name, int32_t value);
int handshake_ctx_add_option_string(handshake_ctx* ctx, const char* name, const char* text);
const handshake_option* handshake_ctx_get_option(handshake_ctx* ctx, const char* name);
// Applies the "log_level" option: 1, 2, 4, 8 or 16, otherwise 8. Returns 0.
int handshake_ctx_set_log_level(handshake_ctx* ctx);
// Appends to the responder's port lists (at most 512 distinct ports each).
void handshake_ctx_add_tcp_port(handshake_ctx* ctx, uint16_t port);
void handshake_ctx_add_udp_port(handshake_ctx* ctx, uint16_t port);
void handshake_ctx_add_faketcp_port(handshake_ctx* ctx, uint16_t port);
void handshake_ctx_set_dns_masq_port_cb(handshake_ctx* ctx, handshake_port_cb cb);
void handshake_ctx_set_tcp_ports_cb(handshake_ctx* ctx, handshake_port_list_cb cb);
void handshake_ctx_set_udp_ports_cb(handshake_ctx* ctx, handshake_port_list_cb cb);
void handshake_ctx_set_faketcp_ports_cb(handshake_ctx* ctx, handshake_port_list_cb cb);
void handshake_ctx_set_game_area_dns_cb(handshake_ctx* ctx, handshake_game_area_dns_lookup cb);

// Login object life.
handshake* handshake_create(handshake_ctx* ctx, void* user);
// Back to HS_INIT for a new connection; the authentication type and terminate fields stay.
void handshake_reset(handshake* hs, handshake_ctx* ctx, void* user);
// Frees the object, or, while handshake_input is walking it, marks it to be freed afterwards.
void handshake_free(handshake* hs);
void handshake_ref(handshake* hs);
void handshake_unref(handshake* hs);

// Settings. Texts are cut to their limits (game area 15, tunnel name and client mode 252, product
// line 128, the others 32).
int handshake_set_auth(handshake* hs, uint32_t auth_type, const char* user, const char* password);
void handshake_set_mtu(handshake* hs, uint16_t mtu); // 121..1200 kept, else 1200
uint16_t handshake_get_mtu(const handshake* hs);
void handshake_set_game_area(handshake* hs, const char* text);
void handshake_set_tunnel_name(handshake* hs, const char* text);
void handshake_set_client_mode(handshake* hs, const char* text);
void handshake_set_product_line(handshake* hs, const char* text);
void handshake_set_client_version(handshake* hs, const char* text);
void handshake_set_acce_identifier(handshake* hs, const char* text);
void handshake_set_shunt_identifier(handshake* hs, const char* text);
const char* handshake_get_game_area(const handshake* hs);
const char* handshake_get_client_mode(const handshake* hs);
void handshake_set_game_area_id(handshake* hs, uint32_t id);
uint32_t handshake_get_game_area_id(const handshake* hs);
void handshake_set_acce_area_id(handshake* hs, uint32_t id); // 0 is not taken
void handshake_set_heartbeat(handshake* hs, uint32_t interval, uint32_t max_times);
uint32_t handshake_get_heartbeat_interval(const handshake* hs);
uint32_t handshake_get_heartbeat_maxtimes(const handshake* hs);
void handshake_clear_authenticated(handshake* hs);
handshake_ctx* handshake_get_ctx(const handshake* hs);
void handshake_set_ctx(handshake* hs, handshake_ctx* ctx);
uint32_t* handshake_user_id(handshake* hs);
uint32_t handshake_get_state(const handshake* hs);

// Packets. Each returns 0 when the packet went to the send callback, -1 when it could not be made.
int handshake_configure_magic(handshake* hs, const uint8_t* magic, size_t magic_len);
int handshake_reconnect_magic(handshake* hs, const uint8_t* magic, size_t magic_len, uint32_t token_id,
                              const uint8_t* token, size_t token_len);
int handshake_terminate(handshake* hs);
int handshake_terminate_cause(handshake* hs, uint16_t cause, uint16_t error_code);
int handshake_terminate_cause_message(handshake* hs, uint16_t cause, const char* message, uint16_t error_code);
int handshake_heartbeat(handshake* hs);
void handshake_hangup(handshake* hs);
// Also empties the receive buffer: a reconnect starts on a new channel, and bytes left from the
// old one must not stand in front of the relay's answer.
void handshake_recover(handshake* hs);
void handshake_resume(handshake* hs);
void handshake_stop(handshake* hs);

// Takes bytes received on the control channel and acts on every whole packet. Returns 0, or -1
// when a packet or state was refused (the refused packet is dropped, the following ones are still
// read) or the stream was out of step (the buffer is emptied).
int handshake_input(handshake* hs, const uint8_t* bytes, size_t count);

uint16_t handshake_get_error_code(const handshake* hs);
const char* handshake_get_error_string(handshake* hs);
uint16_t handshake_get_terminate_cause(const handshake* hs);
const char* handshake_get_terminate_message(const handshake* hs);
uint16_t handshake_get_terminate_code(const handshake* hs);
uint16_t handshake_get_udp_data_port(const handshake* hs);

uint32_t handshake_version(uint8_t major, uint8_t minor, uint8_t patch);
char* handshake_version_string(uint32_t version, char* buffer, size_t size);
