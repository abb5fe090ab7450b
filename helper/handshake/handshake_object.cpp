// Login library: the login object's life (create, reset, reference count, free), its settings
// and getters, the error texts and the version helpers.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "common/SystemInfo.h"
#include "handshake/priv/handshake_priv.h"

namespace kvproxy::login {

// Cuts the text to limit bytes and ends it with a null byte, so the field must hold limit + 1
// bytes. With limit 4, "abcdef" becomes "abcd" and the null byte goes to field[4]. A null text
// gives an empty string, and the n != 0 test keeps the null pointer away from memcpy.
void copyText(char* field, size_t limit, const char* text)
{
    const size_t n = text == nullptr ? 0 : strnlen(text, limit);
    if (n != 0) {
        std::memcpy(field, text, n);
    }
    field[n] = '\0';
}

namespace {

// Fills chosen from scratch with at most kPortsPerList ports. The modulo keeps a random draw
// inside the list: with 6 ports, a draw of 13 takes index 1. An empty list leaves count at 0,
// which later makes portListOption write nothing.
void chooseFrom(const handshake_ctx* ctx, const handshake_port_list& list, handshake_chosen_ports& chosen,
                const char* format)
{
    chosen.count = 0;
    const size_t c = list.count;
    const size_t n = std::min(c, kPortsPerList);
    for (size_t i = 0; i < n; ++i) {
        // With more ports than fit, four are drawn at random (a port may come twice); otherwise
        // every port is taken in list order.
        const uint16_t port = c > kPortsPerList ? list.ports[randomU32() % c] : list.ports[i];
        chosen.ports[chosen.count++] = port;
        hsLog(ctx, HS_LOG_DEBUG, format, static_cast<int>(i), port);
    }
}

} // namespace

// Needs hs->ctx to be set already. The choice is made once per create or reset and kept in the
// object, so writeAck hands out the same lists until the next reset.
void choosePorts(handshake* hs)
{
    const handshake_ctx* ctx = hs->ctx;
    chooseFrom(ctx, ctx->tcp_ports, hs->tcp_ports, "(handshake) add tcp port[%d] = %d");
    chooseFrom(ctx, ctx->udp_ports, hs->udp_ports, "(handshake) add udp port[%d] = %d");
    chooseFrom(ctx, ctx->faketcp_ports, hs->faketcp_ports, "(handshake) add faketcp port[%d] = %d");
}

// Only the two counters go back to zero; the bytes stay in the buffer and are no longer counted.
void clearReceiveBuffer(handshake* hs)
{
    hs->used = 0;
    hs->checked = 0;
}

// Ends the object for good, so it may run only once no reference is left. The terminate message
// belongs to the object and must come from new[] or be null.
void destroy(handshake* hs)
{
    delete[] hs->terminate_message;
    delete hs;
}

} // namespace kvproxy::login

using namespace kvproxy::login;

// Returns null without a context or when memory runs out; nothing is thrown for the allocation.
// The context is kept as a pointer and used by later calls, logging in handshake_free included, so
// it must outlive the object.
handshake* handshake_create(handshake_ctx* ctx, void* user)
{
    if (ctx == nullptr) {
        return nullptr;
    }
    handshake* hs = new (std::nothrow) handshake{};
    if (hs == nullptr) {
        return nullptr;
    }
    hs->state = HS_INIT;
    hs->user = user;
    hs->ctx = ctx;
    hs->heartbeat_interval = ctx->heartbeat_interval;
    hs->heartbeat_max_times = ctx->heartbeat_max_times;
    // Must follow the assignment of hs->ctx, because the port lists are read through it.
    choosePorts(hs);
    return hs;
}

