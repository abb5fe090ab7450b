// The control object of the VLESS mode: the game's flows go to one VLESS server, with no login and
// no control channel. It reports itself connected at once; TCP flows get a VLESS tunnel of their
// own; DNS queries are answered here with invented addresses of 10.0.0.0/8 that stand for the
// queried names, so a later TCP flow to such an address asks the server for the name; every other
// UDP flow goes straight out; ICMP flows get no output. Engine thread only.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "client/MessagePost.h"
#include "session/ControlBase.h"
#include "session/DirectSocket.h"

namespace kvproxy {

class clientSessionDelegator;

class VlessControlSession : public MessagePost,
                            public ControlBase,
                            public std::enable_shared_from_this<VlessControlSession> {
public:
    static constexpr uint32_t kControlMode = 17;

    // `mode` must be 17 (std::invalid_argument otherwise). `protect`: the protect function every
    // socket to the server and every direct UDP socket goes through; each is bound to the
    // configured local address of the moment it is made.
    VlessControlSession(clientSessionDelegator* delegator, std::shared_ptr<boost::asio::io_context> ioContext,
                        uint32_t gameId, uint32_t mode, SocketProtect protect = {});

    // ControlBase
    // The server endpoint becomes (address, port); a text that is no address throws a Boost system
    // error. sessionConnected is posted, never called from inside.
    void startOnPort(const std::string& address, uint16_t port) override;
    // startOnPort with the first port (no port: port 0).
    void start(const std::string& address, const std::vector<uint16_t>& ports) override;
    // Lets the loop run again; existing tunnels stay.
    void stop() override;
    void tunConnected(BufferPtr& buffer) override;
    void networkChanged(bool useMobileLink) override { m_networkChanged.exchange(useMobileLink); }
    std::shared_ptr<OutputTransportBase> createTcpSession(EndPointAdapter& first, EndPointAdapter& second) override;
    std::shared_ptr<OutputTransportBase> createUdpSession(EndPointAdapter& first, EndPointAdapter& second) override;
    std::shared_ptr<OutputTransportBase> createIcmpSession(EndPointAdapter&, EndPointAdapter&) override
    {
        return nullptr;
    }

    // The name an invented address stands for, none for any other address.
    std::optional<std::string> mappedName(const std::string& address) const;

private:
    // The invented address of `name`: the one it already has, else a new one not yet in use.
    // None when every address of the range is taken.
    std::optional<std::string> inventedAddressOf(const std::string& name);

    uint32_t m_mode;
    uint32_t m_gameId;
    clientSessionDelegator* m_delegator;
    std::shared_ptr<boost::asio::ip::tcp::endpoint> m_serverEndpoint;
    std::shared_ptr<boost::asio::io_context> m_ioContext;
    std::atomic<bool> m_networkChanged{false};
    std::vector<std::string> m_dnsServers;
    // Invented address (dotted text) -> the host name it stands for; only grows.
    std::map<std::string, std::string> m_nameMap;
    // The same pairs by name, so a repeated query finds its address without a walk of the map.
    std::map<std::string, std::string> m_addressOfName;
    SocketProtect m_protect;
};

} // namespace kvproxy
