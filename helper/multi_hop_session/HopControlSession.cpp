// Hop control session: the control channel, its read loop and writes, stop, pause, resume and
// network changes.
#include "multi_hop_session/HopControlSession.h"

#include "client/BufferManager.h"
#include "client/clientSessionDelegator.h"
#include "common/AsioTimer.h"
#include "common/ClientConfigure.h"
#include "common/FarloLog.h"
#include "common/SystemInfo.h"
#include "multi_hop_session/MultiLinkControlSession.h"
#include "ping/SessionPingProxyManager.h"
#include "session/ControlChannelOpen.h"
#include "session/ControlChannelWriter.h"
#include "session/FlowSession.h"
#include "session/PortProbe.h"
#include "udptunnel/UdpTunnel.h"

namespace kvproxy {

// Only values are gathered here and nothing is opened or sent. weak_from_this() yields nothing
// until a shared pointer owns the object, so connecting has to wait for one of the start calls.
HopControlSession::HopControlSession(clientSessionDelegator* delegator,
                                     std::shared_ptr<boost::asio::io_context> ioContext, uint32_t gameId, uint32_t mode)
    : m_mode(mode), m_gameId(gameId), m_area(Singleton<ClientConfigure>::instance()->getGameConfig(gameId).m_gameArea),
      m_delegator(delegator), m_ioContext(std::move(ioContext)), m_tunnelCount(randomU32()), m_env(controlEnvironment())
{
}

HopControlSession::~HopControlSession()
{
    // Cleared before the teardown below, so no step of it can reach the delegator through this
    // session.
    m_delegator = nullptr;
    // The channel is closed directly, without the stop notice that endChannel sends. Completions
    // still pending hold only an expired weak reference by now and do nothing.
    closeChannel();
    if (m_pingManager) {
        m_pingManager->stop();
    }
    if (m_tickTimer) {
        m_tickTimer->halt();
    }
}

const ClientConfig& HopControlSession::gameConfig() const
{
    return Singleton<ClientConfigure>::instance()->getGameConfig(m_gameId);
}

std::string HopControlSession::serverAddress() const
{
    return m_serverEndpoint ? m_serverEndpoint->address().to_string() : std::string();
}

uint16_t HopControlSession::serverPort() const
{
    return m_serverEndpoint ? m_serverEndpoint->port() : 0;
}

void HopControlSession::setServerEndpoint(const std::string& address, uint16_t port)
{
    // Throws the address-parse error for anything but a numeric address.
    m_serverEndpoint = std::make_shared<boost::asio::ip::tcp::endpoint>(boost::asio::ip::make_address(address), port);
}

void HopControlSession::setNodeEntries(const std::vector<LinkPath>& entries)
{
    if (&entries != &m_nodeEntries) {
        m_nodeEntries = entries;
    }
}

void HopControlSession::refuseAddress(const std::string& address, const std::exception& error)
{
    // No node to connect to: the start cannot go on, and the engine client hears it at once
    // instead of waiting for a timeout that no tick would raise.
    KV_LOG_ERROR("hop session start failed, address:%s, error:%s", address.c_str(), error.what());
    // The state changes before the event goes out, and from here networkChanged ignores the
    // session.
    m_state = kStopped;
    uploadDetailed(201010, "CONFIG_VPN_FAILED");
}

void HopControlSession::startOnPort(const std::string& address, uint16_t port)
{
    try {
        setServerEndpoint(address, port);
    } catch (const std::exception& error) {
        refuseAddress(address, error);
        return;
    }
    // connectServer catches its own connection errors, so the timer is started even when the first
    // attempt fails at once.
    connectServer();
    startTickTimer();
}

void HopControlSession::fallBackToTls(const std::string& address)
{
    // The list must be empty before connectServer runs, because that call hands its emptiness to
    // openControlChannel.
    m_tcpDataPorts.clear();
    try {
        setServerEndpoint(address, m_env->settings.tlsPort);
    } catch (const std::exception& error) {
        refuseAddress(address, error);
        return;
    }
    connectServer();
    startTickTimer();
}

// May be called at any time and repeatedly, as each part is checked first. Resetting
// m_controlSocket also disarms pending completions: they compare their own channel with it and
// give up when the two differ.
void HopControlSession::closeChannel()
{
    if (m_writer) {
        m_writer->close();
        m_writer.reset();
    }
    if (m_controlSocket) {
        if (m_controlSocket->isOpen()) {
            m_controlSocket->close();
        }
        m_controlSocket.reset();
    }
    // Half a frame from the old channel must not be joined to the first bytes of the next one. If
    // 12 bytes of a 26-byte frame had arrived, the new channel's first 14 bytes would be taken for
    // the rest.
    m_received.clear();
}

void HopControlSession::connectServer()
{
    // From here until onConnect succeeds, sendControlMessage refuses frames, so nothing is written
    // ahead of the login.
    m_connected.store(false);
    closeChannel();
    if (!m_serverEndpoint) {
        KV_LOG_ERROR("tcp socket is nullptr start connect failed.");
        return;
    }
    try {
        // The returned channel and m_controlSocket have to be the same object, since the connect,
        // read and write completions recognise the current channel by comparing the two.
        const std::shared_ptr<Handshake> channel =
            openControlChannel(m_controlSocket, *m_ioContext, *m_env, m_tcpDataPorts.empty(), *m_serverEndpoint,
                               m_gameId, m_networkFlag.load() != 0);
        if (!channel) {
            return;
        }
        std::weak_ptr<HopControlSession> weak = weakSelf();
        m_writer = makeControlWriter(*m_ioContext, channel, weak, &HopControlSession::onWriteFailed);
        // Both calls come before asyncConnect reads m_serverEndpoint, so a change they make to the
        // endpoint counts for this attempt.
        selectNextPort();
        beforeConnect();
        // The completion keeps the channel alive but not the session, so dropping the session is
        // not delayed by a slow connect.
        channel->asyncConnect(*m_serverEndpoint, [weak, channel](const boost::system::error_code& error) {
            if (auto session = weak.lock()) {
                session->onConnect(channel, error);
            }
        });
        KV_LOG_INFO("connect to server:%s:%d, mode:%d, gameid:%d, area:%s", serverAddress().c_str(),
                    static_cast<int>(serverPort()), static_cast<int>(m_mode), static_cast<int>(m_gameId),
                    m_area.c_str());
    } catch (const std::exception& error) {
        // An unusable bind address or a socket the system refuses: the tick tries again.
        KV_LOG_ERROR("connect to server failed, messgge:%s", error.what());
    }
}

void HopControlSession::onConnect(const std::shared_ptr<Handshake>& channel, const boost::system::error_code& error)
{
    if (channel != m_controlSocket) {
        return; // a channel replaced since: its outcome no longer counts
    }
    // A failed connect leaves the state as it was and m_connected false, so a later attempt takes
    // the same login branch.
    if (error) {
        KV_LOG_ERROR("connect to server failed, error code:%d, messgge:%s", error.value(), error.message().c_str());
        return;
    }
    // Must precede the switch: sendControlMessage returns 0 while this flag is false, and the
    // login would never leave.
    m_connected.store(true);
    switch (m_state) {
    case kConnecting:
        // The state moves on only when the writer took bytes. After a failed send it stays at
        // kConnecting, and the next successful connect sends the login again.
        if (sendControlMessage(buildConnectFrame()) > 0) {
            m_state = kLoginSent;
        }
        break;
    // The login is repeated but the state stays at kReconnecting, whatever the send returns.
    case kReconnecting:
        sendControlMessage(buildConnectFrame());
        break;
    case kFreshLogin:
        if (sendControlMessage(buildConnectFrame()) > 0) {
            m_state = kFreshLoginSent;
        }
        break;
    // In other states, such as kPaused, no login is sent, yet reading still starts below.
    default:
        break;
    }
    postRead(channel);
}

void HopControlSession::postRead(const std::shared_ptr<Handshake>& channel)
{
    if (!channel) {
        KV_LOG_ERROR("tcp socket is nullptr, post read failed.");
        return;
    }
    BufferPtr buffer = Singleton<BufferManager>::instance()->allocateFrame();
    // The completion holds the buffer, so the memory outlives the receive. At most tailroom()
    // bytes are read at a time, and a longer frame is put together in m_received.
    channel->asyncReceive(boost::asio::mutable_buffer(buffer->data(), buffer->tailroom()),
                          [weak = weakSelf(), channel, buffer](const boost::system::error_code& error, size_t count) {
                              if (auto session = weak.lock()) {
                                  session->onRead(channel, buffer, error, count);
                              }
                          });
}

void HopControlSession::onRead(const std::shared_ptr<Handshake>& channel, const BufferPtr& buffer,
                               const boost::system::error_code& error, size_t count)
{
    if (channel != m_controlSocket) {
        return; // bytes of a channel closed since belong to no login
    }
    // A failed or empty read ends the loop, as no further read is posted on this channel.
    if (error || count == 0) {
        KV_LOG_DEBUG("control session read message failed:%u. message:%s", static_cast<unsigned>(error.value()),
                     error.message().c_str());
        return;
    }
    // Posted before the frames are handled, because a handler may replace the channel. The read
    // then still belongs to the channel these bytes came from, and the check above drops its
    // completion. It uses a buffer of its own, so the bytes appended next are not overwritten.
    postRead(channel);
    m_received.append(buffer->data(), count);
    onFrames();
}

// Returns 0 for a null frame, for a channel that is not ready and for a throwing write, so callers
// test for a result above 0 before they advance the state.
size_t HopControlSession::sendControlMessage(const BufferPtr& frame)
{
    if (!frame) {
        return 0;
    }
    if (!m_controlSocket || !m_writer || !m_connected.load()) {
        KV_LOG_DEBUG("send control message failed, tcp socket is null");
        return 0;
    }
    try {
        return m_writer->send(frame);
    } catch (const std::exception& error) {
        KV_LOG_ERROR("send control message failed:%s, state:%d, mode:%d", error.what(), static_cast<int>(m_state),
                     static_cast<int>(m_mode));
        writeFailed();
        return 0;
    }
}

void HopControlSession::onWriteFailed(const std::shared_ptr<Handshake>& channel, const std::string& what)
{
    // A late failure on a replaced channel must not push the new one into reconnecting.
    if (channel != m_controlSocket) {
        return;
    }
    KV_LOG_DEBUG("control message async send message failed, error code:%d, message:%s", 0, what.c_str());
    writeFailed();
}

void HopControlSession::writeFailed()
{
    // A failure in kConnected (4) leads to kReconnecting (6), while one in kConnecting (1) changes
    // nothing, so onConnect can still move on to kLoginSent. kStopped is kept because a late write
    // failure would otherwise revive a stopped session.
    if (m_state != kConnecting && m_state != kLoginSent && m_state != kFreshLogin && m_state != kStopped) {
        m_state = kReconnecting;
    }
    m_heartBeatInterval = 5;
    m_heartBeatMaxTimes = 5;
}

void HopControlSession::endChannel(bool whole)
{
    // Sent while m_connected is still true, since sendControlMessage would otherwise drop it. On a
    // channel that never connected it returns 0 and the teardown goes on.
    sendControlMessage(hop::buildFrame(hop::kFrameStopNotice, {}));
    // The stop notice leaves before the channel ends (the writer has it queued).
    if (m_writer) {
        // This copy keeps the channel alive for the deferred close after m_controlSocket is reset
        // below.
        std::shared_ptr<Handshake> channel = m_controlSocket;
        m_writer->closeWhenWritten(
            [channel] {
                if (channel && channel->isOpen()) {
                    channel->close();
                }
            },
            std::chrono::milliseconds(m_env->settings.closeWaitMs));
        // With both pointers gone, closeChannel only clears the received bytes. Left in place, the
        // channel would be closed there before the notice was written.
        m_writer.reset();
        m_controlSocket.reset();
    }
    closeChannel();
    if (m_tickTimer) {
        m_tickTimer->halt();
        if (whole) {
            m_tickTimer.reset();
        }
    }
    m_intermediary.reset();
    if (m_mtuSession) {
        m_mtuSession->cancel();
        m_mtuSession.reset();
    }
    m_connect.reset();
    m_connectAck.reset();
    m_tcpDataPorts.clear();
    m_connected.store(false);
    // Set last, because a throwing send of the stop notice can turn kConnected into kReconnecting
    // on the way.
    m_state = kStopped;
}

void HopControlSession::stop()
{
    try {
        if (m_pingManager) {
            m_pingManager->stop();
            m_pingManager.reset();
        }
        if (m_pingProxyManager) {
            m_pingProxyManager->stop();
            m_pingProxyManager.reset();
        }
        // The links are stopped but stay in the set.
        for (const auto& link : m_linkSessions) {
            link->stop();
        }
        endChannel(true);
        // The multiplexed tunnel is process-wide: only its last user takes it down.
        if (m_usesUdpTunnel) {
            // Cleared before the release, so a second stop does not give up the same registration
            // twice.
            m_usesUdpTunnel = false;
            UdpTunnel::releaseUser();
        }
        KV_LOG_DEBUG("control session stop, mode:%d, gameid:%d", static_cast<int>(m_mode), static_cast<int>(m_gameId));
    } catch (const std::exception& error) {
        KV_LOG_ERROR("control session stop error:%s, mode:%d", error.what(), static_cast<int>(m_mode));
    }
}

void HopControlSession::stopControlChannel()
{
    // The probe managers, the extra links and the multiplexed tunnel stay.
    endChannel(false);
    KV_LOG_DEBUG("control channel stop, mode:%d, gameid:%d", static_cast<int>(m_mode), static_cast<int>(m_gameId));
}

bool HopControlSession::pause()
{
    // Only the state changes: the channel stays open and its pending read stays posted.
    m_state = kPaused;
    return true;
}

bool HopControlSession::resume(const std::string& /*text*/)
{
    // Set before connecting, because onConnect chooses by state whether to send the login.
    // connectServer closes the old channel itself.
    m_state = kReconnecting;
    connectServer();
    return true;
}

void HopControlSession::networkChanged(bool useMobileLink)
{
    // A network change must not bring a stopped session back to life.
    if (m_state == kStopped) {
        return;
    }
    // Stored before connectServer, which reads it when it opens the channel. In the other order
    // the new channel would be opened with the previous network's value.
    m_networkFlag.store(useMobileLink ? 1 : 0);
    m_state = kReconnecting;
    connectServer();
    if (m_pingProxyManager) {
        m_pingProxyManager->setNetworkType(useMobileLink ? 1 : 0);
    }
}

} // namespace kvproxy
