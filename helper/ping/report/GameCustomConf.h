// A game's custom delay detection, from the "delayDetection" operations of the app's operations
// document: the bypass path the delay detection manager opens itself, either over multi-link
// paths (with per-area path sets) or to a plain server (with per-area servers). Filled by one
// parse, read-only afterwards. Engine thread only.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/ConfigEntries.h"
#include "common/JsonValue.h"
#include "common/LinkPath.h"

namespace kvproxy {

class GameCustomConf {
public:
    GameCustomConf() = default;
    GameCustomConf(const GameCustomConf& other);

    // Reads every "delayDetection" operation of the document; true when one of them named a
    // "multiLink" array or a "server" object. Nothing is logged.
    bool parse(std::string_view text);

    bool isValid() const { return m_valid.load(); }
    bool isMultiLink() const { return m_multiLinkMode.load(); }
    const std::vector<LinkPath>& getMultiLinks() const { return m_multiLinks; }
    const std::vector<AreaLinks>& getMultiAreaLinks() const { return m_multiAreaLinks; }
    const std::string& getServerAddress() const { return m_serverAddress; }
    const std::vector<uint16_t>& getServerPorts() const { return m_serverPorts; }
    const std::vector<AreaServerAddress>& getAreaServerAddresses() const { return m_areaServerAddresses; }

    // The fixed control ports a plain server is measured on.
    static constexpr uint16_t kServerPorts[] = {2080, 7025, 9999, 2099};

private:
    void parseMultiLink(const JsonValue& section);
    void parseMultiAreaLinks(const JsonValue& section);
    void parseServer(const JsonValue& section);
    void parseAreaServerAddress(const JsonValue& section);

    std::atomic<bool> m_valid{false};
    std::atomic<bool> m_multiLinkMode{false};
    std::vector<uint16_t> m_serverPorts;
    std::string m_serverAddress;
    std::vector<AreaServerAddress> m_areaServerAddresses;
    std::vector<LinkPath> m_multiLinks;
    std::vector<AreaLinks> m_multiAreaLinks;
};

// The control ports an area's bypass session is started on: for every link entering at the area's
// server (its entry address equal to `server`) with at least one hop, the TCP ports of its first
// hop in order, each cut to 16 bits. Empty when no link enters there.
std::vector<uint16_t> areaServerPorts(const AreaLinks& area);

} // namespace kvproxy
