// A stand-in for the control session at the level of the login bridge, for tests against the test
// relay: it opens the control channel (TCP or TLS), feeds what it reads to the bridge, writes what
// the bridge sends through the channel writer, sends heartbeats on its tick, counts silent ticks,
// reconnects on a new channel with the session token when the link is lost or silent (again on
// each tick while a reconnect fails, never beside one waiting for its answer), and falls back to a
// fresh login when the relay refuses the reconnect. Every LoginHost call is recorded.
// Runs on the io_context the test drives.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "session/AuthDelegator.h"
#include "session/ControlChannelWriter.h"
#include "session/Handshake.h"
#include "session/TLSHandshake.h"
#include "support/RunUntil.h"

namespace kvtest {

class LoginDriver : public kvproxy::LoginHost, public std::enable_shared_from_this<LoginDriver> {
public:
    struct Options {
        uint32_t authType = 3;
        std::string user = "user&1&2&sn";
        std::string password = "secret";
        std::string gameArea = "area";
        std::shared_ptr<const kvproxy::TlsClientSettings> tls; // TLS channel when set
        std::chrono::milliseconds tick{100};
        uint32_t tickLimit = 2; // silent ticks let pass while online
    };
    enum class State { Idle, Connecting, Authenticating, Online, Reconnecting, Stopped };

    LoginDriver(boost::asio::io_context& io, Options options) : m_io(io), m_options(std::move(options)) {}

    void start(const kvproxy::Handshake::Endpoint& relay);
    void stop();
    void sendHeartbeat();

    // LoginHost
    size_t sendControlMessage(const kvproxy::BufferPtr& buffer) override;
    void setKeepAlive(uint32_t interval, uint32_t count) override;
    void onAuthSuccess() override;
    void onAuthFailed(uint32_t code, const std::string& message) override;
    void onForceOffline(uint32_t code) override;
    void onChangeServer() override;
    void onReconnectSuccess() override;
    void onReconnectFailed() override;
    void onHeartbeat() override;
    void setSessionToken(uint32_t id, const uint8_t* bytes, size_t count) override;
    void setTunnelToken(const kvproxy::BufferPtr& buffer) override;
    void setConnectionCounts(uint16_t tcp, uint16_t udp) override;
    void setDnsMasqPort(uint16_t port) override;
    void setDataPorts(uint16_t tcp, uint16_t udp) override;
    void setDataPortList(uint8_t portType, const uint16_t* ports, size_t count) override;

    bool saw(const std::string& event) const;
    size_t count(const std::string& event) const;

    State state = State::Idle;
    std::vector<std::string> events;
    uint32_t failureCode = 0;
    std::string failureText;
    uint32_t offlineCode = 0;
    uint32_t keepAliveInterval = 0, keepAliveCount = 0;
    uint32_t tokenId = 0;
    std::vector<uint8_t> token;
    std::string tunnelToken;
    uint16_t dataTcp = 0, dataUdp = 0;
    std::vector<uint16_t> tcpPorts, udpPorts;
    std::string lastChannelError;

private:
    void openChannel(bool fresh);
    void onConnect(const std::shared_ptr<kvproxy::Handshake>& channel, bool fresh, const boost::system::error_code& ec);
    void startRead(const std::shared_ptr<kvproxy::Handshake>& channel);
    void onTick();
    void armTick();
    void linkLost(const std::string& why);

    boost::asio::io_context& m_io;
    Options m_options;
    kvproxy::Handshake::Endpoint m_relay;
    std::shared_ptr<kvproxy::Handshake> m_channel;
    std::shared_ptr<kvproxy::ControlChannelWriter> m_writer;
    std::unique_ptr<kvproxy::AuthDelegator> m_bridge;
    std::unique_ptr<boost::asio::steady_timer> m_timer;
    uint32_t m_silentTicks = 0;
    // The current channel failed to connect or was lost.
    bool m_attemptFailed = false;
};

} // namespace kvtest
