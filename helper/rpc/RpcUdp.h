// The client side of a handed-over datagram flow's session: upstream datagrams wait, in order and
// bounded, while the session's output takes nothing; downstream datagrams go back to the
// component through the flow's send function, behind a reply header unless the flow sends bare
// datagrams. Made by the hand-over manager, wired by the flow (RpcUdpProxy, RpcIcmpProxy), owned
// by its session. Engine thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/ip/udp.hpp>

#include "session/InputTransportBase.h"
#include "session/PendingDatagrams.h"

namespace kvproxy {

class RpcUdp : public InputTransportBase {
public:
    using DnsHook = std::function<void(const uint8_t*, size_t)>;
    using SendFunction = std::function<void(const BufferPtr&)>;

    // Replies to a flow whose destination is port 53 go through `dnsHook` first (may be empty).
    RpcUdp(const boost::asio::ip::udp::endpoint& destination, DnsHook dnsHook);

    void setHeaderOnce(bool headerOnce) { m_headerOnce = headerOnce; }
    void setSendFunction(SendFunction send) { m_send = std::move(send); }

    // A reply for the component, from `source` (the far side's address, when known). Always 0.
    size_t sendMsg(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& source) override;
    // A datagram of the component for the session's output; it waits while the output takes
    // nothing. Returns what the last offer took.
    size_t uploadUdp(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& endpoint) override;
    void close() override { m_closed = true; }
    void shutdown() override { close(); }
    std::string text() const override { return std::string(); }
    // The output can take data: offers the waiting datagrams.
    void startRead() override;

    size_t waitingDatagrams() const { return m_pending.size(); }

protected:
    // Fills the 16-byte reply header of a reply from `source`.
    virtual void writeReplyHeader(uint8_t* header, const std::shared_ptr<EndPointAdapter>& source) const;
    // The flow's replies carry a header.
    virtual bool repliesHaveHeader() const { return !m_headerOnce; }

    boost::asio::ip::udp::endpoint m_destination;

private:
    bool m_headerOnce = false;
    PendingDatagrams m_pending;
    DnsHook m_dnsHook;
    SendFunction m_send;
};

// The ICMP flow's input: every reply carries the flow's destination in its header.
class RpcIcmp : public RpcUdp {
public:
    explicit RpcIcmp(const boost::asio::ip::udp::endpoint& destination) : RpcUdp(destination, DnsHook()) {}

protected:
    void writeReplyHeader(uint8_t* header, const std::shared_ptr<EndPointAdapter>& source) const override;
    bool repliesHaveHeader() const override { return true; }
};

} // namespace kvproxy
