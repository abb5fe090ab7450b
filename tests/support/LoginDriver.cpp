/*
 * Drives a login over a replaceable control channel: start() arms the tick and opens the channel,
 * a successful connect configures the bridge or hands it the stored token, and received bytes go
 * to the bridge, whose callbacks set the state the tick acts on. openChannel() replaces the
 * channel and its writer, while the bridge lives on across reconnects. Connect, read and
 * write-failure handlers carry the channel they were made for and do nothing once another has
 * taken its place. They also hold the driver through shared_from_this(), so a shared_ptr must own
 * it before start().
 */
#include "support/LoginDriver.h"

#include <algorithm>

#include "session/TCPHandshake.h"

namespace kvtest {

using kvproxy::Handshake;

void LoginDriver::start(const Handshake::Endpoint& relay)
{
    m_relay = relay;
    m_timer = std::make_unique<boost::asio::steady_timer>(m_io);
    armTick();
    openChannel(true);
}

void LoginDriver::stop()
{
    // Set first, so that connect, read and tick handlers still to run see it and return.
    state = State::Stopped;
    m_bridge.reset(); // its terminate request goes out while the channel is open
    if (m_writer && m_channel) {
        // As the engine stops: a write still under way (a slow relay's) keeps the terminate request
        // queued behind it, so our side of the stream ends only once both are written. The channel
        // itself closes with the driver.
        m_writer->closeWhenWritten(
            [channel = m_channel] {
                if (channel->isOpen()) {
                    channel->shutdown(boost::asio::socket_base::shutdown_send);
                }
            },
            std::chrono::seconds(5));
        m_writer.reset();
    } else if (m_channel) {
        // A second stop() comes here: the first gave up the writer but kept the channel.
        m_channel->close();
    }
    if (m_timer) {
        m_timer->cancel();
    }
}

// The old writer and channel are closed before the new pair is made. `fresh` decides whether the
// connect leads to a full login or to a reconnect with the token.
void LoginDriver::openChannel(bool fresh)
{
    if (m_writer) {
        m_writer->close();
    }
    if (m_channel) {
        m_channel->close();
    }
    if (m_options.tls) {
        m_channel = std::make_shared<kvproxy::TLSHandshake>(m_io, m_options.tls);
    } else {
        m_channel = std::make_shared<kvproxy::TCPHandshake>(m_io, true);
    }
    m_channel->open(boost::asio::ip::tcp::v4());
    auto channel = m_channel;
    // The handler holds the driver, which in turn holds the writer; stop() gives up the writer and
    // with it the driver's side of that cycle.
    m_writer = std::make_shared<kvproxy::ControlChannelWriter>(
        m_io, channel, [self = shared_from_this(), channel](const boost::system::error_code& ec) {
            if (channel == self->m_channel) {
                self->events.push_back("write_failed");
                self->linkLost(ec.message());
            }
        });
    state = fresh ? State::Connecting : State::Reconnecting;
    m_attemptFailed = false;
    channel->asyncConnect(m_relay, [self = shared_from_this(), channel, fresh](const boost::system::error_code& ec) {
        self->onConnect(channel, fresh, ec);
    });
}

void LoginDriver::onConnect(const std::shared_ptr<Handshake>& channel, bool fresh, const boost::system::error_code& ec)
{
    if (channel != m_channel || state == State::Stopped) {
        return;
    }
    if (ec) {
        events.push_back("connect_failed");
        lastChannelError = ec.message();
        // The state stays Connecting or Reconnecting, which is what lets onTick() open another
        // channel.
        m_attemptFailed = true;
        return; // the tick tries again
    }
    events.push_back("connected");
    startRead(channel);
    if (fresh) {
        // After a refused reconnect the bridge already exists, so it is reset and then configured
        // again like a new one.
        if (m_bridge) {
            m_bridge->reset();
        } else {
            kvproxy::LoginSettings settings;
            settings.clientMode = "Unknown";
            m_bridge = std::make_unique<kvproxy::AuthDelegator>(*this, settings);
        }
        state = State::Authenticating;
        m_bridge->configure(m_options.user, m_options.password, m_options.gameArea, m_options.authType);
    } else if (m_bridge) {
        m_bridge->reconnect(tokenId, token.data(), token.size());
    }
}

void LoginDriver::startRead(const std::shared_ptr<Handshake>& channel)
{
    // Each read has a buffer of its own, kept alive by its handler, because the next read starts
    // before the bridge has consumed this one.
    auto buffer = std::make_shared<std::vector<uint8_t>>(4096);
    channel->asyncReceive(boost::asio::buffer(*buffer), [self = shared_from_this(), channel,
                                                         buffer](const boost::system::error_code& ec, std::size_t n) {
        if (channel != self->m_channel || self->state == State::Stopped) {
            return;
        }
        if (ec) {
            self->events.push_back("read_failed");
            self->linkLost(ec.message());
            return;
        }
        // Started before input(), whose callbacks may replace the channel, as onReconnectFailed()
        // does; the read begun here is then ignored as belonging to the old one.
        self->startRead(channel);
        if (self->m_bridge) {
            self->m_bridge->input(buffer->data(), n);
        }
    });
}

// An online session becomes Reconnecting here, and the next tick opens the new channel. While
// already reconnecting, the flag alone brings the retry.
void LoginDriver::linkLost(const std::string& why)
{
    lastChannelError = why;
    m_attemptFailed = true;
    if (state == State::Online) {
        state = State::Reconnecting;
    }
}

// The timer fires once per wait and is armed again after onTick(). The state check covers a tick
// that had already expired when stop() cancelled the timer.
void LoginDriver::armTick()
{
    m_timer->expires_after(m_options.tick);
    m_timer->async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
        if (!ec && self->state != State::Stopped) {
            self->onTick();
            self->armTick();
        }
    });
}

