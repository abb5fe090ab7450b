// Relay control session: the control channel, its read loop and writes, stop, pause, resume and
// network changes.
#include "session/ControlSession.h"

#include <chrono>

#include <boost/asio/steady_timer.hpp>

#include "client/BufferManager.h"
#include "client/clientSessionDelegator.h"
#include "common/AsioTimer.h"
#include "common/ClientConfigure.h"
#include "common/FarloLog.h"
#include "ping/SessionPingProxyManager.h"
#include "session/AuthDelegator.h"
#include "session/ControlChannelOpen.h"
#include "session/ControlChannelWriter.h"
#include "session/PortProbe.h"

namespace kvproxy {

namespace {

// The relay's answer when it takes no more logins: 5, any, 0, 9 (or 2), in a reply of 14 bytes
// or more.
bool isOutOfServiceReply(const uint8_t* bytes, size_t count)
{
    return count >= 14 && bytes[0] == 5 && bytes[2] == 0 && (bytes[3] == 9 || bytes[3] == 2);
}

} // namespace

ControlSession::ControlSession(clientSessionDelegator* delegator, std::shared_ptr<boost::asio::io_context> ioContext,
                               uint32_t gameId, uint32_t mode)
    : m_mode(mode), m_gameId(gameId), m_delegator(delegator), m_ioContext(std::move(ioContext)),
      m_sessionToken(Singleton<BufferManager>::instance()->allocateSized(12)),
      m_mtu(Singleton<ClientConfigure>::instance()->getGameConfig(gameId).m_mtu), m_env(controlEnvironment())
{
}

ControlSession::~ControlSession()
{
    // Nothing is reported from here on, and the bridge's terminate finds no channel: a session
    // that was never stopped ends its login silently.
    m_delegator = nullptr;
    if (m_writer) {
        m_writer->close();
        m_writer.reset();
    }
    if (m_handshake) {
        m_handshake->close();
        m_handshake.reset();
    }
    m_authDelegator.reset();
    if (m_pingManager) {
        m_pingManager->stop();
    }
    // A repeating wait holds its timer: left alone it would go on waking for a session that is gone.
    for (const std::shared_ptr<AsioTimer>& timer : {m_tickTimer, m_reconnectTimer}) {
        if (timer) {
            timer->halt();
        }
    }
}

std::string ControlSession::serverAddress() const
{
    return m_serverEndpoint ? m_serverEndpoint->address().to_string() : std::string();
}

uint16_t ControlSession::serverPort() const
{
    return m_serverEndpoint ? m_serverEndpoint->port() : 0;
}

void ControlSession::setServerEndpoint(const std::string& address, uint16_t port)
{
    // Throws the address-parse error for anything but a numeric address.
    m_serverEndpoint = std::make_shared<boost::asio::ip::tcp::endpoint>(boost::asio::ip::make_address(address), port);
}

void ControlSession::startOnPort(const std::string& address, uint16_t port)
{
    m_controlPorts.assign({port});
    setServerEndpoint(address, port);
    connectServer();
    startTickTimer();
}

void ControlSession::startTls(const std::string& address)
{
    m_controlPorts.clear();
    setServerEndpoint(address, m_env->settings.tlsPort);
    connectServer();
    startTickTimer();
}

void ControlSession::closeChannel(bool flush)
{
    std::shared_ptr<Handshake> channel = m_handshake;
    std::shared_ptr<ControlChannelWriter> writer = std::move(m_writer);
    m_writer.reset();
    if (!channel) {
        return;
    }
    if (!writer || !flush) {
        if (writer) {
            writer->close();
        }
        if (channel->isOpen()) {
            channel->close();
        }
        return;
    }
    // Stopping: the last requests (the terminate) are written, then our side of the stream ends
    // while the read loop still takes what the relay sends, so the relay reads everything before
    // the connection goes (closing with unread bytes would reset it and lose the request).
    // The loop only weakly: this action waits in the writer, which the loop's queued writes hold.
    std::weak_ptr<boost::asio::io_context> loop = m_ioContext;
    const auto bound = std::chrono::milliseconds(m_env->settings.closeWaitMs);
    writer->closeWhenWritten(
        [channel, loop, bound] {
            std::shared_ptr<boost::asio::io_context> io = loop.lock();
            if (!io || !channel->isOpen()) {
                return;
            }
            channel->shutdown(boost::asio::socket_base::shutdown_send);
            auto timer = std::make_shared<boost::asio::steady_timer>(*io, bound);
            timer->async_wait([channel, timer](const boost::system::error_code&) {
                if (channel->isOpen()) {
                    channel->close();
                }
            });
        },
        bound);
}

void ControlSession::connectServer()
{
    if (m_handshake) {
        closeChannel(false);
    }
    if (!m_serverEndpoint) {
        KV_LOG_ERROR("connect to server failed, server addres is nullptr.");
        return;
    }
    m_channelConnected.store(false);
    try {
        const std::shared_ptr<Handshake> channel =
            openControlChannel(m_handshake, *m_ioContext, *m_env, m_controlPorts.empty(), *m_serverEndpoint, m_gameId,
                               m_networkType.load() != 0);
        if (!channel) {
            return;
        }
        m_writer = makeControlWriter(*m_ioContext, channel, weakSelf(), &ControlSession::onWriteFailed);
        beforeSelectPort();
        if (!m_controlPorts.empty()) {
            m_serverEndpoint->port(m_controlPorts.next());
        }
        beforeConnect();
        channel->asyncConnect(*m_serverEndpoint, [weak = weakSelf(), channel,
                                                  target = *m_serverEndpoint](const boost::system::error_code& error) {
            if (auto session = weak.lock()) {
                session->onConnect(channel, target, error);
            }
        });
        KV_LOG_INFO("connect to server:%s:%d, mode:%d, gameid:%d", serverAddress().c_str(),
                    static_cast<int>(m_serverEndpoint->port()), static_cast<int>(m_mode), static_cast<int>(m_gameId));
    } catch (const std::exception& error) {
        KV_LOG_DEBUG("connect to server failed, messgge:%s", error.what());
    }
}

void ControlSession::onConnect(const std::shared_ptr<Handshake>& channel, const boost::asio::ip::tcp::endpoint& target,
                               const boost::system::error_code& error)
{
    if (channel != m_handshake) {
        return; // a channel replaced or closed since: its outcome no longer counts
    }
    if (error) {
        KV_LOG_ERROR("connect to server failed, error code:%d, messgge:%s", error.value(), error.message().c_str());
        if (m_state == kReconnecting || m_state == kServerChange) {
            scheduleQuickReconnect(); // a relay that is restarting answers again in moments
        }
        return;
    }
    // The endpoint is the one this channel reached. A probe pass started by a tick while the
    // connect was under way set its port to 0, and the pass ignores its answers once the
    // channel is up: the port of a live channel is kept, so later connects reuse it.
    m_serverEndpoint = std::make_shared<boost::asio::ip::tcp::endpoint>(target);
    startRead(nullptr);
    try {
        if (m_state != kReconnecting) {
            if (!m_authDelegator) {
                m_authDelegator = std::make_shared<AuthDelegator>(*this, loginSettingsFromConfiguration());
            } else {
                m_authDelegator->reset();
            }
        }
        m_channelConnected.store(true);
        std::string user;
        std::string password;
        uint32_t method = 0;
        std::string gameArea;
        getAuthInfo(user, password, method, gameArea);
        if (!m_authDelegator) {
            return;
        }
        switch (m_state) {
        case kConnecting:
            m_authDelegator->configure(user, password, gameArea, method);
            m_state = kAuthenticating;
            break;
        case kReconnecting:
            m_authDelegator->reconnect(m_sessionTokenId, m_sessionToken->data(), m_sessionToken->size());
            break;
        case kServerChange:
            m_authDelegator->configure(user, password, gameArea, method);
            m_state = kReauthenticating;
            break;
        default:
            break;
        }
    } catch (const std::exception& failure) {
        // A login that cannot be set up (an authentication type the library refuses) stays in
        // its state; the tick handling tries again.
        KV_LOG_ERROR("control session login failed:%s, mode:%d", failure.what(), static_cast<int>(m_mode));
    }
}

void ControlSession::startRead(BufferPtr buffer)
{
    if (!buffer) {
        buffer = Singleton<BufferManager>::instance()->allocateFrame();
    }
    std::shared_ptr<Handshake> channel = m_handshake;
    if (!channel) {
        return;
    }
    channel->asyncReceive(boost::asio::mutable_buffer(buffer->data() + buffer->size(), buffer->tailroom()),
                          [weak = weakSelf(), channel, buffer](const boost::system::error_code& error, size_t count) {
                              if (auto session = weak.lock()) {
                                  session->onRead(channel, buffer, error, count);
                              }
                          });
}

void ControlSession::onRead(const std::shared_ptr<Handshake>& channel, BufferPtr buffer,
                            const boost::system::error_code& error, size_t count)
{
    if (channel != m_handshake) {
        return; // bytes or the end of a channel closed since belong to no login
    }
    if (error) {
        KV_LOG_DEBUG("control session read message failed:%u. message:%s", static_cast<unsigned>(error.value()),
                     error.message().c_str());
        onChannelLost(error.message());
        return;
    }
    startRead(nullptr);
    buffer->setSize(count);
    switch (m_state) {
    case kAuthenticating:
    case kOnline:
    case kReconnecting:
    case kReauthenticating:
        if (isOutOfServiceReply(buffer->data(), buffer->size())) {
            KV_LOG_ERROR("connect server fail! out of service, stop connect");
            m_state = kStopped;
            return;
        }
        if (m_authDelegator) {
            // The bridge may be released from inside a callback: hold it for the call.
            std::shared_ptr<AuthDelegator> bridge = m_authDelegator;
            bridge->input(buffer->data(), buffer->size());
        }
        break;
    default:
        break;
    }
}

size_t ControlSession::sendControlMessage(const BufferPtr& buffer)
{
    if (!m_handshake || !m_writer || !m_channelConnected.load()) {
        KV_LOG_DEBUG("send control message failed, tcp socket is null");
        return 0;
    }
    return m_writer->send(buffer);
}

void ControlSession::onWriteFailed(const std::shared_ptr<Handshake>& channel, const std::string& what)
{
    if (channel != m_handshake) {
        return;
    }
    KV_LOG_ERROR("send control message failed:%s, state:%d, mode:%d", what.c_str(), static_cast<int>(m_state),
                 static_cast<int>(m_mode));
    m_tickSeconds = 10;
    m_tickLimit = 5;
    if (m_state != kConnecting && m_state != kAuthenticating && m_state != kServerChange) {
        m_state = kReconnecting;
    }
}

void ControlSession::onChannelLost(const std::string& what)
{
    // The relay closed or reset the channel (it restarted, or went away): found now rather than
    // when the next heartbeat goes unanswered, so the flows are carried again within seconds.
    switch (m_state) {
    case kOnline:
        KV_LOG_ERROR("control channel lost:%s, mode:%d, gameid:%d", what.c_str(), static_cast<int>(m_mode),
                     static_cast<int>(m_gameId));
        closeChannel(false);
        m_channelConnected.store(false);
        m_state = kReconnecting;
        if (m_mode <= 9 && m_delegator != nullptr) {
            m_delegator->uploadDetailedEvent(0, "CONNECTING", -1, std::string(), "relay connection lost");
        }
        retryConnect();
        break;
    case kReauthenticating:
        // The new login's channel went too: the next one logs in from the start.
        m_state = kServerChange;
        [[fallthrough]];
    case kReconnecting:
    case kServerChange:
        closeChannel(false);
        m_channelConnected.store(false);
        scheduleQuickReconnect();
        break;
    default:
        // Before the first login the periodic start takes care of a lost channel.
        break;
    }
}

void ControlSession::shutDown(bool whole)
{
    try {
        if (whole) {
            // The bridge sends its terminate request as it goes, while the channel is still open.
            m_authDelegator.reset();
        }
        closeChannel(true);
        if (m_tickTimer) {
            m_tickTimer->halt();
            if (whole) {
                m_tickTimer.reset();
            }
        }
        if (m_reconnectTimer) {
            m_reconnectTimer->halt();
            m_reconnectTimer.reset();
        }
        m_intermediary.reset();
        if (m_mtuSession) {
            m_mtuSession->cancel();
            m_mtuSession.reset();
        }
        if (m_pingProxyManager) {
            m_pingProxyManager->stop();
            m_pingProxyManager.reset();
        }
        // A probe left running would connect the stopped session again with its next answer.
        if (m_pingManager) {
            m_pingManager->stop();
            m_pingManager.reset();
        }
        m_controlPorts.clear();
        m_channelConnected.store(false);
        m_state = kStopped;
        if (whole) {
            KV_LOG_INFO("control session stop, mode:%d, gameid:%d", static_cast<int>(m_mode),
                        static_cast<int>(m_gameId));
        } else {
            KV_LOG_DEBUG("control channel stop, mode:%d, gameid:%d", static_cast<int>(m_mode),
                         static_cast<int>(m_gameId));
        }
    } catch (const std::exception& error) {
        KV_LOG_ERROR("control session stop error:%s, mode:%d", error.what(), static_cast<int>(m_mode));
    }
}

void ControlSession::stop()
{
    shutDown(true);
}

void ControlSession::stopControlChannel()
{
    // The login bridge and the timer object stay for a later connect.
    shutDown(false);
}

bool ControlSession::pause()
{
    m_state = kPaused;
    return true;
}

bool ControlSession::resume(const std::string& /*text*/)
{
    m_state = kReconnecting;
    connectServer();
    return true;
}

void ControlSession::networkChanged(bool useMobileLink)
{
    if (m_state == kStopped || !m_serverEndpoint) {
        return;
    }
    m_networkType.store(useMobileLink ? 1 : 0);
    m_state = kReconnecting;
    connectServer();
    if (m_pingProxyManager) {
        m_pingProxyManager->setNetworkType(useMobileLink ? 1 : 0);
    }
}

} // namespace kvproxy
