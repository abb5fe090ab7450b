// Reading a game's custom delay detection (see the header).
#include "ping/report/GameCustomConf.h"

#include <iterator>
#include <optional>

#include "common/ClientConfigure.h"
#include "common/FarloLog.h"
#include "common/JsonValue.h"

namespace kvproxy {

namespace {

// Reads one link of a "multiLink" list into {entry, path}; nothing when "server" is no text or
// "path" no array. `onHop` sees each hop object before its node is filled.
template <typename OnHop> std::optional<LinkPath> readLink(const JsonValue& link, OnHop onHop)
{
    const JsonValue* server = json::member(link, "server");
    const JsonValue* path = json::member(link, "path");
    // The checks come before anything is built, so a link is either refused whole or returned with
    // one node for every element of its path.
    if (!json::isString(server) || !json::isArray(path)) {
        return std::nullopt;
    }
    LinkPath result;
    result.node.set_ip(server->GetString());
    result.node.set_node_id(1);
    uint32_t hopNumber = 0;
    for (const JsonValue& hop : path->GetArray()) {
        ControlChannelProtocol::NodeInfo* node = result.path.add_nodes();
        // The number is given before the hop is checked, so an element that is no object still
        // takes its place. A path of object, text, object yields nodes 1, 2 and 3, where node 2
        // has nothing but its id.
        node->set_node_id(++hopNumber);
        if (!hop.IsObject()) {
            continue;
        }
        if (const JsonValue* udp = json::member(hop, "udp_port"); json::isArray(udp)) {
            for (const JsonValue& port : udp->GetArray()) {
                if (port.IsUint()) {
                    node->add_udp_ports(port.GetUint());
                }
            }
        }
        // The callback gets the raw JSON hop, so it can read address and ports itself without
        // depending on what the node holds so far.
        onHop(hop);
        if (const JsonValue* tcp = json::member(hop, "tcp_port"); json::isArray(tcp) && !tcp->Empty()) {
            // The first TCP port also serves as the node's single port. If it is no unsigned
            // number, that field stays unset while the valid ports after it are still listed.
            // Ranges are not checked here; areaServerPorts drops numbers past 65535 when it uses
            // the list.
            if ((*tcp)[0].IsUint()) {
                node->set_port((*tcp)[0].GetUint());
            }
            for (const JsonValue& port : tcp->GetArray()) {
                if (port.IsUint()) {
                    node->add_tcp_ports(port.GetUint());
                }
            }
        }
        if (const JsonValue* ip = json::member(hop, "ip"); json::isString(ip)) {
            node->set_ip(ip->GetString());
        }
        node->set_protocol(static_cast<ControlChannelProtocol::TransportProtocol>(1));
    }
    return result;
}

// Every "delayDetection"-or-not operation value holding `key` of the wanted kind.
template <typename Visit> void eachSection(const JsonValue& operations, const char* key, bool array, Visit visit)
{
    // GetArray requires an array, which parse has made sure of before it calls this.
    for (const JsonValue& operation : operations.GetArray()) {
        const JsonValue* value = json::member(operation, "value");
        const JsonValue* section = json::isObject(value) ? json::member(value, key) : nullptr;
        if (section != nullptr && (array ? section->IsArray() : section->IsObject())) {
            visit(*section);
        }
    }
}

} // namespace

// Written out because std::atomic cannot be copied, which rules out a default copy constructor. A
// new member must be added to this list too, or copies will silently carry its default value.
GameCustomConf::GameCustomConf(const GameCustomConf& other)
    : m_valid(other.m_valid.load()), m_multiLinkMode(other.m_multiLinkMode.load()), m_serverPorts(other.m_serverPorts),
      m_serverAddress(other.m_serverAddress), m_areaServerAddresses(other.m_areaServerAddresses),
      m_multiLinks(other.m_multiLinks), m_multiAreaLinks(other.m_multiAreaLinks)
{
}

// Text that does not parse, or has no "operations" array, gives false and leaves the members
// untouched. The section readers append to the lists and never clear them, so entries from an
// earlier parse of the same object would remain; each document needs a fresh object.
bool GameCustomConf::parse(std::string_view text)
{
    rapidjson::Document document;
    if (parseConfigText(text, document) != JsonText::Parsed) {
        return false;
    }
    const JsonValue* operations = json::member(document, "operations");
    if (!json::isArray(operations)) {
        return false;
    }
    for (const JsonValue& operation : operations->GetArray()) {
        const JsonValue* type = json::member(operation, "type");
        const JsonValue* value = json::member(operation, "value");
        if (!json::isString(type) || !json::isObject(value) ||
            std::string_view(type->GetString()) != "delayDetection") {
            continue;
        }
        // A value that holds both a "multiLink" array and a "server" object is treated as
        // multi-link, since this test comes first.
        if (json::isArray(json::member(value, "multiLink"))) {
            // Every operation holding the section contributes, as the sections are read whole.
            eachSection(*operations, "multiLink", true, [this](const JsonValue& s) { parseMultiLink(s); });
            eachSection(*operations, "multiAreaLinks", true, [this](const JsonValue& s) { parseMultiAreaLinks(s); });
            m_multiLinkMode = true;
            m_valid = true;
        } else if (json::isObject(json::member(value, "server"))) {
            eachSection(*operations, "server", false, [this](const JsonValue& s) { parseServer(s); });
            eachSection(*operations, "areaServerAddress", true,
                        [this](const JsonValue& s) { parseAreaServerAddress(s); });
            m_multiLinkMode = false;
            m_valid = true;
        } else {
            // With neither section the operation does not make the result valid and only sets the
            // mode, as the opposite of the main configuration: multi-link when that has no server
            // nodes, plain when it has some.
            m_multiLinkMode = Singleton<ClientConfigure>::instance()->defaultConfig().m_serverNodes.empty();
        }
    }
    return m_valid.load();
}

void GameCustomConf::parseServer(const JsonValue& section)
{
    if (const JsonValue* address = json::member(section, "address"); json::isString(address)) {
        m_serverAddress = address->GetString();
    }
    // The fixed ports are added even when the section has no usable address; in that case
    // m_serverAddress keeps the value it had.
    m_serverPorts.insert(m_serverPorts.end(), std::begin(kServerPorts), std::end(kServerPorts));
}

void GameCustomConf::parseAreaServerAddress(const JsonValue& section)
{
    for (const JsonValue& element : section.GetArray()) {
        const JsonValue* address = json::member(element, "address");
        const JsonValue* area = json::member(element, "area");
        const JsonValue* port = json::member(element, "port");
        if (!json::isString(address) || !json::isString(area) || !json::isUnsigned(port)) {
            continue;
        }
        // The check must come before the cast: 65536 cut to 16 bits would become port 0. Only this
        // entry is skipped, and the rest of the list is still read.
        if (port->GetUint() > 0xFFFF) {
            KV_LOG_WARN("areaServerAddress %s port %u is not a port, skipped", address->GetString(), port->GetUint());
            continue;
        }
        m_areaServerAddresses.push_back(
            AreaServerAddress{address->GetString(), area->GetString(), static_cast<uint16_t>(port->GetUint())});
    }
}

void GameCustomConf::parseMultiLink(const JsonValue& section)
{
    // The link with the lowest "delay" (compared as signed 32-bit numbers) names the server.
    int32_t lowest = -1;
    // True until a delay has been taken. For delays of 80, 30 and 50 the first link sets 80, the
    // second replaces it with 30, and the third changes nothing, so the second link names the
    // server.
    bool unset = true;
    for (const JsonValue& link : section.GetArray()) {
        const JsonValue* server = json::member(link, "server");
        const JsonValue* delay = json::member(link, "delay");
        if (json::isString(server) && json::isUnsigned(delay) && json::isArray(json::member(link, "path"))) {
            const auto value = static_cast<int32_t>(delay->GetUint());
            if (unset) {
                lowest = value;
                m_serverAddress = server->GetString();
            } else if (value < lowest) {
                lowest = value;
                m_serverAddress = server->GetString();
                KV_LOG_DEBUG("use low delay node:%s", server->GetString());
            }
            // The value -1 doubles as the mark for "nothing chosen yet", so a delay that converts
            // to -1 is replaced by the next usable link whatever its delay.
            unset = lowest == -1;
        }
        // The link is read after the choice above, so the callback compares against an address
        // this very link may just have set. Ports are taken only from a hop whose own address
        // equals the link's server.
        std::optional<LinkPath> path = readLink(link, [&](const JsonValue& hop) {
            const JsonValue* ip = json::member(hop, "ip");
            const JsonValue* tcp = json::member(hop, "tcp_port");
            if (json::isString(server) && m_serverAddress == server->GetString() && json::isArray(tcp) &&
                json::isString(ip) && std::string_view(ip->GetString()) == server->GetString()) {
                for (const JsonValue& port : tcp->GetArray()) {
                    if (port.IsUint() && port.GetUint() <= 0xFFFF) {
                        m_serverPorts.push_back(static_cast<uint16_t>(port.GetUint()));
                    } else if (port.IsUint()) {
                        KV_LOG_WARN("multi-link tcp_port %u is not a port, skipped", port.GetUint());
                    }
                }
            }
        });
        // A link without a usable "delay" cannot name the server but still joins the path list;
        // only a missing server text or path array keeps it out.
        if (path) {
            m_multiLinks.push_back(std::move(*path));
        }
    }
}

void GameCustomConf::parseMultiAreaLinks(const JsonValue& section)
{
    for (const JsonValue& element : section.GetArray()) {
        const JsonValue* area = json::member(element, "area");
        const JsonValue* links = json::member(element, "multiLink");
        if (!json::isString(area) || !json::isArray(links)) {
            continue;
        }
        AreaLinks record;
        record.area = area->GetString();
        // The largest unsigned value stands for "no delay seen yet". Delays are compared unsigned
        // here, unlike in parseMultiLink.
        uint32_t lowest = 0xFFFFFFFFU;
        for (const JsonValue& link : links->GetArray()) {
            const JsonValue* server = json::member(link, "server");
            const JsonValue* delay = json::member(link, "delay");
            if (json::isString(server) && json::isArray(json::member(link, "path"))) {
                // A link without a delay takes over the server but leaves `lowest` alone. Given X
                // with delay 40, Y with none and Z with 50, X is set first, Y replaces it, and Z
                // does not because 50 is not below 40, so Y remains.
                if (!json::isUnsigned(delay)) {
                    record.server = server->GetString();
                } else if (lowest == 0xFFFFFFFFU || delay->GetUint() < lowest) {
                    lowest = delay->GetUint();
                    record.server = server->GetString();
                }
            }
            std::optional<LinkPath> path = readLink(link, [](const JsonValue&) {});
            if (path) {
                record.links.push_back(std::move(*path));
            }
        }
        // The record is kept even when no link could be read. Its server and links are then empty,
        // and areaServerPorts returns no ports for it.
        m_multiAreaLinks.push_back(std::move(record));
    }
}

std::vector<uint16_t> areaServerPorts(const AreaLinks& area)
{
    std::vector<uint16_t> ports;
    for (const LinkPath& link : area.links) {
        // The hop count is tested here because nodes(0) below needs at least one node.
        if (link.node.ip() != area.server || link.path.nodes_size() == 0) {
            continue;
        }
        // Ports are gathered link by link without removing repeats: two links entering at the
        // server whose first hops both list 2080 put 2080 in the result twice.
        for (uint32_t port : link.path.nodes(0).tcp_ports()) {
            // Cut to 16 bits a number past 65535 would name another port.
            if (port <= 0xFFFF) {
                // The check above makes this cast lossless; without it 70000 would turn into 4464.
                ports.push_back(static_cast<uint16_t>(port));
            } else {
                KV_LOG_WARN("area %s tcp_port %u is not a port, skipped", area.area.c_str(), port);
            }
        }
    }
    return ports;
}

} // namespace kvproxy
