#include "divert/quintupleRuleReader.h"

#include <optional>
#include <string>

#include "common/JsonLookup.h"
#include "common/ip/IPv4Addr.h"

namespace kvproxy {
namespace {

// The address of a text member; 0 when absent, mistyped, or empty and empty counts as absent.
// Nothing, with the reason, for a text that is no IPv4 address.
std::optional<uint32_t> readAddress(const JsonValue& object, const char* name, bool emptyAddressIsAbsent,
                                    std::string& reason)
{
    std::optional<std::string> text = json::textMember(object, name);
    if (!text || (emptyAddressIsAbsent && text->empty())) {
        return 0;
    }
    std::optional<uint32_t> address = IPv4::readAddress(*text);
    if (!address) {
        reason = std::string(name) + ": '" + *text + "' is not an IPv4 address";
    }
    return address;
}

// A port member: 0 (any port) when absent or mistyped. Nothing, with the reason, for a number
// above 65535: cut to 16 bits it would name another port, dropped it would widen the rule to
// every port.
std::optional<uint16_t> readPort(const JsonValue& object, const char* name, std::string& reason)
{
    ConfigNotes refused;
    if (std::optional<uint16_t> port = json::portMember(object, name, refused)) {
        return port;
    }
    if (!refused.lines().empty()) {
        reason = refused.lines().front().text;
        return std::nullopt;
    }
    return 0;
}

} // namespace

bool readPortRule(const JsonValue& object, QuintupleRule& rule, bool emptyAddressIsAbsent, std::string& reason)
{
    reason.clear();
    std::optional<std::string> action = json::textMember(object, "outTag");
    if (!action) {
        return false;
    }
    if (std::optional<std::string> override = json::textMember(object, "mOutTag")) {
        action = std::move(override);
    }
    std::optional<uint32_t> protocol = json::unsignedMember(object, "protocol");
    if (!protocol) {
        return false;
    }
    if (*protocol > 0xFF) {
        reason = "protocol " + std::to_string(*protocol) + " is above 255";
        return false;
    }
    const std::optional<uint32_t> srcIp = readAddress(object, "srcIp", emptyAddressIsAbsent, reason);
    const std::optional<uint32_t> destIp =
        srcIp ? readAddress(object, "destIp", emptyAddressIsAbsent, reason) : std::nullopt;
    const std::optional<uint16_t> srcPort = destIp ? readPort(object, "srcPort", reason) : std::nullopt;
    const std::optional<uint16_t> destPort = srcPort ? readPort(object, "destPort", reason) : std::nullopt;
    if (!destPort) {
        return false;
    }
    QuintupleRule read = rule;
    read.action = std::move(*action);
    read.protocol = static_cast<uint8_t>(*protocol);
    read.srcIp = *srcIp;
    read.srcPort = *srcPort;
    read.destIp = *destIp;
    read.destPort = *destPort;
    read.specificity = QuintupleRule::countSet(read.srcIp, read.srcPort, read.destIp, read.destPort);
    rule = std::move(read);
    return true;
}

} // namespace kvproxy