void LoginDriver::onTick()
{
    switch (state) {
    case State::Online:
        // With a tickLimit of 2, the first and second silent ticks still send a heartbeat and the
        // third (3 > 2) drops the link. onHeartbeat() and both success callbacks set the count
        // back to 0.
        if (++m_silentTicks > m_options.tickLimit) {
            events.push_back("keep_alive_timeout");
            m_silentTicks = 0;
            state = State::Reconnecting;
            openChannel(false);
            return;
        }
        sendHeartbeat();
        break;
    case State::Reconnecting:
        // A reconnect under way waits for the relay's answer, however long a loaded machine takes
        // to bring it; only a failed one is tried again.
        if (m_attemptFailed) {
            openChannel(false);
        }
        break;
    case State::Connecting:
        if (!events.empty() && events.back() == "connect_failed") {
            openChannel(true);
        }
        break;
    default:
        break;
    }
}

void LoginDriver::sendHeartbeat()
{
    if (m_bridge) {
        m_bridge->sendHeartbeat();
    }
}

// Returns 0 when there is no writer, before start() or after stop().
size_t LoginDriver::sendControlMessage(const kvproxy::BufferPtr& buffer)
{
    return m_writer ? m_writer->send(buffer) : 0;
}

void LoginDriver::setKeepAlive(uint32_t interval, uint32_t count)
{
    keepAliveInterval = interval;
    keepAliveCount = count;
    events.push_back("keep_alive");
}

void LoginDriver::onAuthSuccess()
{
    state = State::Online;
    m_silentTicks = 0;
    events.push_back("auth_success");
}

void LoginDriver::onAuthFailed(uint32_t code, const std::string& message)
{
    // Ticks go on in Idle but do nothing, so a refused login is not tried again.
    state = State::Idle;
    failureCode = code;
    failureText = message;
    events.push_back("auth_failed");
}

void LoginDriver::onForceOffline(uint32_t code)
{
    state = State::Idle;
    offlineCode = code;
    events.push_back("force_offline");
}

void LoginDriver::onChangeServer()
{
    events.push_back("change_server");
}

void LoginDriver::onReconnectSuccess()
{
    state = State::Online;
    m_silentTicks = 0;
    events.push_back("reconnect_success");
}

void LoginDriver::onReconnectFailed()
{
    events.push_back("reconnect_failed");
    // This can run inside the bridge's input(), so the bridge is left alone here; onConnect()
    // resets it once the new channel is up.
    openChannel(true);
}

void LoginDriver::onHeartbeat()
{
    m_silentTicks = 0;
    events.push_back("heartbeat");
}

void LoginDriver::setSessionToken(uint32_t id, const uint8_t* bytes, size_t count)
{
    tokenId = id;
    // Keeps at most 12 bytes: a count of 16 stores the first 12, a count of 8 stores all 8.
    // onConnect() sends them back on a reconnect.
    token.assign(bytes, bytes + std::min<size_t>(count, 12));
}

void LoginDriver::setTunnelToken(const kvproxy::BufferPtr& buffer)
{
    // Assigned with its length, so zero bytes inside the token are kept.
    tunnelToken.assign(reinterpret_cast<const char*>(buffer->data()), buffer->size());
}

void LoginDriver::setConnectionCounts(uint16_t, uint16_t)
{
}

void LoginDriver::setDnsMasqPort(uint16_t)
{
}

void LoginDriver::setDataPorts(uint16_t tcp, uint16_t udp)
{
    dataTcp = tcp;
    dataUdp = udp;
}

void LoginDriver::setDataPortList(uint8_t portType, const uint16_t* ports, size_t count)
{
    // Type 0 fills the TCP list and 1 the UDP list. A type of 2 or more also selects the UDP list
    // here, but the check below leaves it unchanged.
    std::vector<uint16_t>& list = portType == 0 ? tcpPorts : udpPorts;
    if (portType <= 1) {
        list.assign(ports, ports + count);
    }
}

bool LoginDriver::saw(const std::string& event) const
{
    return count(event) != 0;
}

size_t LoginDriver::count(const std::string& event) const
{
    return static_cast<size_t>(std::count(events.begin(), events.end(), event));
}

} // namespace kvtest
