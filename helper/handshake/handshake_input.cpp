// Login library: handshake_input, which collects the control channel's bytes in the login
// object's receive buffer, frames whole packets and hands each to its handler by state and
// protocol.
//
// The buffer never takes more than its 2048 bytes: a call with more bytes is taken in pieces, each
// piece read before the next is added. A packet that cannot fit the buffer, or whose length is
// shorter than its own header, means the stream is out of step: the buffer is emptied. A packet
// refused in the current state is dropped once whole, so it can never wedge the buffer.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "handshake/priv/handshake_priv.h"

using namespace kvproxy::login;

namespace {

enum class Step { Continue, Wait, Refused, RefusedWaiting, Broken };

bool takesProtocol(uint32_t state, uint8_t protocol)
{
    switch (state) {
    case HS_INIT:
    case HS_CONFIGURE:
    case HS_HANGUP:
    case HS_RECOVER:
    case HS_RUNNING:
        return protocol == kProtoConfigure;
    case HS_AUTHENTICATE:
        return protocol == kProtoConfigure || protocol == kProtoAuthNone || protocol == kProtoPap ||
               protocol == kProtoChap || protocol == kProtoPapAlt;
    default:
        return false;
    }
}

bool knownState(uint32_t state)
{
    return state == HS_INIT || state == HS_CONFIGURE || state == HS_AUTHENTICATE || state == HS_HANGUP ||
           state == HS_RECOVER || state == HS_STOP || state == HS_RUNNING;
}

const char* protocolLine(uint8_t protocol)
{
    switch (protocol) {
    case kProtoConfigure:
        return "configure";
    case kProtoAuthNone:
        return "auth_none";
    case kProtoChap:
        return "chap";
    default:
        return "pap";
    }
}

void dispatch(handshake* hs, const Packet& packet)
{
    switch (packet.protocol) {
    case kProtoConfigure:
        onConfigurePacket(hs, packet);
        break;
    case kProtoChap:
        onChapPacket(hs, packet);
        break;
    default:
        onPapResult(hs, packet);
        break;
    }
}

void logRefusal(handshake* hs, uint8_t protocol, size_t count)
{
    const long len = static_cast<long>(count);
    if (!knownState(hs->state)) {
        hsLog(hs->ctx, HS_LOG_WARN, "(handshake) ignore unknown state: %d, len:%ld, user id:%d", hs->state, len,
              hs->user_id);
    } else if (hs->state != HS_AUTHENTICATE) {
        hsLog(hs->ctx, HS_LOG_WARN, "(handshake) ignore unknown packet. type: %ld, len:%ld, state %d, user id:%d",
              static_cast<long>(protocol), len, hs->state, hs->user_id);
    } else {
        hsLog(hs->ctx, HS_LOG_WARN, "(handshake) ignore unknown packet. type: %ld, len: %ld, state:%d, user id:%d",
              static_cast<long>(protocol), len, hs->state, hs->user_id);
    }
}

// Acts on the packet at `checked`, if it is whole.
Step takeOne(handshake* hs, size_t count)
{
    const size_t unconsumed = hs->used - hs->checked;
    if (unconsumed < kHeaderSize) {
        hsLog(hs->ctx, HS_LOG_TRACE, "(handshake) Too little data, waiting for next read.");
        return Step::Wait;
    }
    hsLog(hs->ctx, HS_LOG_TRACE, "(handshake) used: %ld, checked: %ld", static_cast<long>(hs->used),
          static_cast<long>(hs->checked));
    const ReadResult read = readPacket(Bytes(hs->recv_buffer + hs->checked, unconsumed));
    if (read.status == ReadStatus::Malformed) {
        hsLog(hs->ctx, HS_LOG_ERROR, "(handshake) drop %ld byte: %s (length %d), user id:%d",
              static_cast<long>(unconsumed), read.reason, read.announced, hs->user_id);
        clearReceiveBuffer(hs);
        return Step::Broken;
    }
    const uint8_t protocol = hs->recv_buffer[hs->checked];
    if (hs->state == HS_STOP) {
        hsLog(hs->ctx, HS_LOG_DEBUG, "(handshake) handshark_input: HS_STOP, len:%ld, left_len:%ld",
              static_cast<long>(count), static_cast<long>(unconsumed));
        if (read.status == ReadStatus::NeedMore) {
            hsLog(hs->ctx, HS_LOG_TRACE, "(handshake) Too little configure packet");
            return Step::Wait;
        }
        hs->checked += read.packet.wireSize();
        hsLog(hs->ctx, HS_LOG_WARN, "(handshake) handshark stop, drop this tlv messages, drop len:%ld, user id:%d",
              static_cast<long>(read.packet.wireSize()), hs->user_id);
        return Step::Continue;
    }
    if (!takesProtocol(hs->state, protocol)) {
        logRefusal(hs, protocol, count);
        if (read.status == ReadStatus::NeedMore) {
            // Dropped once its last byte has come.
            return Step::RefusedWaiting;
        }
        hs->checked += read.packet.wireSize();
        return Step::Refused;
    }
    const char* name = protocolLine(protocol);
    hsLog(hs->ctx, HS_LOG_TRACE,
          protocol == kProtoChap ? "(handshake) recv %s packet. len: %ld" : "(handshake) %s packet. len: %ld", name,
          static_cast<long>(read.announced) + 1);
    if (read.status == ReadStatus::NeedMore) {
        hsLog(hs->ctx, HS_LOG_TRACE, "(handshake) Too little %s packet", name);
        return Step::Wait;
    }
    hs->checked += read.packet.wireSize();
    dispatch(hs, read.packet);
    return Step::Continue;
}

// Reads every whole packet in the buffer. Returns -1 when something was refused or broken.
int takePackets(handshake* hs, size_t count, bool& broken)
{
    int result = 0;
    for (;;) {
        const Step step = takeOne(hs, count);
        if (step == Step::Broken) {
            broken = true;
            return -1;
        }
        if (step == Step::Refused || step == Step::RefusedWaiting) {
            result = -1;
        }
        if (step == Step::RefusedWaiting) {
            return result;
        }
        if (step == Step::Wait || hs->freed || hs->used == hs->checked) {
            return result;
        }
    }
}

// Moves the unread bytes to the front, so that the free room is all behind them.
void compact(handshake* hs)
{
    if (hs->used == hs->checked) {
        clearReceiveBuffer(hs);
    } else if (hs->checked != 0) {
        hsLog(hs->ctx, HS_LOG_TRACE, "(handshake) move %ld byte. buf[0 <== (%ld .. %ld)]",
              static_cast<long>(hs->used - hs->checked), static_cast<long>(hs->checked), static_cast<long>(hs->used));
        std::memmove(hs->recv_buffer, hs->recv_buffer + hs->checked, hs->used - hs->checked);
        hs->used -= hs->checked;
        hs->checked = 0;
    }
}

} // namespace

