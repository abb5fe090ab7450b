// The client side of one DNS client of the redirect listener's UDP socket: the manager hands it
// each datagram the client sent (keyed by the client's address and port), and it sends the
// session's answers back to the client from that same shared socket. Answers of a flow to port 53
// go through the gateway's DNS check first, so that the divert policy learns from them. Held by
// shared pointer (the manager's flow table and the session). Engine thread only.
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

class RedirectUdp : public InputTransportBase {
public:
    using Socket = boost::asio::ip::udp::socket;
    using DnsCheck = std::function<void(const uint8_t*, uint32_t)>;

    static constexpr uint16_t kDnsPort = 53;

    RedirectUdp(std::shared_ptr<Socket> socket, std::shared_ptr<boost::asio::ip::udp::endpoint> sender,
                std::shared_ptr<EndPointAdapter> destination, DnsCheck dnsCheck);

    // An answer for the client, sent from the shared socket. Returns the bytes sent.
    size_t sendMsg(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& endpoint) override;
    // A datagram of the client (to `endpoint`, or the flow's destination when empty) for the
    // session's output; it waits, in order, while the output takes nothing. Returns what the last
    // offer took.
    size_t uploadUdp(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& endpoint) override;
    // Lets go of the shared socket (it stays open for the manager) and the waiting datagrams.
    void close() override;
    void shutdown() override { close(); }
    std::string text() const override { return std::string(); }
    // The output can take data: offers the waiting datagrams.
    void startRead() override;

    size_t waitingDatagrams() const { return m_pendingDatagrams.size(); }

private:
    PendingDatagrams m_pendingDatagrams;
    std::shared_ptr<boost::asio::ip::udp::endpoint> m_sender;
    std::shared_ptr<EndPointAdapter> m_destination;
    std::shared_ptr<Socket> m_socket;
    DnsCheck m_dnsCallback;
};

} // namespace kvproxy
