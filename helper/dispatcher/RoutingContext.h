// What is known of a flow or packet when the dispatcher judges it: game, five-tuple, host name,
// application protocol and payload. Built by the callers, read by the rule conditions only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dispatcher/PacketBuffer.h"

namespace kvproxy {
class EndPointAdapter;
}

namespace dispatcher {

struct FiveTuple {
    uint32_t srcIp = 0;
    uint16_t srcPort = 0;
    uint32_t dstIp = 0;
    uint16_t dstPort = 0;
    uint32_t protocol = 0;
};

// Bits of RoutingContext::skipMask: a set bit makes that condition accept without testing.
enum SkipMask : uint32_t {
    SKIP_DPORT = 0x001,
    SKIP_SPORT = 0x002,
    SKIP_SIP = 0x004,
    SKIP_DIP = 0x008,
    SKIP_TRANSPORT_PROTOCOL = 0x010,
    SKIP_APP_PROTOCOL = 0x020,
    SKIP_DOMAINS = 0x040,
    SKIP_RULE_TYPE = 0x100,
    SKIP_IS_GAME = 0x200,
};

struct RoutingContext {
    RoutingContext() = default;
    // The per-packet form: a later packet of a flow under deep check, numbered from 1.
    RoutingContext(const std::shared_ptr<kvproxy::EndPointAdapter>& remote, const std::string& host,
                   const PacketBufferPtr& packet, uint32_t ordinal);

    uint8_t kind = 0; // 0 flow, 1 per-packet
    uint8_t isGame = 0;
    uint32_t gameId = 0;
    FiveTuple tuple;
    // Always in matching form (Router::NormalizeHostName): lower case, no trailing dot.
    std::string host;
    std::string appProtocol;
    PacketBufferPtr payload;
    std::vector<uint8_t> payloadBytes;
    int32_t packetCount = 0;
    uint32_t skipMask = 0;
};

using RoutingContextPtr = std::shared_ptr<RoutingContext>;

// The routing context of a new flow; empty (with a warn line) when dst is empty. A UDP flow to
// port 53 carrying a DNS query takes the queried name as its host instead of the given text.
RoutingContextPtr CreateRoutingContext(const std::shared_ptr<kvproxy::EndPointAdapter>& src,
                                       const std::shared_ptr<kvproxy::EndPointAdapter>& dst,
                                       const PacketBufferPtr& payload, const std::string& host);

} // namespace dispatcher
