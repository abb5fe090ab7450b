// The engine's own DNS client over a flow session: queries go up to the session's output (a UDP
// transport towards a resolver, direct or through a relay) and answers come back to a receive
// function. There is no socket behind it. While the output takes nothing (a tunnel still
// connecting), queries wait in a cache and go out, oldest first, once the session says the output
// is ready.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>

#include "session/InputTransportBase.h"
#include "session/PendingDatagrams.h"

namespace kvproxy {

class DnsUdp : public InputTransportBase {
public:
    using ReceiveFunction = std::function<void(BufferPtr)>;

    // `ioContext` only keeps the event loop alive while the transport lives. The creator sets the
    // session afterwards (setSession).
    DnsUdp(std::shared_ptr<boost::asio::io_context> ioContext, ReceiveFunction receiveFunction);
    ~DnsUdp() override;
    DnsUdp(const DnsUdp&) = delete;
    DnsUdp& operator=(const DnsUdp&) = delete;

    // An answer from the output: handed to the receive function unless empty. Always 0.
    size_t sendMsg(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& endpoint) override;
    // A query for the output. Returns the bytes the output took, 0 when it took nothing (the
    // query then waits, under the waiting queue's overflow rule, or is dropped when the session
    // is gone or the transport is closed).
    size_t uploadUdp(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& endpoint) override;
    // Closing does not drop cached queries; they go when the transport is destroyed.
    void close() override {}
    void shutdown() override { close(); }
    std::string text() const override { return std::string(); }
    // The output can take data: sends cached queries until it takes nothing.
    void startRead() override;

    size_t cachedDatagrams() const { return m_recvBufferCache.size(); }

private:
    std::shared_ptr<boost::asio::io_context> m_ioContext;
    ReceiveFunction m_receiveFunction;
    PendingDatagrams m_recvBufferCache;
};

} // namespace kvproxy
