// Recognises a game's latency traffic by the rules of its custom profiles ("pingTrafficMatch"):
// each rule describes flows by protocol, source and destination addresses and ports, and says how
// many bytes a flow must have carried towards one remote before it counts. The flow sessions ask
// it on every eligible packet; a true answer names the remote as the game server to measure.
// Engine thread only (the configuration load and the sessions' packet paths).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/EndPointAdapter.h"
#include "common/JsonValue.h"
#include "common/Singleton.h"

namespace kvproxy {

// One address condition: a plain dotted address (compared as text) or a prefix a.b.c.d/n.
struct PingTrafficAddress {
    bool valid = false; // an invalid condition stays in its list and never holds
    bool isPrefix = false;
    std::string text;     // the address without the prefix length
    uint32_t network = 0; // host order, mask applied
    uint32_t mask = 0;    // host order

    // Reads "a.b.c.d" or "a.b.c.d/n"; text that fails the tests gives an invalid condition.
    static PingTrafficAddress fromText(const std::string& text);
    bool holds(const EndPointAdapter& endpoint) const;
};

// One port condition: a port p or a range a-b.
struct PingTrafficPort {
    bool valid = false;
    bool isRange = false;
    uint16_t low = 0;
    uint16_t high = 0;

    static PingTrafficPort fromText(const std::string& text);
    bool holds(uint16_t port) const;
};

// One entry of a rule's "matchs": every condition it has must hold.
struct PingTrafficMatch {
    bool hasProtocol = false;
    uint8_t protocol = 0;
    std::vector<PingTrafficAddress> srcIp;
    std::vector<PingTrafficPort> srcPort;
    std::vector<PingTrafficAddress> destIp;
    std::vector<PingTrafficPort> destPort;

    bool matches(const EndPointAdapter& destination, const EndPointAdapter* source) const;
};

struct PingTrafficRule {
    static constexpr uint32_t kDefaultThreshold = 2097152;

    uint32_t threshold = kDefaultThreshold;
    std::vector<PingTrafficMatch> matchs;
};

class PingTrafficMatcher : public Singleton<PingTrafficMatcher> {
public:
    // Takes a profile's "pingTrafficMatch" object (parse) and sets the config-error flag to the
    // opposite of the result. Rules are appended to those of earlier profiles; a document that
    // fails half-way keeps the rules it completed.
    bool init(const JsonValue& value);
    // True when the value is well formed (see the member comments of the rule types).
    bool parse(const JsonValue& value);

    bool isEnable() const { return m_enable; }
    bool configError() const { return m_configError; }
    bool isConfigError() const { return m_configError; }
    const std::vector<PingTrafficRule>& rules() const { return m_rules; }

    // Whether a flow that has carried `bytes` toward `destination` in the direction at hand is the
    // game's latency traffic. Without rules: flows of the main game, once 2 MiB passed. Otherwise
    // the first rule that fires decides.
    bool match(const EndPointAdapter& destination, const std::shared_ptr<EndPointAdapter>& source,
               uint32_t bytes) const;

private:
    bool m_enable = false;
    bool m_configError = false;
    std::vector<PingTrafficRule> m_rules;
};

} // namespace kvproxy
