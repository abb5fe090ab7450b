// One configuration record: every setting a game is accelerated with. The configuration object
// (ClientConfigure) holds the main game's record and one more per further game; the start,
// divert, profile and operations readers fill them and the rest of the engine reads them.
//
// Members are named after the JSON key that fills them ("sessionSize" -> m_sessionSize).
// "Kept" members survive reset(); every other member returns to the value it is set up with.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/ConfigEntries.h"
#include "common/LinkPath.h"

namespace kvproxy {

class ClientConfig {
public:
    // Called with a new outbound socket descriptor and a flag; returns false when the socket
    // could not be prepared.
    using SocketCallback = std::function<bool(int, bool)>;

    ClientConfig();

    // Restores every member that is not kept to its set-up value.
    void reset();

    void addDestPort(uint32_t port);
    void addDataTrafficProtocol(uint32_t protocol);
    // The first value stored for a game name stays; the caller lower-cases the name.
    void setDataTrafficNum(const std::string& gameName, uint32_t value);
    void setDataTrafficSize(const std::string& gameName, uint32_t value);
    // 0 is ignored; any other port switches NAT-open port matching on.
    void addNatOpenDstPort(uint32_t port);
    void addNatOpenSrcPort(uint32_t port);

    // Session timeouts (seconds) and per-tunnel rate limits (kilobytes per second).
    uint32_t m_udpSessionTimeout = 0;
    uint32_t m_tcpSessionTimeout = 0;
    uint32_t m_tcpRateLimit = 0;
    uint32_t m_udpRateLimit = 0;

    // Identity of the client ("client" object of the start configuration).
    std::string m_username;
    std::string m_password;
    std::string m_sn;
    uint32_t m_clientType = 0;
    uint32_t m_gameId = 0;    // 0: no game
    std::string m_loginTunId; // kept; "client"."tunId" as sent at login
    // Main record only: the first login token a relay login (its tunnel token) or a relay chain
    // (ConfigInfo.auth_token) handed out; stored while empty, emptied when a reconnect is refused.
    // The password of the later path and process logins and the token the extra hop logins send.
    // Never logged.
    std::string m_authData;
    std::string m_serverAddress;         // kept
    uint16_t m_serverPort = 0;           // kept
    std::string m_cn2ServerAddr;         // kept
    std::string m_cn2DownloadServerAddr; // kept
    std::string m_gameArea;
    std::string m_authMethod;       // kept; "DOVERIZ_AUTH_METHOD"
    uint32_t m_loginAuthMethod = 0; // authentication method code sent at login
    uint32_t m_logLevel = 0;
    uint32_t m_mode = 0;      // kept
    uint32_t m_eventId = 0;   // kept
    std::string m_groupId;    // kept
    std::string m_loginToken; // kept
    bool m_natOpen = false;
    uint16_t m_mtu = 0;
    SocketCallback m_socketCallback;
    std::vector<std::string> m_localdnsservers; // kept
    std::string m_localaddress;

    // Local RPC hand-over ("rpc") and the HTTP-filter listeners.
    std::string m_rpcListenAddress;
    uint16_t m_rpcListenPort = 0;
    // The hand-over's fixed-address exchange ("rpc"."exchange"): a TCP flow to one of these
    // addresses whose first bytes name no host (or the BitTorrent protocol) goes to the
    // replacement instead. Host byte order; none unless configured.
    std::vector<uint32_t> m_rpcExchangedAddresses;
    uint32_t m_rpcExchangeReplacement = 0;
    // The hook mode's default destination ("rpc"."hook"."defaultDestination"): where a hooked
    // connection goes when its first bytes name no host (port 443) or its host gets no address.
    // Host byte order; none (0) unless configured: such a connection is closed.
    uint32_t m_hookDefaultDestination = 0;
    std::string m_rpcAddress;
    uint16_t m_rpcPort = 0;
    std::string m_serviceAddress;
    uint16_t m_servicePort = 0;
    std::string m_vip4;   // kept
    std::string m_vip4Gw; // kept
    std::unordered_set<std::string> m_superProxyDomains;
    std::string m_redirectAddress;
    uint16_t m_redirectPort = 0;

