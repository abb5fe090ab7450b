// Login library: the context (callbacks, named options, log level, responder ports) and the
// logging and sending helpers every other file of the library uses.
#include <cstdio>
#include <cstring>
#include <new>

#include "common/SystemInfo.h"
#include "handshake/priv/handshake_priv.h"

namespace kvproxy::login {

// Lets a line through when its level is at least the context's: with log_level 8, debug (2) is
// dropped and error (16) passes. A null context or log callback makes it a no-op, so callers need
// not check.
void hsLog(const handshake_ctx* ctx, int level, const char* format, ...)
{
    if (ctx == nullptr || ctx->log == nullptr || ctx->log_level > level) {
        return;
    }
    // vsnprintf cuts a longer line to fit and still terminates it.
    char line[kBufferSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    ctx->log(line, level);
}

// Sends the first n bytes of hs->send_buffer, so the packet must have been written there. n is the
// writer's result: 0 after an overflow, and then nothing goes out. The next packet reuses the
// buffer, so the callback has to take the bytes before it returns; its own result is ignored.
void hsSend(handshake* hs, size_t n)
{
    if (n != 0 && hs->ctx != nullptr && hs->ctx->send != nullptr) {
        hs->ctx->send(hs, hs->send_buffer, n, hs->user);
    }
}

uint8_t randomId()
{
    // Keeps the low 8 bits, so 0x12345678 gives 0x78. Zero is a possible id, and ids may repeat.
    return static_cast<uint8_t>(randomU32());
}

} // namespace kvproxy::login

using kvproxy::login::hsLog;

namespace {

// Also takes a half-built option, since delete[] accepts the null name or text left by a failed
// copy.
void freeOption(handshake_option* option)
{
    delete[] option->name;
    delete[] option->text;
    delete option;
}

// The text must not be null. The caller owns the copy and frees it with delete[]; the result is
// null when memory runs out.
char* copyOf(const char* text)
{
    const size_t n = std::strlen(text);
    char* copy = new (std::nothrow) char[n + 1];
    if (copy != nullptr) {
        std::memcpy(copy, text, n + 1);
    }
    return copy;
}

// A name already taken is refused, not replaced, so options handed out by handshake_ctx_get_option
// stay unchanged until the context is destroyed.
int addOption(handshake_ctx* ctx, const char* name, int type, int32_t value, const char* text)
{
    if (ctx == nullptr || name == nullptr) {
        return -1;
    }
    handshake_option* option = nullptr;
    if (handshake_ctx_get_option(ctx, name) == nullptr) {
        // `next` already points at the current head, but the list does not know the new option
        // until ctx->options is set at the end. A failure before that can free it without
        // unlinking anything.
        option = new (std::nothrow) handshake_option{copyOf(name), type, value, nullptr, ctx->options};
    }
    if (option != nullptr && type == HS_OPTION_STRING) {
        // A null text is stored as an empty one, so a string option in the list has a non-null
        // text.
        option->text = copyOf(text != nullptr ? text : "");
    }
    if (option == nullptr || option->name == nullptr || (type == HS_OPTION_STRING && option->text == nullptr)) {
        if (option != nullptr) {
            freeOption(option);
        }
        hsLog(ctx, HS_LOG_WARN, "(handshake) ctx option(%s) add failed.", name);
        return -1;
    }
    ctx->options = option;
    ++ctx->option_count;
    return 0;
}

// Keeps the ports in the order they were added and silently ignores a repeat or a port beyond the
// capacity: adding 443, 80, 443 leaves 443, 80 with a count of 2.
void addPort(handshake_port_list& list, uint16_t port)
{
    if (list.count >= handshake_port_list::kCapacity) {
        return;
    }
    for (size_t i = 0; i < list.count; ++i) {
        if (list.ports[i] == port) {
            return;
        }
    }
    list.ports[list.count++] = port;
}

} // namespace

handshake_ctx* handshake_ctx_create(handshake_send_cb send, handshake_log_cb log, handshake_event_cb auth_success,
                                    handshake_event_cb auth_failure, handshake_event_cb terminate,
                                    handshake_token_cb session_token, handshake_token_cb tunnel_token,
                                    handshake_event_cb heartbeat, handshake_port_pair_cb data_ports,
                                    handshake_port_pair_cb connection_counts, handshake_text_cb game_area_dns,
                                    handshake_reconnect_check_cb reconnect_check, handshake_event_cb reconnect_accepted,
                                    handshake_event_cb reconnect_refused)
{
    // These five are refused here because the login code relies on them; deliverResult, for one,
    // calls session_token without a test.
    if (send == nullptr || auth_success == nullptr || auth_failure == nullptr || terminate == nullptr ||
        session_token == nullptr) {
        return nullptr;
    }
    // The braces zero whatever has no initializer of its own, so the option list starts empty and
    // the callbacks that have separate setters start unset.
    handshake_ctx* ctx = new (std::nothrow) handshake_ctx{};
    if (ctx == nullptr) {
        return nullptr;
    }
    ctx->heartbeat_interval = 15;
    ctx->heartbeat_max_times = 3;
    ctx->send = send;
    ctx->log = log;
    ctx->auth_success = auth_success;
    ctx->auth_failure = auth_failure;
    ctx->terminate = terminate;
    ctx->session_token = session_token;
    ctx->tunnel_token = tunnel_token;
    ctx->heartbeat = heartbeat;
    ctx->data_ports = data_ports;
    ctx->connection_counts = connection_counts;
    ctx->game_area_dns = game_area_dns;
    ctx->reconnect_check = reconnect_check;
    ctx->reconnect_accepted = reconnect_accepted;
    ctx->reconnect_refused = reconnect_refused;
    return ctx;
}

// Frees the options and the context, but not the login objects that still point to it; those must
// not use it afterwards. Null is accepted.
void handshake_ctx_destroy(handshake_ctx* ctx)
{
    if (ctx == nullptr) {
        return;
    }
    while (ctx->options != nullptr) {
        // `next` has to be read before freeOption deletes the node that holds it.
        handshake_option* next = ctx->options->next;
        freeOption(ctx->options);
        ctx->options = next;
    }
    delete ctx;
}

int handshake_ctx_add_option_int(handshake_ctx* ctx, const char* name, int32_t value)
{
    return addOption(ctx, name, HS_OPTION_INT, value, nullptr);
}

int handshake_ctx_add_option_string(handshake_ctx* ctx, const char* name, const char* text)
{
    return addOption(ctx, name, HS_OPTION_STRING, 0, text);
}

// Matches the exact name, case included. The option returned belongs to the context and must not
// be freed by the caller.
const handshake_option* handshake_ctx_get_option(handshake_ctx* ctx, const char* name)
{
    if (ctx == nullptr || name == nullptr) {
        return nullptr;
    }
    for (const handshake_option* option = ctx->options; option != nullptr; option = option->next) {
        if (std::strcmp(option->name, name) == 0) {
            return option;
        }
    }
    return nullptr;
}

// Reads the option once, so it has to be called after "log_level" is added. A missing or
// non-integer option gives WARN without a word; a number outside the five levels, such as 3, gives
// WARN and a log line.
int handshake_ctx_set_log_level(handshake_ctx* ctx)
{
    if (ctx == nullptr) {
        return 0;
    }
    const handshake_option* option = handshake_ctx_get_option(ctx, "log_level");
    if (option == nullptr || option->type != HS_OPTION_INT) {
        ctx->log_level = HS_LOG_WARN;
        return 0;
    }
    switch (option->value) {
    case HS_LOG_TRACE:
    case HS_LOG_DEBUG:
    case HS_LOG_INFO:
    case HS_LOG_WARN:
    case HS_LOG_ERROR:
        ctx->log_level = option->value;
        break;
    default:
        // Set before logging: at level WARN the warning below passes hsLog's filter whatever the
        // level was before.
        ctx->log_level = HS_LOG_WARN;
        hsLog(ctx, HS_LOG_WARN, "(handshake) invalid log_level: %d. set log_level = WARN", option->value);
        break;
    }
    return 0;
}

void handshake_ctx_add_tcp_port(handshake_ctx* ctx, uint16_t port)
{
    if (ctx != nullptr) {
        addPort(ctx->tcp_ports, port);
    }
}

void handshake_ctx_add_udp_port(handshake_ctx* ctx, uint16_t port)
{
    if (ctx != nullptr) {
        addPort(ctx->udp_ports, port);
    }
}

void handshake_ctx_add_faketcp_port(handshake_ctx* ctx, uint16_t port)
{
    if (ctx != nullptr) {
        addPort(ctx->faketcp_ports, port);
    }
}

// Null is ignored here and in the setters below, so a callback can be replaced but not taken away
// again.
void handshake_ctx_set_dns_masq_port_cb(handshake_ctx* ctx, handshake_port_cb cb)
{
    if (ctx != nullptr && cb != nullptr) {
        ctx->dns_masq_port_cb = cb;
    }
}

void handshake_ctx_set_tcp_ports_cb(handshake_ctx* ctx, handshake_port_list_cb cb)
{
    if (ctx != nullptr && cb != nullptr) {
        ctx->tcp_ports_cb = cb;
    }
}

void handshake_ctx_set_udp_ports_cb(handshake_ctx* ctx, handshake_port_list_cb cb)
{
    if (ctx != nullptr && cb != nullptr) {
        ctx->udp_ports_cb = cb;
    }
}

void handshake_ctx_set_faketcp_ports_cb(handshake_ctx* ctx, handshake_port_list_cb cb)
{
    if (ctx != nullptr && cb != nullptr) {
        ctx->faketcp_ports_cb = cb;
    }
}

// This sets the lookup that returns a text for a game area. It is separate from game_area_dns,
// given at creation, which receives the value a relay sends in its configure ack.
void handshake_ctx_set_game_area_dns_cb(handshake_ctx* ctx, handshake_game_area_dns_lookup cb)
{
    if (ctx != nullptr && cb != nullptr) {
        ctx->game_area_dns_lookup = cb;
    }
}
