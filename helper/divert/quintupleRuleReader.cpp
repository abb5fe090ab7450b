#include "divert/quintupleRuleReader.h"

#include <optional>
#include <string>

#include "common/JsonLookup.h"
#include "common/ip/IPv4Addr.h"

namespace kvproxy {
namespace {

// The address of a text member; 0 when absent, mistyped, or empty and empty counts as absent.
uint32_t readAddress(const JsonValue& object, const char* name, bool emptyAddressIsAbsent)
{
    std::optional<std::string> text = json::textMember(object, name);
    if (!text || (emptyAddressIsAbsent && text->empty())) {
        return 0;
    }
    return IPv4::parseAddress(*text);
}

uint16_t readPort(const JsonValue& object, const char* name)
{
    std::optional<uint32_t> port = json::unsignedMember(object, name);
    return port ? static_cast<uint16_t>(*port & 0xFFFF) : 0;
}

} // namespace

bool readPortRule(const JsonValue& object, QuintupleRule& rule, bool emptyAddressIsAbsent)
{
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
    QuintupleRule read = rule;
    read.action = std::move(*action);
    read.protocol = static_cast<uint8_t>(*protocol & 0xFF);
    read.srcIp = readAddress(object, "srcIp", emptyAddressIsAbsent);
    read.srcPort = readPort(object, "srcPort");
    read.destIp = readAddress(object, "destIp", emptyAddressIsAbsent);
    read.destPort = readPort(object, "destPort");
    read.specificity = QuintupleRule::countSet(read.srcIp, read.srcPort, read.destIp, read.destPort);
    rule = std::move(read);
    return true;
}

} // namespace kvproxy