// Gives the object a new life at the same address, possibly under another context. Apart from the
// fields saved below, settings such as the names, the MTU and the login texts fall back to their
// initial values, so the host has to set them again.
void handshake_reset(handshake* hs, handshake_ctx* ctx, void* user)
{
    if (hs == nullptr || ctx == nullptr) {
        return;
    }
    // The authentication type and the last terminate stay; everything of the old connection goes.
    const uint32_t authType = hs->auth_type;
    const uint16_t cause = hs->terminate_cause;
    // The whole-object assignment overwrites this pointer without freeing it. Saving it and
    // putting it back keeps the one owner that destroy relies on; otherwise the message would
    // leak.
    char* message = hs->terminate_message;
    const uint16_t code = hs->terminate_code;
    const bool freed = hs->freed;
    const uint16_t refs = hs->ref_count;
    *hs = handshake{};
    hs->state = HS_INIT;
    hs->user = user;
    hs->ctx = ctx;
    hs->auth_type = authType;
    hs->terminate_cause = cause;
    hs->terminate_message = message;
    hs->terminate_code = code;
    // A reset from inside a callback must not lose track of the input call still walking the
    // object, or of a free already asked for.
    hs->freed = freed;
    hs->ref_count = refs;
    hs->heartbeat_interval = ctx->heartbeat_interval;
    hs->heartbeat_max_times = ctx->heartbeat_max_times;
    choosePorts(hs);
}

// Destroys at once when nobody holds a reference. Otherwise it only marks the object, and the
// handshake_unref that brings the count to 0 destroys it. Asking again while references remain
// just sets the same mark.
void handshake_free(handshake* hs)
{
    if (hs == nullptr) {
        return;
    }
    if (hs->ref_count == 0) {
        // Both lines must be logged before destroy, since they read hs->ctx.
        hsLog(hs->ctx, HS_LOG_TRACE, "(handshake) free(%p)", static_cast<void*>(hs));
        hsLog(hs->ctx, HS_LOG_DEBUG, "(handshake) hs: %p free", static_cast<void*>(hs));
        destroy(hs);
        return;
    }
    hs->freed = true;
}

// Each call needs a matching handshake_unref; until then handshake_free can only mark the object.
void handshake_ref(handshake* hs)
{
    if (hs == nullptr) {
        return;
    }
    ++hs->ref_count;
    hsLog(hs->ctx, HS_LOG_TRACE, "(handshake) ref_count increment (%p), ref_count:%d", static_cast<void*>(hs),
          hs->ref_count);
}

// May destroy the object, so a caller must not touch hs afterwards unless it holds another
// reference. A call at count 0 is ignored, which keeps the unsigned counter from wrapping round to
// 65535.
void handshake_unref(handshake* hs)
{
    if (hs == nullptr || hs->ref_count == 0) {
        return;
    }
    --hs->ref_count;
    hsLog(hs->ctx, HS_LOG_TRACE, "(handshake) ref_count decrement (%p), ref_count:%d", static_cast<void*>(hs),
          hs->ref_count);
    // Reaching 0 alone is not enough: without an earlier handshake_free the object stays alive for
    // its host.
    if (hs->ref_count == 0 && hs->freed) {
        hsLog(hs->ctx, HS_LOG_DEBUG, "(handshake) hs: %p asyn free", static_cast<void*>(hs));
        destroy(hs);
    }
}

// All checks come before the first store, so a refused call leaves the old type and credentials
// untouched. One of user and password may be null and is stored as an empty string; both null is
// refused, even for kProtoAuthNone.
int handshake_set_auth(handshake* hs, uint32_t auth_type, const char* user, const char* password)
{
    if (hs == nullptr) {
        return -1;
    }
    if (auth_type != kProtoAuthNone && auth_type != kProtoPap && auth_type != kProtoChap && auth_type != kProtoPapAlt) {
        return -1;
    }
    if (user == nullptr && password == nullptr) {
        return -1;
    }
    hs->auth_type = auth_type;
    copyText(hs->user_name, kUserNameMax, user);
    copyText(hs->password, kPasswordMax, password);
    return 0;
}

void handshake_set_mtu(handshake* hs, uint16_t mtu)
{
    if (hs != nullptr) {
        // A value outside 121 to 1200 is replaced by 1200 rather than clamped to the nearer end:
        // 120 and 1500 both give 1200, while 121 stays 121.
        hs->mtu = mtu >= 121 && mtu <= 1200 ? mtu : 1200;
    }
}

