// The key table of a custom profile section, in the order the keys are evaluated.
#include "common/ProfileKeys.h"

#include "common/FarloLog.h"
#include "common/JsonLookup.h"

namespace kvproxy {

namespace {

// Session timeouts below 101 s, or beyond the signed 32-bit range, are taken as 100 s.
uint32_t sessionTimeout(uint32_t seconds)
{
    return seconds < 101 || seconds > 2147483647U ? 100 : seconds;
}

void setBool(const JsonValue& section, const char* key, bool& field)
{
    if (auto v = json::boolMember(section, key)) {
        field = *v;
    }
}

// Sets `field`; when it becomes true, `forced` is turned on as well.
void setForcing(const JsonValue& section, const char* key, bool& field, bool& forced)
{
    if (auto v = json::boolMember(section, key)) {
        field = *v;
        forced = forced || *v;
    }
}

void setNonNegative(const JsonValue& section, const char* key, uint32_t& field)
{
    if (auto v = json::signedMember(section, key); v && *v >= 0) {
        field = static_cast<uint32_t>(*v);
    }
}

void setTimeout(const JsonValue& section, const char* key, uint32_t& field)
{
    if (auto v = json::unsignedMember(section, key)) {
        field = sessionTimeout(*v);
    }
}

void applyScalars(const JsonValue& section, ClientConfig& target)
{
    setNonNegative(section, "tcp_rate_limit", target.m_tcpRateLimit);
    setNonNegative(section, "udp_rate_limit", target.m_udpRateLimit);
    setBool(section, "nat_open", target.m_natOpen);
    // An MTU outside 0..65535 is no MTU: skipped rather than cut to its low 16 bits.
    if (auto v = json::signedMember(section, "mtu"); v && *v >= 0 && *v <= 0xFFFF) {
        target.m_mtu = static_cast<uint16_t>(*v < 901 ? 900 : *v);
    }
    if (auto v = json::textMember(section, "log_level")) {
        target.m_logLevel = static_cast<uint32_t>(FarloLog::levelFromName(*v));
    }
    if (auto v = json::textMember(section, "game_area")) {
        target.m_gameArea = *v;
    }
    setTimeout(section, "tcp_session_timeout", target.m_tcpSessionTimeout);
    setTimeout(section, "udp_session_timeout", target.m_udpSessionTimeout);
    if (auto v = json::textMember(section, "address")) {
        target.m_rpcListenAddress = *v;
    }
    // A port above 65535 is refused, not cut to 16 bits.
    if (auto v = json::unsignedMember(section, "port"); v && *v <= 0xFFFF) {
        target.m_rpcListenPort = static_cast<uint16_t>(*v);
    }
    if (auto v = json::unsignedMember(section, "confuse")) {
        target.m_confuse = *v;
    }
    setBool(section, "icmp_open", target.m_icmpOpen);
}

void applySwitches(const JsonValue& section, ClientConfig& target)
{
    setBool(section, "enableKcpTunnel", target.m_enableKcpTunnel);
    setBool(section, "enableUdpTunnel", target.m_enableUdpTunnel);
    setBool(section, "enableQuicTunnel", target.m_enableQuicTunnel);
    // The "fully" switches come after the switches they force on.
    setForcing(section, "enableQuicFully", target.m_enableQuicFully, target.m_enableQuicTunnel);
    setBool(section, "enableKcp", target.m_enableKcp);
    setForcing(section, "enableKcpFully", target.m_enableKcpFully, target.m_enableKcp);
    setBool(section, "enableHostMonitor", target.m_enableHostMonitor);
    if (auto v = json::unsignedMember(section, "kcpAliveDeadline")) {
        target.m_kcpAliveDeadline = *v;
    }
    setBool(section, "enableTcpClose", target.m_enableTcpClose);
    setBool(section, "enableTcpTimeout", target.m_enableTcpTimeout);
    setBool(section, "forceUseTls", target.m_forceUseTls);
    setBool(section, "enableNoDelay", target.m_enableNoDelay);
}

} // namespace

void applyProfileSection(const JsonValue& section, ClientConfig& target, ClientConfig& main, ProfileRuleOwners* owners)
{
    applyScalars(section, target);
    if (const JsonValue* list = json::arrayMember(section, "haProxy")) {
        applyHaProxy(*list, target);
    }
    applySwitches(section, target);
    if (const JsonValue* rulers = json::objectMember(section, "kcpDupRulers")) {
        applyKcpDupRulers(*rulers, target, owners);
    }
    // Stored as text for the DNS override reader, which needs both lists.
    const JsonValue* mobileCdn = json::member(section, "mobile_cdn");
    if (json::has(mobileCdn, "dnsResponseReplace") && json::has(mobileCdn, "dnsCache")) {
        main.m_mobile_cdn = json::writeCompact(*mobileCdn);
    }
    setBool(section, "enableProxyModeDNS", target.m_enableProxyModeDNS);
    if (const JsonValue* detection = json::objectMember(section, "hearthStoneDetection")) {
        applyHearthStoneDetection(*detection, target);
    }
    if (const JsonValue* matching = json::objectMember(section, "dataTrafficMatching")) {
        applyDataTrafficMatching(*matching, target, main);
    }
    if (const JsonValue* match = json::objectMember(section, "pingTrafficMatch")) {
        applyPingTrafficMatch(*match, owners);
    }
}

} // namespace kvproxy
