// The redirect listeners and their flow sessions.
#include "redirect/RedirectManager.h"

#include <exception>
#include <iterator>
#include <stdexcept>

#include <boost/asio/error.hpp>
#include <boost/asio/ip/address.hpp>

#include "client/BufferManager.h"
#include "client/EndPointAdapter.h"
#include "common/ClientConfigure.h"
#include "common/FarloLog.h"
#include "common/Singleton.h"
#include "redirect/RedirectTcp.h"
#include "redirect/RedirectUdp.h"
#include "session/FlowSession.h"
#include "session/SessionClock.h"

namespace kvproxy {

namespace {

constexpr uint8_t kProtocolTcp = 6;
constexpr uint8_t kProtocolUdp = 17;
constexpr uint32_t kLoopback = 0x7F000001; // 127.0.0.1
constexpr uint16_t kDnsPort = 53;
constexpr const char* kBlock = "block";

std::shared_ptr<EndPointAdapter> placeholderSource(uint8_t protocol, const std::string& divertType)
{
    return std::make_shared<EndPointAdapter>(0, 0, protocol, divertType, 0, 0);
}

} // namespace

RedirectManager::RedirectManager(std::shared_ptr<boost::asio::io_context> io, OutTagCallback outTag,
                                 DnsCheckCallback dnsCheck)
    : m_ioContext(std::move(io)),
      m_acceptor(std::make_shared<TrustedAcceptor>(*m_ioContext, "redirect", "redirect tcp")),
      m_outTagCallback(std::move(outTag)), m_dnsCheckCallback(std::move(dnsCheck))
{
}

RedirectManager::~RedirectManager()
{
    m_acceptor->stop();
    boost::system::error_code ignored;
    if (m_udpSocket) {
        m_udpSocket->close(ignored);
    }
}

void RedirectManager::initial()
{
    m_stopped = false;
    try {
        tcpListen();
        startAccept();
        udpListen();
    } catch (const std::exception& error) {
        KV_LOG_ERROR("init redirect input failed, messgae:%s", error.what());
    }
}

void RedirectManager::tcpListen()
{
    const ClientConfig& config = Singleton<ClientConfigure>::instance()->defaultConfig();
    boost::asio::ip::address address = boost::asio::ip::make_address(config.m_redirectAddress);
    if (!address.is_loopback()) {
        // Every host that reaches a listener on another address could make the engine connect
        // out through the relay; the redirecting component is local and reaches loopback.
        KV_LOG_WARN("redirect address %s is not a loopback address, listening on %s instead",
                    config.m_redirectAddress.c_str(), address.is_v4() ? "127.0.0.1" : "::1");
        address = address.is_v4() ? boost::asio::ip::address(boost::asio::ip::address_v4::loopback())
                                  : boost::asio::ip::address(boost::asio::ip::address_v6::loopback());
    }
    const boost::asio::ip::tcp::endpoint endpoint(address, config.m_redirectPort);
    m_acceptor->listen(endpoint, kListenBacklog, true);
    KV_LOG_INFO("redirect tcp listen:%s:%d", address.to_string().c_str(), config.m_redirectPort);
}

void RedirectManager::udpListen()
{
    const ClientConfig& config = Singleton<ClientConfigure>::instance()->defaultConfig();
    m_udpSocket = std::make_shared<boost::asio::ip::udp::socket>(*m_ioContext);
    m_senderGate = openGuardedDatagramSocket(
        m_datagramGuard, "redirect", *m_udpSocket,
        boost::asio::ip::udp::endpoint(boost::asio::ip::make_address(kUdpListenAddress), config.m_redirectPort));
    m_takesDatagrams = true;
    if (!config.m_enableTProxy) {
        startReceive();
    }
    KV_LOG_INFO("redirect udp listen:127.0.0.1:%d", config.m_redirectPort);
}

uint16_t RedirectManager::tcpPort() const
{
    return m_acceptor->port();
}

uint16_t RedirectManager::udpPort() const
{
    boost::system::error_code error;
    const auto endpoint =
        m_udpSocket && m_udpSocket->is_open() ? m_udpSocket->local_endpoint(error) : boost::asio::ip::udp::endpoint();
    return error ? 0 : endpoint.port();
}

// ---- TCP -------------------------------------------------------------------------------------

void RedirectManager::startAccept()
{
    std::weak_ptr<RedirectManager> weak = weak_from_this();
    m_acceptor->start(
        m_peerCheck,
        [weak](const std::shared_ptr<boost::asio::ip::tcp::socket>& socket, const boost::asio::ip::tcp::endpoint&) {
            if (auto self = weak.lock()) {
                self->onConnection(socket);
            }
        },
        [](const boost::system::error_code& error) {
            // The next sweep accepts again.
            KV_LOG_ERROR("RedirectManager accept error, error:%u message:%s", static_cast<unsigned>(error.value()),
                         error.message().c_str());
        });
}

void RedirectManager::onConnection(const std::shared_ptr<boost::asio::ip::tcp::socket>& socket)
{
    try {
        auto input = std::make_shared<RedirectTcp>();
        input->setSocket(socket);
        std::shared_ptr<boost::asio::ip::tcp::endpoint> peer = input->getRemoteSockaddr();
        if (!peer) {
            throw std::runtime_error("no peer");
        }
        // The flow's destination is the peer: only IPv4 ones can be carried (bad address cast).
        const uint32_t peerAddress = peer->address().to_v4().to_uint();
        auto destination = std::make_shared<EndPointAdapter>(peerAddress, peer->port(), kProtocolTcp, "tunnel", 0, 0);
        std::string action = m_outTagCallback ? m_outTagCallback(placeholderSource(kProtocolTcp, "tunnel"), destination)
                                              : std::string("tunnel");
        if (action != kBlock) {
            const uint32_t gameId = Singleton<ClientConfigure>::instance()->m_gameId;
            KV_LOG_DEBUG("create RedirectManager tcp session, session type:%s, game id:%d", action.c_str(), gameId);
            if (createRedirectTcpSession(action, *peer, input, gameId)) {
                input->sent(0, BufferPtr());
            } else {
                // Nothing can carry the flow: the client learns at once instead of waiting on a
                // connection nobody reads.
                input->close();
            }
        } else {
            // Refused: the connection closes now rather than when the last reference goes.
            input->close();
        }
    } catch (const std::exception& failure) {
        boost::system::error_code ignored;
        socket->close(ignored);
        KV_LOG_INFO("create redirect tcp session failed, message:%s", failure.what());
    }
}

bool RedirectManager::createRedirectTcpSession(const std::string& action, const boost::asio::ip::tcp::endpoint& peer,
                                               const std::shared_ptr<RedirectTcp>& input, uint32_t gameId)
{
    EndPointAdapter destination(peer.address().to_v4().to_uint(), peer.port(), kProtocolTcp, action, 0, 0);
    EndPointAdapter source(0, 0, kProtocolTcp, action, 0, 0);
    KV_LOG_DEBUG("create redirect tcp session:%s:%d, type:%s", destination.addressText().c_str(), destination.port(),
                 action.c_str());
    std::shared_ptr<OutputTransportBase> output =
        m_intermediary ? m_intermediary->onDataMessage(destination, source, gameId) : nullptr;
    if (!output || !input) {
        KV_LOG_ERROR("[tcp]: transporter get or seesion get failed ! game_id:%d", gameId);
        return false;
    }
    auto session = std::make_shared<FlowSession>(m_ioContext, input, output);
    input->setDivertType(action);
    session->bind();
    storeSessionByHandle(m_sessions, m_nextUnhandledKey, output->nativeHandle(), session);
    return true;
}

// ---- UDP -------------------------------------------------------------------------------------

void RedirectManager::startReceive()
{
    if (!m_udpSocket || !m_udpSocket->is_open()) {
        return;
    }
    BufferPtr buffer = Singleton<BufferManager>::instance()->allocateFrame();
    auto sender = std::make_shared<boost::asio::ip::udp::endpoint>();
    std::weak_ptr<RedirectManager> weak = weak_from_this();
    m_udpSocket->async_receive_from(boost::asio::buffer(buffer->data(), buffer->tailroom()), *sender,
                                    [weak, buffer, sender](const boost::system::error_code& error, size_t bytes) {
                                        if (auto self = weak.lock()) {
                                            self->onUdpRead(buffer, sender, error, bytes);
                                        }
                                    });
}

void RedirectManager::onUdpRead(const BufferPtr& buffer, const std::shared_ptr<boost::asio::ip::udp::endpoint>& sender,
                                const boost::system::error_code& error, size_t bytes)
{
    if (error) {
        KV_LOG_DEBUG("rpc input udp read message failed, error:%u message:%s", static_cast<unsigned>(error.value()),
                     error.message().c_str());
        // A listener closed under the receive (deinitial) stops here; any other error reads on.
        if (error != boost::asio::error::operation_aborted && !m_stopped) {
            startReceive();
        }
        return;
    }
    if (m_stopped) {
        return; // no hub any more: no flow may be made
    }
    if (!gateStands()) {
        startReceive(); // unjudged while the sender filter does not stand: dropped
        return;
    }
    buffer->setSize(bytes);
    // The sender gate let only trusted users' sockets send this datagram. A flow is the sender's
    // address and port as a pair: no two senders share one.
    auto found = m_udpFlows.find(*sender);
    if (found != m_udpFlows.end()) {
        found->second->uploadUdp(buffer, nullptr);
    } else {
        auto destination = std::make_shared<EndPointAdapter>(kLoopback, kDnsPort, kProtocolUdp, "tunnel", 0, 0);
        DnsCheckCallback check = m_dnsCheckCallback;
        auto flow = std::make_shared<RedirectUdp>(m_udpSocket, sender, destination,
                                                  [check](const uint8_t* bytes, uint32_t length) {
                                                      if (check) {
                                                          check(bytes, length);
                                                      }
                                                  });
        if (m_dnsCheckCallback) {
            destination->setDivertType(m_dnsCheckCallback(buffer->data(), static_cast<uint32_t>(bytes)));
        }
        // A client whose flow could not be made is not kept: its next query tries again instead
        // of being dropped for as long as the manager lives.
        if (createRedirectUdpSession(destination, flow, buffer)) {
            m_udpFlows.emplace(*sender, flow);
        }
    }
    startReceive();
}

bool RedirectManager::gateStands()
{
    // The kernel drops the filter the moment its socket closes, before the tick can tell, and from
    // then on any user may send from the address and port of a flow whose own socket is gone.
    if (m_takesDatagrams && m_senderGate) {
        m_takesDatagrams = senderGateStands(*m_senderGate, "redirect", m_takesDatagrams);
    }
    return m_takesDatagrams;
}

bool RedirectManager::createRedirectUdpSession(const EndPoint& destination, const std::shared_ptr<RedirectUdp>& flow,
                                               const BufferPtr& buffer)
{
    const std::string type = destination->divertType();
    KV_LOG_DEBUG("create udp session:%s, type:%s", destination->addressPortText().c_str(), type.c_str());
    EndPointAdapter source(0, 0, kProtocolUdp, type, 0, 0);
    const uint32_t gameId = Singleton<ClientConfigure>::instance()->m_gameId;
    std::shared_ptr<OutputTransportBase> output =
        m_intermediary ? m_intermediary->onDataMessage(*destination, source, gameId) : nullptr;
    if (!output || !flow) {
        KV_LOG_ERROR_LIMITED(m_failureLines, "[udp]: transporter get or seesion get failed !");
        return false;
    }
    auto session = std::make_shared<FlowSession>(m_ioContext, flow, output);
    flow->setDivertType(type);
    session->bind();
    storeSessionByHandle(m_sessions, m_nextUnhandledKey, output->nativeHandle(), session);
    flow->uploadUdp(buffer, destination);
    return true;
}

// ---- sweep and stop --------------------------------------------------------------------------

void RedirectManager::releaseSession()
{
    if (m_senderGate && m_udpSocket) {
        m_takesDatagrams = tickSenderGate(*m_senderGate, "redirect", *m_udpSocket, m_takesDatagrams);
    }
    for (auto& released : m_sweep.run(m_sessions, sessionClock())) {
        KV_LOG_DEBUG("release redirect tcp session id:%u", released.first);
        released.second->printStat();
        released.second->close();
    }
    for (auto it = m_udpFlows.begin(); it != m_udpFlows.end();) {
        it = it->second->isClosed() ? m_udpFlows.erase(it) : std::next(it);
    }
    if (!m_stopped) {
        startAccept(); // nothing while an accept is outstanding
    }
}

void RedirectManager::deinitial()
{
    m_stopped = true;
    for (auto& entry : m_sessions) {
        if (entry.second) {
            entry.second->release();
        }
    }
    m_intermediary.reset();
    boost::system::error_code ignored;
    m_acceptor->stop();
    // The UDP listener closes too: with the hub detached no client could be served, and its port
    // is free for the next start.
    if (m_udpSocket) {
        m_udpSocket->close(ignored);
    }
    m_senderGate.reset(); // the socket is closed: its filter goes
}

} // namespace kvproxy