uint16_t handshake_get_mtu(const handshake* hs)
{
    return hs == nullptr ? 0 : hs->mtu;
}

// In this and the following text setters a null text keeps the old value, while an empty string
// clears it. Longer texts are cut to the field's limit by copyText.
void handshake_set_game_area(handshake* hs, const char* text)
{
    if (hs != nullptr && text != nullptr) {
        copyText(hs->game_area, kGameAreaMax, text);
    }
}

void handshake_set_tunnel_name(handshake* hs, const char* text)
{
    if (hs != nullptr && text != nullptr) {
        copyText(hs->tunnel_name, kLongTextMax, text);
    }
}

void handshake_set_client_mode(handshake* hs, const char* text)
{
    if (hs != nullptr && text != nullptr) {
        copyText(hs->client_mode, kLongTextMax, text);
    }
}

void handshake_set_product_line(handshake* hs, const char* text)
{
    if (hs != nullptr && text != nullptr) {
        copyText(hs->product_line, kProductLineMax, text);
    }
}

void handshake_set_client_version(handshake* hs, const char* text)
{
    if (hs != nullptr && text != nullptr) {
        copyText(hs->client_version, kShortTextMax, text);
    }
}

void handshake_set_acce_identifier(handshake* hs, const char* text)
{
    if (hs != nullptr && text != nullptr) {
        copyText(hs->acce_identifier, kShortTextMax, text);
    }
}

void handshake_set_shunt_identifier(handshake* hs, const char* text)
{
    if (hs != nullptr && text != nullptr) {
        copyText(hs->shunt_identifier, kShortTextMax, text);
    }
}

// The pointer leads into the object itself: its text changes with the next set or reset, and it
// dies with the object.
const char* handshake_get_game_area(const handshake* hs)
{
    return hs == nullptr ? nullptr : hs->game_area;
}

const char* handshake_get_client_mode(const handshake* hs)
{
    return hs == nullptr ? nullptr : hs->client_mode;
}

void handshake_set_game_area_id(handshake* hs, uint32_t id)
{
    if (hs != nullptr) {
        hs->game_area_id = id;
    }
}

uint32_t handshake_get_game_area_id(const handshake* hs)
{
    return hs == nullptr ? 0 : hs->game_area_id;
}

void handshake_set_acce_area_id(handshake* hs, uint32_t id)
{
    // Zero is ignored here, so an identifier once set cannot be cleared this way;
    // handshake_set_game_area_id does accept 0.
    if (hs != nullptr && id != 0) {
        hs->acce_area_id = id;
    }
}

void handshake_set_heartbeat(handshake* hs, uint32_t interval, uint32_t max_times)
{
    if (hs == nullptr) {
        return;
    }
    // The two values are taken together or not at all: (5, 1) is stored, while (4, 3) and (30, 0)
    // both leave the current pair in place, which after a create or reset is the context's.
    if (interval >= 5 && max_times != 0) {
        hs->heartbeat_interval = interval;
        hs->heartbeat_max_times = max_times;
        hsLog(hs->ctx, HS_LOG_DEBUG, "(handshake) set heartbeat interval: %ld, maxtimes: %ld",
              static_cast<long>(interval), static_cast<long>(max_times));
    } else {
        hsLog(hs->ctx, HS_LOG_DEBUG, "(handshake) skip heartbeat option");
    }
}

uint32_t handshake_get_heartbeat_interval(const handshake* hs)
{
    return hs == nullptr ? 0 : hs->heartbeat_interval;
}

uint32_t handshake_get_heartbeat_maxtimes(const handshake* hs)
{
    return hs == nullptr ? 0 : hs->heartbeat_max_times;
}

void handshake_clear_authenticated(handshake* hs)
{
    if (hs != nullptr) {
        hs->authenticated = false;
    }
}

handshake_ctx* handshake_get_ctx(const handshake* hs)
{
    return hs == nullptr ? nullptr : hs->ctx;
}

