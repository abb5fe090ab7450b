// The local side of a ping line: the input transport of a flow session whose output reaches the
// relay node (through the relay tunnel or straight). Pings injected into the session leave
// through the output, queued while the output cannot take them (the datagram inputs' bounded
// queue, PendingDatagrams); every datagram that comes back is
// handed to the reply handler with the line's name. Engine thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <boost/asio/io_context.hpp>

#include "session/InputTransportBase.h"
#include "session/PendingDatagrams.h"

namespace proxyPing {

using PingReplyHandler = std::function<void(kvproxy::BufferPtr buffer, std::string lineName)>;

class SessionPingProxy final : public kvproxy::InputTransportBase {
public:
    SessionPingProxy(std::shared_ptr<boost::asio::io_context> io, const std::string& lineName,
                     const PingReplyHandler& replyHandler);

    // A reply from the node: to the handler, unless empty.
    size_t sendMsg(const kvproxy::BufferPtr& buffer,
                   const std::shared_ptr<kvproxy::EndPointAdapter>& endpoint) override;
    // A ping on its way out: sent after whatever is queued, or queued when the output refuses it.
    size_t uploadUdp(const kvproxy::BufferPtr& buffer,
                     const std::shared_ptr<kvproxy::EndPointAdapter>& endpoint) override;
    void close() override {}
    void shutdown() override { close(); }
    std::string text() const override { return std::string(); }
    // The output has connected: the queue goes out, oldest first, up to the first refusal.
    void startRead() override;

    size_t queued() const { return m_pendingUploads.size(); }
    size_t dropped() const { return m_pendingUploads.dropped(); }

private:
    std::shared_ptr<boost::asio::io_context> m_ioContext;
    std::string m_lineName;
    PingReplyHandler m_replyHandler;
    kvproxy::PendingDatagrams m_pendingUploads;
};

} // namespace proxyPing
