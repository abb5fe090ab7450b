// The client side of one connection accepted on a hook listener: its first bytes are sniffed for
// the HTTP Host or the TLS server name, kept for the session, and then carried like any handed-over
// stream (rpc/RpcTcp without an opening header). A client that leaves before they named anything
// gets no session. Engine thread only.
#pragma once

#include "rpc/RpcTcp.h"

namespace kvproxy {

class HookTcp : public RpcTcp {
public:
    // The hooked connection's log lines.
    static constexpr StreamLogTexts kLogTexts = {
        .firstReadFailed = {FarloLog::Err, "hook tcp first read message failed, error:%u message:%s"},
        .readFailed = {FarloLog::Debug, "hook tcp read message failed, error:%u message:%s length:%d"},
        .readAfterClose = {FarloLog::Debug, "nfs up load tcp message failed, share session is released"},
        .headerCut = {},
        .uploadReleased = {FarloLog::Debug, "hook up load tcp message failed, share session is released"},
        .sendClosed = {FarloLog::Debug, "hook send tcp message(length:%u) failed, hook tcp is close"},
        .noSocket = {FarloLog::Err, "nfs async send message failed, share session is released"},
        .sendFailed = {FarloLog::Debug, "nfs async send message failed, error code:%d, message:%s, %p"},
        .sendPartial = {FarloLog::Debug, "nfs async send message is not finish, send rest:%p."},
        .sessionMissing = {FarloLog::Err, "hook udp session is not exist."},
        .closeFailed = {FarloLog::Debug, "close hook tcp socket failed:%s, this:%p"},
        .cancelFailed = {FarloLog::Debug, "cancel hook tcp socket failed:%s"},
    };

    HookTcp() : RpcTcp(kLogTexts) {}

protected:
    // A client that leaves, or whose read fails, before its first bytes were decided is closed and
    // asks for no session: nothing it sent says where it was going.
    void onReadEnded() override
    {
        if (readingFirstBytes()) {
            close();
            return;
        }
        RpcTcp::onReadEnded();
    }
    void onReadFailed() override
    {
        if (readingFirstBytes()) {
            close();
            return;
        }
        RpcTcp::onReadFailed();
    }
};

} // namespace kvproxy