// Swaps only the pointer. The chosen ports and heartbeat values still come from the former context
// until handshake_reset is called.
void handshake_set_ctx(handshake* hs, handshake_ctx* ctx)
{
    if (hs != nullptr && ctx != nullptr) {
        hs->ctx = ctx;
    }
}

// Gives direct write access to the field, so the pointer must not be used once the object is
// freed.
uint32_t* handshake_user_id(handshake* hs)
{
    return hs == nullptr ? nullptr : &hs->user_id;
}

uint32_t handshake_get_state(const handshake* hs)
{
    return hs == nullptr ? HS_INIT : hs->state;
}

// A null handle reports 1, the code whose text is "Invalid handle"; handshake_get_error_string
// itself returns null for a null handle.
uint16_t handshake_get_error_code(const handshake* hs)
{
    return hs == nullptr ? 1 : hs->error_code;
}

// Takes a non-const handle because codes from 5000 to 5999 are written as digits into the object's
// error_text: 5012 gives "5012". That text is overwritten by the next such call, while the other
// results are constant strings. A code such as 60000 gives "Unknown".
const char* handshake_get_error_string(handshake* hs)
{
    if (hs == nullptr) {
        return nullptr;
    }
    const uint16_t code = hs->error_code;
    switch (code) {
    case 0:
        return "Success";
    case 1:
        return "Invalid handle";
    case 2:
        return "Version does not match";
    case 3:
        return "Authentication methods not allowed";
    case 4:
        return "Unknown configure methods not allowed";
    case 59904:
        return "Authentication failed";
    case 59905:
        return "Authentication failed - Forbidden";
    case 59906:
        return "Authentication failed - Not Found";
    case 59907:
        return "Authentication failed - Bad Password";
    case 59908:
        return "Authentication failed - Engaged";
    case 59909:
        return "Authentication failed - Expiration";
    default:
        break;
    }
    if (code >= 5000 && code <= 5999) {
        std::snprintf(hs->error_text, sizeof hs->error_text, "%d", code);
        return hs->error_text;
    }
    return "Unknown";
}

uint16_t handshake_get_terminate_cause(const handshake* hs)
{
    return hs == nullptr ? 0 : hs->terminate_cause;
}

// The object keeps ownership, so the caller must not free the message. It survives handshake_reset
// but not the destruction of the object.
const char* handshake_get_terminate_message(const handshake* hs)
{
    return hs == nullptr ? nullptr : hs->terminate_message;
}

uint16_t handshake_get_terminate_code(const handshake* hs)
{
    return hs == nullptr ? 0 : hs->terminate_code;
}

// Reports the port last drawn by drawUdpDataPort on this context, which logins sharing the context
// also share.
uint16_t handshake_get_udp_data_port(const handshake* hs)
{
    if (hs == nullptr || hs->ctx == nullptr) {
        return 0;
    }
    const uint16_t port = hs->ctx->last_udp_data_port; // kept as sent, big-endian
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&port);
    // Joining the bytes by hand gives the same number on any host: the stored bytes 0x1F 0x40
    // become 0x1F40, which is 8000.
    return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
}

// Puts the major number in the highest byte and leaves the lowest at 0, so 1.2.3 becomes
// 0x01020300. Packed versions can therefore be compared as plain numbers, as
// handshake_terminate_cause_message does.
uint32_t handshake_version(uint8_t major, uint8_t minor, uint8_t patch)
{
    return static_cast<uint32_t>(major) << 24 | static_cast<uint32_t>(minor) << 16 | static_cast<uint32_t>(patch) << 8;
}

// Reverses handshake_version and ignores the lowest byte. The longest result, "255.255.255", needs
// 12 bytes with its null byte; a smaller buffer gets a cut but terminated text.
char* handshake_version_string(uint32_t version, char* buffer, size_t size)
{
    if (buffer == nullptr || size == 0) {
        return nullptr;
    }
    std::snprintf(buffer, size, "%u.%u.%u", version >> 24, (version >> 16) & 0xFF, (version >> 8) & 0xFF);
    return buffer;
}
