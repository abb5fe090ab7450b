// Inside the login library: the context and login object records and the helpers the library's
// files share (logging, sending, the packet handlers). Not for the library's users.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "handshake/LoginPacketReader.h"
#include "handshake/handshake.h"

struct handshake_port_list {
    static constexpr size_t kCapacity = 512;
    uint16_t ports[kCapacity];
    size_t count;
};

struct handshake_ctx {
    int log_level; // 0 until applied: every line passes
    handshake_option* options;
    size_t option_count;
    uint16_t tcp_data_port;      // network byte order; nothing sets it
    uint16_t last_udp_data_port; // network byte order
    handshake_port_list tcp_ports;
    handshake_port_list udp_ports;
    handshake_port_list faketcp_ports;
    uint16_t tcp_connections;
    uint16_t udp_connections;
    uint16_t heartbeat_interval;
    uint16_t heartbeat_max_times;
    uint16_t dns_masq_port; // as sent
    handshake_send_cb send;
    handshake_log_cb log;
    handshake_event_cb auth_success;
    handshake_event_cb auth_failure;
    handshake_event_cb terminate;
    handshake_token_cb session_token;
    handshake_token_cb tunnel_token;
    handshake_event_cb heartbeat;
    handshake_port_pair_cb data_ports;
    handshake_port_pair_cb connection_counts;
    handshake_text_cb game_area_dns;
    handshake_reconnect_check_cb reconnect_check;
    handshake_event_cb reconnect_accepted;
    handshake_event_cb reconnect_refused;
    handshake_port_cb dns_masq_port_cb;
    handshake_port_list_cb tcp_ports_cb;
    handshake_port_list_cb udp_ports_cb;
    handshake_port_list_cb faketcp_ports_cb;
    handshake_game_area_dns_lookup game_area_dns_lookup;
};

struct handshake_chosen_ports {
    uint16_t ports[kvproxy::login::kPortsPerList];
    uint8_t count;
};

struct handshake {
    uint32_t state;
    void* user;
    handshake_ctx* ctx;
    uint8_t send_buffer[kvproxy::login::kBufferSize];
    uint8_t recv_buffer[kvproxy::login::kBufferSize];
    uint64_t used;
    uint64_t checked;
    bool authenticated;
    uint32_t auth_type;
    uint32_t heartbeat_interval;
    uint32_t heartbeat_max_times;
    uint32_t user_id;
    uint16_t mtu;
    uint32_t peer_version;
    char user_name[kvproxy::login::kUserNameMax + 1];
    char password[kvproxy::login::kPasswordMax + 1];
    char game_area[kvproxy::login::kGameAreaMax + 1];
    char tunnel_name[kvproxy::login::kLongTextMax + 1];
    char client_mode[kvproxy::login::kLongTextMax + 1];
    uint32_t game_area_id;
    uint32_t acce_area_id;
    char product_line[kvproxy::login::kProductLineMax + 1];
    char client_version[kvproxy::login::kShortTextMax + 1];
    char acce_identifier[kvproxy::login::kShortTextMax + 1];
    char shunt_identifier[kvproxy::login::kShortTextMax + 1];
    handshake_chosen_ports tcp_ports;
    handshake_chosen_ports udp_ports;
    handshake_chosen_ports faketcp_ports;
    uint16_t error_code;
    char error_text[8];
    uint16_t ref_count;
    bool freed;
    uint16_t terminate_cause;
    char* terminate_message;
    uint16_t terminate_code;
};

namespace kvproxy::login {

// Formats a line into at most 2048 bytes and hands it to the context's log callback when the
// context's level lets it pass.
void hsLog(const handshake_ctx* ctx, int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Hands n bytes of the send buffer to the send callback.
void hsSend(handshake* hs, size_t n);
// The low byte of a fresh random number: identifiers of heartbeats, terminates, reconnect replies.
uint8_t randomId();
// Copies a text, cut to `limit` bytes, into a zero-terminated field of limit + 1 bytes.
void copyText(char* field, size_t limit, const char* text);
// Picks the responder's ports for a new or reset login object.
void choosePorts(handshake* hs);
void clearReceiveBuffer(handshake* hs);
// Frees the object and its terminate message.
void destroy(handshake* hs);

// Packet handlers, called by handshake_input with a whole packet.
void onConfigurePacket(handshake* hs, const Packet& packet);
void onPapResult(handshake* hs, const Packet& packet);
void onChapPacket(handshake* hs, const Packet& packet);
// Responder side of the configure protocol.
void onConfigureRequest(handshake* hs, const Packet& packet);
void onReconnectRequest(handshake* hs, const Packet& packet);

} // namespace kvproxy::login
