// Hop control session: the data tunnel of each flow of its game (a hop TCP tunnel to the entry
// node, or a multi-link tunnel with one link per connected relay chain) and the option record
// each tunnel opens with.
#include "common/ClientConfigure.h"
#include "common/FarloLog.h"
#include "common/PbOptionInfo.h"
#include "common/SystemInfo.h"
#include "multi_hop_session/HopControlSession.h"
#include "multi_hop_session/HopTunnelTcp.h"
#include "multi_hop_session/MultiLinkControlSession.h"
#include "multi_hop_session/MultiLinkTunnelUdp.h"

namespace kvproxy {

// Fills the record from the connect acknowledgement, the game's settings and the flow's two
// endpoints. `remote` is also an output: the DNS and ICMP rewrites below change it, and the
// callers build their tunnel from the changed endpoint. The rewrites come before the destination
// is written, so that the record carries the rewritten address.
void HopControlSession::fillDataOption(PbOptionInfo& option, EndPointAdapter& remote, EndPointAdapter& local)
{
    const uint8_t protocol = remote.transportProtocol();
    if (m_connectAck) {
        const auto& config = m_connectAck->config_info();
        option.setField2(config.relay_data());
        option.setConnectId(m_connectAck->connect_id());
        if (remote.port() == 53 && config.dns_masq_port() != 0) {
            const auto masqPort = static_cast<uint16_t>(config.dns_masq_port());
            KV_LOG_DEBUG("dns masq port:%u remote port:%u", static_cast<unsigned>(config.dns_masq_port()), 53u);
            remote.setIpv4Address("127.0.0.1");
            remote.setPort(masqPort);
            option.setExtraFlag2(masqPort);
        }
    }
    option.setField9(currentMtu());
    if (remote.divertType() != "tunnel") {
        option.setArea(remote.divertType());
    }
    const ClientConfig& game = gameConfig();
    if (protocol == 17 || protocol == 1) {
        // The two modes exclude each other and the UDP tunnel wins; field 15 is set only on top of
        // KCP.
        if (game.m_enableUdpTunnel) {
            option.setField22(true);
        } else if (game.m_enableKcp && !Singleton<ClientConfigure>::instance()->m_kcpDupRaised) {
            option.setField17And16(true, randomU32());
            if (game.m_enableKcpFully) {
                option.setField15(true);
            }
        }
    }
    if (protocol == 1 && remote.addressText() == "10.10.10.1") {
        remote.setIpv4Address("127.0.0.1");
    }
    // A UDP record gets a destination only if the port is still 53 at this point. After a rewrite
    // to 5353 the port no longer matches, and extra flag 2 carries it instead. TCP and ICMP
    // records carry the destination, rewritten or not.
    if (protocol == 17) {
        if (remote.port() == 53) {
            option.setDstAddress("127.0.0.1", 53);
        }
    } else {
        option.setDstAddress(remote.addressText(), remote.port());
    }
    if (!local.addressText().empty()) {
        option.setSrcAddress(local.addressText(), local.port());
    }
    if (protocol == 6 && (Singleton<ClientConfigure>::instance()->m_confuse & 1) != 0) {
        // Each flow its own key: the node learns it from the record.
        const uint64_t key = (static_cast<uint64_t>(randomU32()) << 32) | randomU32();
        option.setField8(key);
    }
}

// `serving` is the session logged in to the link's node. The link is marked when TLS is forced or
// when that session has no UDP data port to offer.
void HopControlSession::markTlsLink(PbOptionInfo& option, const HopControlSession& serving) const
{
    if (Singleton<ClientConfigure>::instance()->m_forceUseTls || serving.pickUdpDataPort() == 0) {
        option.setExtraFlag4();
    }
}

// Opens a tunnel to the node this session is logged in to, on a random plain data port, or on the
// TLS port when no plain port is known or TLS is forced. The result is null when the session is
// not connected, when TLS is needed but its settings are not loaded, and when opening throws a
// system_error.
std::shared_ptr<OutputTransportBase> HopControlSession::createTcpSession(EndPointAdapter& first,
                                                                         EndPointAdapter& second)
{
    if (m_state != kConnected || !m_serverEndpoint) {
        return nullptr;
    }
    try {
        PbOptionInfo option;
        fillDataOption(option, first, second);
        const ClientConfigure* config = Singleton<ClientConfigure>::instance();
        const bool plain = !m_tcpDataPorts.empty() && !config->m_forceUseTls;
        const uint16_t port = plain ? m_tcpDataPorts[randomU32() % m_tcpDataPorts.size()] : m_env->settings.tlsPort;
        DirectSocketSettings settings;
        settings.bindAddress = config->m_localaddress;
        // The callback is copied, so the lambda below owns what it calls and does not depend on
        // the configuration object staying unchanged.
        const ClientConfig::SocketCallback protect =
            plain ? gameConfig().m_socketCallback : config->defaultConfig().m_socketCallback;
        if (protect) {
            settings.protect = [protect](int handle, uint8_t tag) { return protect(handle, tag != 0); };
        }
        // This must be caught before the tunnel is made: HopTunnelTcp takes a null TLS pointer as
        // a request for plain TCP and would speak it to the TLS port.
        if (!plain && !m_env->tls) {
            KV_LOG_ERROR("tcp connnect: code(%d) - %s", 0, "no tls trust is loaded");
            return nullptr;
        }
        auto tunnel = std::make_shared<HopTunnelTcp>(option, first, settings, plain ? nullptr : m_env->tls);
        tunnel->open(*m_ioContext, boost::asio::ip::tcp::endpoint(m_serverEndpoint->address(), port));
        return tunnel;
    } catch (const boost::system::system_error& error) {
        KV_LOG_ERROR("tcp connnect: code(%d) - %s", error.code().value(), error.what());
        return nullptr;
    }
}

std::shared_ptr<OutputTransportBase> HopControlSession::createUdpSession(EndPointAdapter& first,
                                                                         EndPointAdapter& second)
{
    return bindLinks(first, second, false);
}

std::shared_ptr<OutputTransportBase> HopControlSession::createIcmpSession(EndPointAdapter& first,
                                                                          EndPointAdapter& second)
{
    return bindLinks(first, second, true);
}

// Builds one tunnel with a link for each chain whose entry node has a connected session: this
// session for its own address, otherwise the first connected extra link with the node's address.
// Chains without one are skipped, so three chains of which one has no connected link give a tunnel
// of two links.
std::shared_ptr<MultiLinkTunnelUdp> HopControlSession::bindLinks(EndPointAdapter& remote, EndPointAdapter& local,
                                                                 bool icmp)
{
    if (m_state != kConnected) {
        return nullptr;
    }
    if (remote.addressType() != EndPointAdapter::kIpv4) {
        // A multi-link datagram carries an IPv4 destination only: the flow gets no relay output
        // rather than a tunnel that would swallow its datagrams.
        KV_LOG_INFO("multi link tunnel carries IPv4 flows only, %s has no relay output", remote.addressText().c_str());
        return nullptr;
    }
    const std::string ownAddress = serverAddress();
    // Every chain fills its record from the flow's own destination: a rewrite for one node (its
    // DNS masquerade port) is no rewrite for the next.
    const EndPointAdapter original = remote;
    bool firstLink = true;
    HopEntries entries;
    for (const LinkPath& entry : m_nodeEntries) {
        const std::string ip = entry.node.ip();
        HopControlSession* serving = nullptr;
        if (ip == ownAddress) {
            serving = this;
        } else {
            for (const auto& link : m_linkSessions) {
                if (link->serverAddress() == ip && link->isConnected()) {
                    serving = link.get();
                    break;
                }
            }
        }
        if (serving == nullptr) {
            continue;
        }
        boost::system::error_code parseError;
        const auto nodeAddress = boost::asio::ip::make_address_v4(ip, parseError);
        if (parseError) {
            continue; // a link endpoint is an IPv4 node address
        }
        const uint16_t port = serving->pickUdpDataPort();
        auto endpoint = std::make_shared<EndPointAdapter>(nodeAddress.to_uint(), port, 17, remote.divertType(),
                                                          m_networkFlag.load(), 0);
        PbOptionInfo option;
        EndPointAdapter chainRemote = original;
        serving->fillDataOption(option, chainRemote, local);
        if (firstLink) {
            remote = chainRemote;
            firstLink = false;
        }
        if (icmp) {
            option.setField10(true);
        }
        // The links of one tunnel share this number, because the counter moves only after connect
        // has succeeded; a failed attempt leaves its number to the next tunnel.
        option.setField14(m_tunnelCount);
        // fillDataOption ran on the extra link's session and wrote that session's MTU. The tunnel
        // is built with this session's MTU, so the record is brought in line with it.
        if (serving != this) {
            option.setField9(currentMtu());
        }
        if (pickUdpDataPort() == 0) {
            icmp ? option.setField21() : option.setField20();
        }
        endpoint->m_hopText = serving->m_guid;
        markTlsLink(option, *serving);
        entries.emplace(endpoint, option);
    }
    if (entries.empty()) {
        // No chain is connected: a tunnel without links would tell the flow it is ready and
        // swallow its datagrams.
        KV_LOG_INFO("no connected relay chain, %s flow to %s has no relay output", icmp ? "icmp" : "udp",
                    remote.addressPortText().c_str());
        return nullptr;
    }
    std::shared_ptr<MultiLinkTunnelUdp> tunnel =
        icmp ? std::make_shared<MultiLinkTunnelICMP>(remote, currentMtu(), m_env->tls)
             : std::make_shared<MultiLinkTunnelUdp>(remote, currentMtu(), m_env->tls);
    // The tunnel object already exists when connect throws, so it is closed here before the flow
    // is told that it has no output.
    try {
        tunnel->connect(m_ioContext, entries);
    } catch (const boost::system::system_error& error) {
        KV_LOG_ERROR(icmp ? "icmp bind: code(%d) - %s" : "udp bind: code(%d) - %s", error.code().value(), error.what());
        tunnel->close();
        return nullptr;
    }
    ++m_tunnelCount;
    return tunnel;
}

} // namespace kvproxy
