// Reading the "delay_detection" section (see the header).
#include "ping/report/DelayDetectionConf.h"

#include <boost/asio/ip/address_v4.hpp>

#include "common/FarloLog.h"
#include "common/JsonValue.h"

namespace kvproxy {

namespace {

// Fills the configuration from the "delay_detection" object of a JSON text, taking a value only
// when it has the expected type and otherwise keeping the field's default. The parse method reads
// the single values first, then the public servers, then the areas, and hands each area object to
// readArea. There every detection address passes through isPublicIp, whose exception for malformed
// text travels out through parse. Values go straight into the members as they are read, so nothing
// is rolled back on such an exception.
void readArea(const JsonValue& element, std::unordered_map<std::string, AreaConf>& areas)
{
    const JsonValue* tag = json::member(element, "tag");
    if (!json::isString(tag)) {
        return;
    }
    AreaConf area;
    area.tag = tag->GetString();
    if (const JsonValue* v = json::member(element, "zone_id_multi"); json::isUnsigned(v)) {
        area.zoneIdMulti = v->GetUint();
    }
    if (const JsonValue* v = json::member(element, "zone_id_old"); json::isUnsigned(v)) {
        area.zoneIdOld = v->GetUint();
    }
    // A threshold of 0 counts as not given and leaves 1048576.
    if (const JsonValue* v = json::member(element, "threshold"); json::isSigned(v) && v->GetInt() != 0) {
        area.threshold = v->GetInt();
    }
    // An area without this list is kept with no addresses, and so is one whose addresses are all
    // filtered out below; callers must expect an empty detectionIps.
    if (const JsonValue* ips = json::member(element, "detection_ip"); json::isArray(ips)) {
        if (ips->Empty()) {
            return; // an empty list drops the whole area
        }
        for (const JsonValue& ip : ips->GetArray()) {
            if (ip.IsString() && DelayDetectionConf::isPublicIp(ip.GetString())) {
                area.detectionIps.emplace_back(ip.GetString());
            }
        }
    }
    // The first area with a given tag wins, since emplace leaves an existing entry alone. The key
    // is copied before the area is moved, because a pair builds its first member first.
    areas.emplace(area.tag, std::move(area));
}

} // namespace

bool DelayDetectionConf::isPublicIp(const std::string& text)
{
    // Empty text has to be caught here, as make_address_v4 throws on it.
    if (text.empty() || text == "127.0.0.1" || text == "0.0.0.0") {
        return false;
    }
    const uint32_t address = boost::asio::ip::make_address_v4(text).to_uint();
    if (address >= 0xAC100000U && address <= 0xAC1FFFFFU) { // 172.16.0.0/12
        return false;
    }
    return text.rfind("10.", 0) != 0 && text.rfind("192.168.", 0) != 0;
}

bool DelayDetectionConf::parse(std::string_view text)
{
    if (text.empty()) {
        KV_LOG_INFO("delay detection config is empty");
        return false;
    }
    rapidjson::Document document;
    const JsonText read = parseConfigText(text, document);
    // Text that cannot be parsed, a missing section and a section that is no object all end in the
    // same refusal below.
    const JsonValue* section = read == JsonText::Parsed ? json::member(document, "delay_detection") : nullptr;
    if (!json::isObject(section)) {
        KV_LOG_INFO("The acceleration configuration parameters do not include latency detection configuration");
        return false;
    }
    if (const JsonValue* v = json::member(section, "gamename"); json::isString(v)) {
        m_gameName = v->GetString();
    }
    if (const JsonValue* v = json::member(section, "zonename"); json::isString(v)) {
        m_zoneName = v->GetString();
    }
    if (const JsonValue* v = json::member(section, "enable"); json::isBool(v)) {
        m_enable = v->IsTrue();
    }
    if (const JsonValue* v = json::member(section, "interval"); v != nullptr && v->IsInt64()) {
        // The detectors take the period as 32 bits of milliseconds: a negative number or one
        // past that would reach them as another period (0 probes on every turn).
        const int64_t interval = v->GetInt64();
        if (interval < 0 || interval > int64_t{UINT32_MAX}) {
            KV_LOG_WARN("delay_detection interval %lld is out of range (0 to 4294967295), %u kept",
                        static_cast<long long>(interval), static_cast<unsigned>(kDefaultInterval));
        } else if (static_cast<uint64_t>(interval) > kDefaultInterval) {
            // The interval can only be lengthened: 1000 leaves the default of 1500, 2000 is taken.
            m_interval = static_cast<uint64_t>(interval);
        }
    }
    if (const JsonValue* v = json::member(section, "report_url"); json::isString(v)) {
        m_reportUrl = v->GetString();
    }
    if (const JsonValue* v = json::member(section, "real_time_report_time"); json::isUnsigned(v)) {
        // Values from 0 to 3 are passed over and leave the default of 3, so the period is never
        // shorter than that.
        if (v->GetUint() >= 4) {
            m_realTimeReportTime = v->GetUint();
        }
    }
    if (const JsonValue* v = json::member(section, "cache_expire"); json::isSigned(v)) {
        if (v->GetInt() < 0) {
            KV_LOG_WARN("delay_detection cache_expire %d is negative, %u kept", v->GetInt(),
                        static_cast<unsigned>(m_cacheExpire));
        } else {
            const auto expire = static_cast<uint32_t>(v->GetInt());
            // Short times are raised, not refused: 600 becomes 1800, 7200 stays. Without the key
            // the default of 10800 holds.
            m_cacheExpire = expire < 1800 ? 1800 : expire;
        }
    }
    if (const JsonValue* list = json::member(section, "public_server"); json::isArray(list)) {
        for (const JsonValue& element : list->GetArray()) {
            const JsonValue* ip = json::member(element, "ip");
            // The address is the one value a server must have; without it the entry is skipped,
            // while a missing port or protocol leaves 0 or "icmp".
            if (!json::isString(ip)) {
                continue;
            }
            PublicServerConf server;
            server.ip = ip->GetString();
            if (const JsonValue* port = json::member(element, "port"); json::isSigned(port)) {
                // Checked before the cast to 16 bits, which would turn 65537 into port 1.
                if (port->GetInt() < 0 || port->GetInt() > 0xFFFF) {
                    KV_LOG_WARN("delay_detection public_server %s port %d is not a port, 0 kept", server.ip.c_str(),
                                port->GetInt());
                } else {
                    server.port = static_cast<uint16_t>(port->GetInt());
                }
            }
            if (const JsonValue* protocol = json::member(element, "protocol"); json::isString(protocol)) {
                server.protocol = protocol->GetString();
            }
            m_publicServers.push_back(std::move(server));
        }
    }
    if (const JsonValue* list = json::member(section, "area"); json::isArray(list)) {
        for (const JsonValue& element : list->GetArray()) {
            if (element.IsObject()) {
                readArea(element, m_areas);
            }
        }
    }
    // Set last, so an exception from an area's address leaves isValid false although other members
    // are already filled.
    m_valid = true;
    KV_LOG_INFO("parse delay detection config params success");
    return true;
}

} // namespace kvproxy
