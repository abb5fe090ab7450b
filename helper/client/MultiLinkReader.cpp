// Relay link sections of the start configuration.
#include "client/MultiLinkReader.h"

#include <functional>

#include "common/ClientConfigure.h"
#include "common/JsonLookup.h"

namespace kvproxy {

namespace {

using ControlChannelProtocol::NodeInfo;

// Called for every hop that has a "tcp_port" array, before the hop is filled.
using HopPortsHook = std::function<void(const JsonValue& hop, const JsonValue& tcpPorts)>;

// Elements that are not unsigned numbers name no port and are skipped; numbers above 65535 are
// refused with a note.
template <typename Add> void forEachPort(const JsonValue& ports, const char* name, ConfigNotes& notes, Add add)
{
    // GetArray() needs a real array, which is why callers look the list up with json::arrayMember
    // first.
    for (const JsonValue& port : ports.GetArray()) {
        if (std::optional<uint16_t> value = json::portValue(port, name, notes)) {
            add(*value);
        }
    }
}

// The hops of one link. A hop without a "tcp_port" array stays in the list with its number and
// UDP ports only, and the next hop carries the same number. Elements that are not objects are
// no hops and are left out.
ControlChannelProtocol::NodeList readHops(const JsonValue& path, const HopPortsHook& hook, ConfigNotes& notes)
{
    ControlChannelProtocol::NodeList hops;
    uint32_t hopNumber = 1;
    for (const JsonValue& hop : path.GetArray()) {
        if (!hop.IsObject()) {
            continue;
        }
        NodeInfo* node = hops.add_nodes();
        node->set_node_id(hopNumber);
        if (const JsonValue* udpPorts = json::arrayMember(hop, "udp_port")) {
            forEachPort(*udpPorts, "udp_port", notes, [&](uint16_t port) { node->add_udp_ports(port); });
        }
        const JsonValue* tcpPorts = json::arrayMember(hop, "tcp_port");
        if (tcpPorts == nullptr) {
            continue;
        }
        // The area links pass no hook, and calling an empty std::function would throw.
        if (hook) {
            hook(hop, *tcpPorts);
        }
        forEachPort(*tcpPorts, "tcp_port", notes, [&](uint16_t port) { node->add_tcp_ports(port); });
        // The main port is the first one accepted, not the first one listed: [70000, "x", 7025]
        // gives 7025. When none was accepted the port stays unset, yet the hop still gets its
        // address and uses up a number.
        if (node->tcp_ports_size() > 0) {
            node->set_port(node->tcp_ports(0));
        }
        node->set_ip(json::textMember(hop, "ip").value_or(""));
        node->set_protocol(ControlChannelProtocol::CCTP_TCP);
        // Reached only by hops with a "tcp_port" array: of three hops where the second has none,
        // the numbers are 1, 2 and 2.
        ++hopNumber;
    }
    return hops;
}

LinkPath makeLink(const std::string& server, const JsonValue& path, const HopPortsHook& hook, ConfigNotes& notes)
{
    // The link's own node always has id 1; the hops in its path are numbered separately, also from
    // 1.
    LinkPath link;
    link.node.set_ip(server);
    link.node.set_node_id(1);
    link.path = readHops(path, hook, notes);
    return link;
}

} // namespace

MultiLinkReading readMultiLink(const JsonValue& root, const std::string& serverAddress, ConfigNotes& notes)
{
    MultiLinkReading reading;
    const JsonValue* links = json::arrayMember(root, "multiLink");
    if (links == nullptr) {
        reading.sectionMissing = true;
        return reading;
    }
    // Starts as the configured address, so when no link gives a delay the hook below still finds
    // the control ports of the link to that server.
    std::string address = serverAddress;
    std::optional<uint32_t> lowest;
    for (const JsonValue& element : links->GetArray()) {
        std::optional<std::string> server = json::textMember(element, "server");
        const JsonValue* path = json::arrayMember(element, "path");
        if (!server || path == nullptr) {
            continue;
        }
        // A link without a delay is kept in the list but leaves the choice alone. The comparison
        // is strict, so the earlier of two equal delays wins: 40, 25, 25 picks the second link.
        if (std::optional<uint32_t> delay = json::unsignedMember(element, "delay")) {
            if (!lowest) {
                lowest = delay;
                address = *server;
                reading.serverAddress = address;
            } else if (*delay < *lowest) {
                lowest = delay;
                address = *server;
                reading.serverAddress = address;
                notes.addf(NoteLevel::Debug, "use low delay node:%s", server->c_str());
            }
        }
        // The relay control ports are the TCP ports of the chosen node's own hop; the choice
        // may still change, so the comparison uses the address chosen so far.
        const HopPortsHook controlPortsHook = [&](const JsonValue& hop, const JsonValue& tcpPorts) {
            // Both tests must hold: this link is the one chosen so far, and the hop is the server
            // itself rather than another stop on its path. A hop without "ip" gives an empty
            // optional, which never equals the server.
            if (*server != address || json::textMember(hop, "ip") != *server) {
                return;
            }
            std::vector<uint16_t> ports;
            // The hop's own reading notes the ports it refuses.
            ConfigNotes quiet;
            forEachPort(tcpPorts, "tcp_port", quiet, [&](uint16_t port) { ports.push_back(port); });
            // Overwrites what an earlier link stored: with A at delay 40 and then B at 25, A's
            // ports are set first and replaced once B's own hop is read.
            reading.controlPorts = std::move(ports);
        };
        // The hook captures this round's locals by reference. That holds because makeLink() calls
        // it while reading the hops and doesn't keep it.
        reading.links.push_back(makeLink(*server, *path, controlPortsHook, notes));
    }
    return reading;
}

std::vector<AreaLinks> readMultiAreaLinks(const JsonValue& root, ConfigNotes& notes)
{
    std::vector<AreaLinks> areas;
    const JsonValue* list = json::arrayMember(root, "multiAreaLinks");
    if (list == nullptr) {
        return areas;
    }
    for (const JsonValue& element : list->GetArray()) {
        const JsonValue* links = json::arrayMember(element, "multiLink");
        std::optional<std::string> name = json::textMember(element, "area");
        // An area needs both its name and its list; one whose list is empty is still returned,
        // with no links.
        if (links == nullptr || !name) {
            continue;
        }
        AreaLinks area;
        area.area = std::move(*name);
        std::optional<uint32_t> lowest;
        for (const JsonValue& link : links->GetArray()) {
            std::optional<std::string> server = json::textMember(link, "server");
            const JsonValue* path = json::arrayMember(link, "path");
            if (!server || path == nullptr) {
                continue;
            }
            // Traced with delays 30, none, 50: the first link is chosen, the second replaces it,
            // and the third doesn't, since `lowest` is still 30 and 50 is not below it. A fourth
            // with 20 would be chosen.
            std::optional<uint32_t> delay = json::unsignedMember(link, "delay");
            if (!delay) {
                // A link without a delay replaces any earlier choice.
                area.server = *server;
            } else if (!lowest || *delay < *lowest) {
                lowest = delay;
                area.server = *server;
            }
            area.links.push_back(makeLink(*server, *path, nullptr, notes));
        }
        areas.push_back(std::move(area));
    }
    return areas;
}

// Packs the relay address under "server" and the whole section into one object. Both keys are
// always written: without the section "multiNetLink" is null, and without an address "nodeAddress"
// is an empty string.
std::string buildMultiNetLink(const JsonValue& root)
{
    rapidjson::Document packed(rapidjson::kObjectType);
    auto& allocator = packed.GetAllocator();
    const JsonValue* server = json::objectMember(root, "server");
    const std::string nodeAddress = server != nullptr ? json::textMember(*server, "address").value_or("") : "";
    packed.AddMember("nodeAddress", JsonValue(nodeAddress.c_str(), allocator), allocator);
    JsonValue multiNetLink;
    if (const JsonValue* source = json::member(root, "multiNetLink")) {
        // Copied with the allocator of `packed`, as a value added to a document must own memory
        // from that document's allocator; `root` is left unchanged.
        json::copy(*source, multiNetLink, allocator);
    }
    packed.AddMember("multiNetLink", multiNetLink, allocator);
    return json::writeCompact(packed);
}

// Mode 2 has its own list; every other value, unknown ones included, gets the second.
std::vector<uint16_t> defaultControlPorts(uint32_t clientMode)
{
    if (clientMode == 2) {
        return {7028, 9999, 2082};
    }
    return {2080, 7025, 9999, 2099};
}

void setDefaultControlPorts()
{
    // Reads m_mode, so the client mode must be in the main record before this is called.
    ClientConfigure* config = Singleton<ClientConfigure>::instance();
    config->m_controlPorts = defaultControlPorts(config->m_mode);
}

void parseMultiNetLink(std::string_view text, uint32_t mainGameId)
{
    rapidjson::Document document;
    parseConfigText(text, document);
    std::string packed = buildMultiNetLink(document);
    Singleton<ClientConfigure>::instance()->getGameConfig(mainGameId).m_multiNetLinkConfig = std::move(packed);
}

void parseMultiLink(std::string_view text, uint32_t mainGameId)
{
    rapidjson::Document document;
    parseConfigText(text, document);
    ClientConfigure* config = Singleton<ClientConfigure>::instance();
    MultiLinkReading reading =
        withLoggedNotes([&](ConfigNotes& notes) { return readMultiLink(document, config->m_serverAddress, notes); });
    // Without the section only the control ports change; the relay address and the game's nodes
    // stay as they were.
    if (reading.sectionMissing) {
        setDefaultControlPorts();
        return;
    }
    // Written only when the reading holds a value, so a section without delays keeps the
    // configured address, and one where no hop matched keeps the current control ports.
    if (reading.serverAddress) {
        config->m_serverAddress = std::move(*reading.serverAddress);
    }
    if (reading.controlPorts) {
        config->m_controlPorts = std::move(*reading.controlPorts);
    }
    auto& nodes = config->getGameConfig(mainGameId).m_serverNodes;
    // Appended, not replaced: parsing the same text twice for one game lists its links twice. The
    // elements are moved out, so `reading.links` is not to be used afterwards.
    nodes.insert(nodes.end(), std::make_move_iterator(reading.links.begin()),
                 std::make_move_iterator(reading.links.end()));
}

void parseMultiAreaLinks(std::string_view text, uint32_t mainGameId)
{
    rapidjson::Document document;
    parseConfigText(text, document);
    std::vector<AreaLinks> areas =
        withLoggedNotes([&](ConfigNotes& notes) { return readMultiAreaLinks(document, notes); });
    auto& target = Singleton<ClientConfigure>::instance()->getGameConfig(mainGameId).m_multiAreaLinks;
    // Adds to the areas already recorded for the game; an area of the same name is not merged with
    // the earlier one.
    target.insert(target.end(), std::make_move_iterator(areas.begin()), std::make_move_iterator(areas.end()));
}

} // namespace kvproxy
