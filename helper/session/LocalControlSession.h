// The direct (local) outbound control object: flows whose divert type is "local" leave through
// it straight to their destination (a direct TCP connection or UDP socket of their own, bound to
// the configured local address, kept out of the tunnel by the protect function). ICMP flows get
// no direct output. No connection, login or state of its own. Engine thread only.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "client/MessagePost.h"
#include "session/ControlBase.h"
#include "session/DirectSocket.h"

namespace kvproxy {

class LocalControlSession : public MessagePost,
                            public ControlBase,
                            public std::enable_shared_from_this<LocalControlSession> {
public:
    // `protect`: called on every direct socket with the flow's tag byte (may be empty).
    explicit LocalControlSession(std::shared_ptr<boost::asio::io_context> ioContext,
                                 std::function<bool(int, uint8_t)> protect = {});

    // Re-reads the local bind address ("local"."server"."localaddress") and the local DNS servers.
    void updateBindAddress();

    // ControlBase: the direct path needs no connection.
    void startOnPort(const std::string& address, uint16_t port) override {}
    void start(const std::string& address, const std::vector<uint16_t>& ports) override {}
    void stop() override {}
    void networkChanged(bool useMobileLink) override { m_networkChanged = useMobileLink; }
    std::shared_ptr<OutputTransportBase> createTcpSession(EndPointAdapter& first, EndPointAdapter& second) override;
    std::shared_ptr<OutputTransportBase> createUdpSession(EndPointAdapter& first, EndPointAdapter& second) override;
    // ICMP has no direct path: none.
    std::shared_ptr<OutputTransportBase> createIcmpSession(EndPointAdapter&, EndPointAdapter&) override
    {
        return nullptr;
    }
    // Lets the engine's loop run again after the engine stopped it.
    void restartIoContext();

    const std::string& bindAddress() const { return m_bindAddress; }
    const std::shared_ptr<IntermediaryBase>& intermediary() const { return m_intermediary; }

private:
    std::shared_ptr<boost::asio::io_context> m_ioContext;
    std::string m_bindAddress;
    std::vector<std::string> m_dnsServers;
    std::function<bool(int, uint8_t)> m_protect;
    std::atomic<bool> m_networkChanged{false};
};

} // namespace kvproxy