int handshake_input(handshake* hs, const uint8_t* bytes, size_t count)
{
    if (hs == nullptr) {
        std::printf("~~~~~~~~~~~handshake error:: hs == NULL !!!\n");
        return -1;
    }
    handshake_ref(hs);
    int result = 0;
    size_t offset = 0;
    bool overflowLogged = false;
    do {
        compact(hs);
        const size_t room = kBufferSize - hs->used;
        const size_t take = std::min(room, count - offset);
        if (take < count - offset && !overflowLogged) {
            hsLog(hs->ctx, HS_LOG_ERROR, "(handshake) handshake_input recv_buffer overflow %llu > %llu",
                  static_cast<unsigned long long>(hs->used + count - offset),
                  static_cast<unsigned long long>(kBufferSize));
            overflowLogged = true;
        }
        hsLog(hs->ctx, HS_LOG_TRACE, "(handshake) input %ld byte. buf[%ld ... %ld]", static_cast<long>(take),
              static_cast<long>(hs->used), static_cast<long>(hs->used + take));
        if (take != 0) {
            std::memcpy(hs->recv_buffer + hs->used, bytes + offset, take);
        }
        hs->used += take;
        offset += take;
        bool broken = false;
        if (takePackets(hs, count, broken) < 0) {
            result = -1;
        }
        if (broken) {
            // The rest of this call belongs to the same broken stream.
            break;
        }
    } while (offset < count && !hs->freed);
    handshake_unref(hs);
    return result;
}