    // Tun device.
    std::string m_upDownScript;
    std::string m_userArgs;
    std::string m_tunName;
    uint32_t m_confuse = 0;
    int32_t m_tableIndex = 0;
    std::string m_tunId; // "client"."tunId" as the tun input uses it
    std::vector<AreaServerAddress> m_areaServerAddress;
    std::vector<MultiWindowEntry> m_multiWindows;
    std::string m_multiNetLinkConfig;
    std::string m_divertRpcAddress;
    uint32_t m_divertRpcPort = 0;
    std::string m_mmdbPath;
    std::string m_geositePath; // kept
    // IPv4 in network byte order.
    uint32_t m_tunIp = 0;
    uint32_t m_tunMask = 0;
    uint32_t m_tunGW = 0;

    // Access link state.
    bool m_cn2Connected = false;
    bool m_cn2DownloadConnected = false;
    bool m_cn2DownloadEnabled = false;
    std::set<uint32_t> m_natOpenSrcPorts;
    std::set<uint32_t> m_natOpenDstPorts;
    bool m_natOpenPort = false;
    std::set<std::string> m_cn2Addrs;
    std::set<std::string> m_cn2DownloadAddrs;
    std::set<std::string> m_bgpAddrs;
    std::set<std::string> m_sni; // kept; TLS server names, byte-wise order
    std::vector<uint16_t> m_controlPorts;
    uint16_t m_connectedPort = 0;         // kept
    std::vector<HaProxyConfig> m_haProxy; // the out-tag records
    std::string m_productLineType;        // kept
    std::string m_productLineVersion;     // kept
    std::string m_vlessId;                // kept
    uint32_t m_serverId = 0;              // kept
    std::string m_selectZoneFlag;         // kept
    uint32_t m_mark = 0;

    // Transport switches.
    bool m_enableKcp = false;
    bool m_enableUdpTunnel = false;
    bool m_enableKcpTunnel = false;
    bool m_enableQuicTunnel = false;
    bool m_enableHostMonitor = false;
    // Main record only: set by the duplication handler once the measured loss and delay variance
    // have shown a stable link for long enough, cleared by the first unstable sample. While it is
    // set, the relay and hop sessions ask for no KCP in the flows they open.
    bool m_kcpDupRaised = false;
    bool m_enableTcpClose = false;   // kept
    uint32_t m_kcpAliveDeadline = 0; // kept
    bool m_isExclusiveNode = false;
    bool m_enableKcpFully = false;
    bool m_enableQuicFully = false;
    uint8_t m_kcpDup = 0;
    uint8_t m_fixedDup = 0;
    std::vector<LinkPath> m_serverNodes;
    std::vector<AreaLinks> m_multiAreaLinks;
    uint32_t m_sessionSize = 0;
    bool m_enableSpeedCounter = false;

    // Game traffic matching.
    std::string m_gameStartMatchRule;
    std::string m_isGameMatchRule;
    std::set<uint32_t> m_destPorts;
    std::map<std::string, uint32_t> m_dataTrafficNum;  // main record only
    std::map<std::string, uint32_t> m_dataTrafficSize; // main record only
    std::set<uint32_t> m_dataTrafficProtocols;
    bool m_enableProxyModeDNS = false;
    bool m_enableTcpTimeout = false;
    std::string m_mobile_cdn; // kept; main record only

    // Share mode.
    std::string m_bestIfName;     // kept
    std::string m_shareClientIp;  // kept
    std::string m_shareGatewayIp; // kept
    std::string m_shareNetmask;   // kept

    int32_t m_enableFakeTcp = 0;
    std::string m_dnsProbeResult;
    bool m_forceUseTls = false;
    bool m_icmpOpen = false;
    bool m_enableTProxy = false;
    bool m_enableNoDelay = false;
    bool m_pingFullLink = false; // kept

    // Per-process limits: lower-case process name to its limit.
    std::unordered_map<std::string, uint16_t> m_accprocessLimitInfo;
};

} // namespace kvproxy
