// The client side of one TCP connection that an outside component redirected to the engine's
// redirect listener: the connection's peer address and port are the flow's destination. A stream
// input (session/StreamInput) with no first-bytes phase: everything the client sends goes to the
// session. Engine thread only.
#pragma once

#include <memory>

#include <boost/asio/ip/tcp.hpp>

#include "session/StreamInput.h"

namespace kvproxy {

class RedirectTcp : public StreamInput {
public:
    // The redirect connection's log lines.
    static constexpr StreamLogTexts kLogTexts = {
        .firstReadFailed = {FarloLog::Debug, "redirect tcp read message failed, error:%u message:%s"},
        .readFailed = {FarloLog::Debug, "redirect tcp read message failed, error:%u message:%s"},
        .readAfterClose = {FarloLog::Err, "redirect up load tcp message failed, share session is released"},
        .headerCut = {},
        .uploadReleased = {FarloLog::Err, "redirect up load tcp message failed, share session is released"},
        .sendClosed = {FarloLog::Err, "send message(length:%u) redirect tcp failed, rpc tcp is close"},
        .noSocket = {FarloLog::Err, "nfs async send message failed, share session is released"},
        .sendFailed = {FarloLog::Debug, "nfs async send message failed, error code:%d, message:%s, %p"},
        .sendPartial = {FarloLog::Debug, "nfs async send message is not finish, send rest:%p."},
        .sessionMissing = {FarloLog::Err, "udp session is not exist."},
        .closeFailed = {FarloLog::Err, "close redirect tcp socket failed:%s"},
        .cancelFailed = {FarloLog::Err, "cancel redirect tcp socket failed:%s"},
    };

    RedirectTcp() : StreamInput(kLogTexts) {}

    // The recorded peer, or nullptr (logged) before setSocket.
    std::shared_ptr<boost::asio::ip::tcp::endpoint> getRemoteSockaddr() const;
};

} // namespace kvproxy
