/*
 * Sets up the outputs for one game's flows and keeps the name table that links its DNS answers to
 * later TCP flows. startOnPort has to store the server endpoint before createTcpSession can
 * succeed. A DNS flow draws or reuses an invented address and records the pair in two maps; a TCP
 * flow to that address then finds the name and passes it to its tunnel. The maps have no lock, so
 * all of this relies on one thread. An output that cannot be made because of a socket error comes
 * back as null.
 */
#include "session/VlessControlSession.h"

#include <stdexcept>

#include <boost/asio/post.hpp>

#include "client/clientSessionDelegator.h"
#include "common/ClientConfigure.h"
#include "common/FarloLog.h"
#include "common/SystemInfo.h"
#include "session/DnsResponser.h"
#include "session/LocalUdp.h"
#include "session/VlessTcp.h"

namespace kvproxy {

namespace {

// The DNS server of a direct UDP flow when none is configured.
constexpr const char* kFallbackDns = "119.29.29.29";
constexpr uint16_t kDnsPort = 53;
// Each of the three numbers behind "10." is drawn modulo 255.
constexpr size_t kInventedAddresses = 255u * 255u * 255u;

std::string inventedAddress()
{
    std::string text = "10";
    for (int i = 0; i < 3; ++i) {
        text += "." + std::to_string(randomU32() % 255);
    }
    return text;
}

} // namespace

VlessControlSession::VlessControlSession(clientSessionDelegator* delegator,
                                         std::shared_ptr<boost::asio::io_context> ioContext, uint32_t gameId,
                                         uint32_t mode, SocketProtect protect)
    : m_mode(mode), m_gameId(gameId), m_delegator(delegator), m_ioContext(std::move(ioContext)),
      m_dnsServers(Singleton<ClientConfigure>::instance()->m_localdnsservers), m_protect(std::move(protect))
{
    if (mode != kControlMode) {
        throw std::invalid_argument("the vless control session serves control mode 17 only");
    }
}

void VlessControlSession::startOnPort(const std::string& address, uint16_t port)
{
    // The address is parsed before the assignment, so a bad text throws with the former endpoint
    // kept and nothing posted.
    m_serverEndpoint = std::make_shared<boost::asio::ip::tcp::endpoint>(boost::asio::ip::make_address(address), port);
    // Held weakly so that the queued report does not keep the session alive; if it is gone by
    // then, nothing is reported.
    std::weak_ptr<VlessControlSession> weak = weak_from_this();
    boost::asio::post(*m_ioContext, [weak] {
        auto self = weak.lock();
        if (self && self->m_delegator != nullptr) {
            self->m_delegator->sessionConnected(self->m_mode, self->m_gameId);
        }
    });
}

void VlessControlSession::start(const std::string& address, const std::vector<uint16_t>& ports)
{
    startOnPort(address, ports.empty() ? 0 : ports.front());
}

void VlessControlSession::stop()
{
    if (m_ioContext) {
        // Clears only the loop's stopped state. The endpoint and the name pairs stay, so addresses
        // already handed out still resolve to their names.
        m_ioContext->restart();
    }
    KV_LOG_DEBUG("[vless] control session stop, mode:%d, gameid:%d", static_cast<int>(m_mode),
                 static_cast<int>(m_gameId));
}

void VlessControlSession::tunConnected(BufferPtr&)
{
    if (m_delegator != nullptr) {
        m_delegator->uploadDetailedEvent(0, "CONNECTED", -1, std::string(), std::string());
    }
}

std::optional<std::string> VlessControlSession::mappedName(const std::string& address) const
{
    auto it = m_nameMap.find(address);
    if (it == m_nameMap.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::shared_ptr<OutputTransportBase> VlessControlSession::createTcpSession(EndPointAdapter& first, EndPointAdapter&)
{
    if (!m_serverEndpoint) {
        KV_LOG_ERROR("create [vless] tcp session failed, message:%s, code:%d", "no server endpoint", 0);
        return nullptr;
    }
    const std::string& userId = Singleton<ClientConfigure>::instance()->getGameConfig(m_gameId).m_vlessId;
    auto tunnel = std::make_shared<VlessTcp>(OptionInfo(), first, userId, 0, BufferPtr(), configuredSockets(m_protect));
    // Must come before open, which starts the connect. A destination without an entry gets no host
    // name.
    if (auto name = mappedName(first.addressText())) {
        tunnel->setHostName(*name);
    }
    try {
        tunnel->open(*m_ioContext, *m_serverEndpoint);
    } catch (const boost::system::system_error& error) {
        KV_LOG_ERROR("create [vless] tcp session failed, message:%s, code:%d", error.what(), error.code().value());
        tunnel->close();
        return nullptr;
    }
    return tunnel;
}

std::optional<std::string> VlessControlSession::inventedAddressOf(const std::string& name)
{
    if (auto it = m_addressOfName.find(name); it != m_addressOfName.end()) {
        return it->second;
    }
    // Without this bound the loop below would never end once all 16,581,375 addresses are taken.
    if (m_nameMap.size() >= kInventedAddresses) {
        return std::nullopt;
    }
    std::string address = inventedAddress();
    while (m_nameMap.count(address) != 0) {
        address = inventedAddress();
    }
    // Both maps are filled together: the first detects collisions and serves TCP flows, the second
    // keeps a name on one address.
    m_nameMap.emplace(address, name);
    m_addressOfName.emplace(name, address);
    return address;
}

std::shared_ptr<OutputTransportBase> VlessControlSession::createUdpSession(EndPointAdapter& first, EndPointAdapter&)
{
    try {
        // A port 53 flow diverted as "local" skips the invented answer and takes the direct path
        // below.
        if (first.port() == kDnsPort && first.divertType() != "local") {
            const std::optional<std::string> address = inventedAddressOf(first.dnsName());
            if (!address) {
                KV_LOG_ERROR("create local udp session failed, message:%s, code:%d", "no invented address is free", 0);
                return nullptr;
            }
            auto responder = std::make_shared<DnsResponser>();
            responder->init(*m_ioContext, first, *address);
            return responder;
        }
        // The list was copied at construction, so later configuration changes do not reach it;
        // only its first entry is used.
        const std::string dns = m_dnsServers.empty() ? std::string(kFallbackDns) : m_dnsServers.front();
        auto transport = std::make_shared<LocalUdp>();
        try {
            transport->init(*m_ioContext, first, dns, configuredSockets(m_protect));
        } catch (...) {
            // Closes the half-made transport on any exception. The outer handler turns only Boost
            // system errors into null; others reach the caller.
            transport->close();
            throw;
        }
        return transport;
    } catch (const boost::system::system_error& error) {
        KV_LOG_ERROR("create local udp session failed, message:%s, code:%d", error.what(), error.code().value());
        return nullptr;
    }
}

} // namespace kvproxy
