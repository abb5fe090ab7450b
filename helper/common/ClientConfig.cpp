// Set-up values and reset of one configuration record.
#include "common/ClientConfig.h"

namespace kvproxy {

ClientConfig::ClientConfig()
{
    // Members that reset() keeps start at their in-class zero/empty values.
    reset();
}

// Lists each restored member by hand, so a new member left out here survives a reset as if it were
// kept. The values here, not the in-class initialisers, are the defaults a record works with:
// m_mtu is 0 in the class and 1400 once this has run.
void ClientConfig::reset()
{
    m_udpSessionTimeout = 60;
    m_tcpSessionTimeout = 180;
    m_tcpRateLimit = 384;
    m_udpRateLimit = 384;
    m_loginAuthMethod = 4;
    m_logLevel = 2;
    m_natOpen = true;
    m_mtu = 1400;
    m_confuse = 7;
    m_tableIndex = -1;
    m_cn2Connected = false;
    m_cn2DownloadConnected = false;
    m_cn2DownloadEnabled = true;
    m_clientType = 0;
    // With id 0 a per-game record no longer matches its former id in
    // ClientConfigure::getGameConfig, which takes 0 as the main record.
    m_gameId = 0;
    m_rpcListenPort = 0;
    m_rpcExchangedAddresses.clear();
    m_rpcExchangeReplacement = 0;
    m_hookDefaultDestination = 0;
    m_rpcPort = 0;
    m_servicePort = 0;
    m_redirectPort = 0;
    m_divertRpcPort = 0;
    m_tunIp = 0;
    m_tunMask = 0;
    m_tunGW = 0;
    m_mark = 0;
    m_sessionSize = 0;
    m_enableFakeTcp = 0;

    m_enableKcp = false;
    m_enableUdpTunnel = false;
    m_enableKcpTunnel = false;
    m_enableQuicTunnel = false;
    m_kcpDupRaised = false;
    m_isExclusiveNode = false;
    m_enableKcpFully = false;
    m_enableQuicFully = false;
    m_enableSpeedCounter = false;
    m_enableProxyModeDNS = false;
    m_enableTcpTimeout = false;
    m_forceUseTls = false;
    m_enableTProxy = false;
    // Goes back to false together with the two port sets cleared below, because the add functions
    // raise it whenever they store a port.
    m_natOpenPort = false;
    m_enableHostMonitor = true;
    m_icmpOpen = true;
    m_enableNoDelay = true;
    m_kcpDup = 1;
    m_fixedDup = 0;

    m_username.clear();
    m_password.clear();
    m_sn.clear();
    m_authData.clear();
    m_gameArea.clear();
    m_localaddress.clear();
    m_rpcListenAddress.clear();
    m_rpcAddress.clear();
    m_serviceAddress.clear();
    m_redirectAddress.clear();
    m_upDownScript.clear();
    m_userArgs.clear();
    m_tunName.clear();
    m_tunId.clear();
    m_multiNetLinkConfig.clear();
    m_divertRpcAddress.clear();
    m_mmdbPath.clear();
    m_gameStartMatchRule.clear();
    m_isGameMatchRule.clear();
    m_dnsProbeResult.clear();

    // Drops the callback with whatever it captured; it has to be installed again after a reset,
    // and calling it while empty throws std::bad_function_call.
    m_socketCallback = nullptr;
    m_superProxyDomains.clear();
    m_areaServerAddress.clear();
    m_multiWindows.clear();
    m_natOpenSrcPorts.clear();
    m_natOpenDstPorts.clear();
    m_cn2Addrs.clear();
    m_cn2DownloadAddrs.clear();
    m_bgpAddrs.clear();
    m_controlPorts.clear();
    m_haProxy.clear();
    m_serverNodes.clear();
    m_multiAreaLinks.clear();
    m_destPorts.clear();
    m_dataTrafficNum.clear();
    m_dataTrafficSize.clear();
    m_dataTrafficProtocols.clear();
    m_accprocessLimitInfo.clear();
}

void ClientConfig::addDestPort(uint32_t port)
{
    m_destPorts.insert(port);
}

void ClientConfig::addDataTrafficProtocol(uint32_t protocol)
{
    m_dataTrafficProtocols.insert(protocol);
}

void ClientConfig::setDataTrafficNum(const std::string& gameName, uint32_t value)
{
    // emplace leaves an existing entry alone: storing 5 and then 9 for one name keeps 5 until
    // reset() clears the map.
    m_dataTrafficNum.emplace(gameName, value);
}

void ClientConfig::setDataTrafficSize(const std::string& gameName, uint32_t value)
{
    m_dataTrafficSize.emplace(gameName, value);
}

void ClientConfig::addNatOpenDstPort(uint32_t port)
{
    // Port 0 returns before the flag is touched, so adding nothing but zeros leaves matching off;
    // a repeated port is stored once.
    if (port == 0) {
        return;
    }
    m_natOpenPort = true;
    m_natOpenDstPorts.insert(port);
}

void ClientConfig::addNatOpenSrcPort(uint32_t port)
{
    if (port == 0) {
        return;
    }
    m_natOpenPort = true;
    m_natOpenSrcPorts.insert(port);
}

} // namespace kvproxy
