// Taking the latency traffic rules and matching flows against them.
#include "ping/PingTrafficMatcher.h"

#include <algorithm>
#include <cctype>

#include "common/ClientConfigure.h"
#include "common/DecimalText.h"
#include "common/ip/IPv4Addr.h"

namespace kvproxy {

namespace {

// Port texts are valid below this bound (not 65,536): the rule format has always said so.
constexpr uint64_t kPortLimit = 65526;

// Four parts split at ".", each starting with a decimal number below 256 (reading stops at the
// first character that is no digit, so "4/8" reads as 4). A part without a digit fails.
bool hasFourAddressParts(const std::string& text)
{
    size_t parts = 0;
    size_t start = 0;
    while (true) {
        const size_t dot = text.find('.', start);
        // For the last part the count is npos, which takes the rest of the text.
        const std::string_view part =
            std::string_view(text).substr(start, dot == std::string::npos ? dot : dot - start);
        const DecimalRead read = readDecimal(part, 1000, false);
        if (read.digits == 0 || read.magnitude >= 256) {
            return false;
        }
        ++parts;
        if (dot == std::string::npos) {
            break;
        }
        start = dot + 1;
    }
    // Too few and too many parts both fail: "10.0.0" counts 3 and "1.2.3.4.5" counts 5.
    return parts == 4;
}

// Reads an array of condition texts into `into`; false when it is no array of strings.
template <typename Condition>
bool readConditions(const JsonValue& header, const char* key, std::vector<Condition>& into)
{
    const JsonValue* list = json::member(header, key);
    if (list == nullptr) {
        // A missing key is well formed and leaves the list empty, which matches() takes as no
        // condition.
        return true;
    }
    if (!list->IsArray()) {
        return false;
    }
    for (const JsonValue& item : list->GetArray()) {
        if (!item.IsString()) {
            return false;
        }
        // Text that cannot be read is still added, as a condition that never holds. Dropping it
        // could leave the list empty, and the entry would then accept any value instead of none.
        into.push_back(Condition::fromText(std::string(item.GetString(), item.GetStringLength())));
    }
    return true;
}

// One holding condition is enough. An empty list gives false here, so matches() tests for
// emptiness before it asks.
bool anyAddressHolds(const std::vector<PingTrafficAddress>& list, const EndPointAdapter& endpoint)
{
    return std::any_of(list.begin(), list.end(),
                       [&](const PingTrafficAddress& condition) { return condition.holds(endpoint); });
}

bool anyPortHolds(const std::vector<PingTrafficPort>& list, uint16_t port)
{
    return std::any_of(list.begin(), list.end(),
                       [&](const PingTrafficPort& condition) { return condition.holds(port); });
}

// One element of a rule's "matchs": false when it is malformed; an element without "header" adds
// no entry.
bool readEntry(const JsonValue& element, PingTrafficRule& rule)
{
    if (!element.IsObject()) {
        return false;
    }
    const JsonValue* header = json::member(element, "header");
    if (header == nullptr) {
        // A rule whose elements all lack a header ends up with no entries, and match() then treats
        // it as a rule for any flow.
        return true;
    }
    // A header that is no object leaves the pointer null and fails with the missing protocol
    // below.
    const JsonValue* protocol = header->IsObject() ? json::member(*header, "protocol") : nullptr;
    if (protocol == nullptr || !protocol->IsString()) {
        return false;
    }
    PingTrafficMatch entry;
    std::string name(protocol->GetString(), protocol->GetStringLength());
    // Lower-casing lets "TCP" find "tcp". The unsigned char parameter matters because tolower is
    // undefined for negative char values.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Any other word sets no protocol condition.
    const std::pair<const char*, uint8_t> known[] = {{"tcp", 6}, {"udp", 17}, {"icmp", 1}};
    // The numbers are the IP protocol numbers that matches() compares with the endpoint's
    // transport protocol.
    for (const auto& [text, number] : known) {
        if (name == text) {
            entry.hasProtocol = true;
            entry.protocol = number;
        }
    }
    // The entry is still local here, so a malformed list leaves the rule without a half-filled
    // entry.
    if (!readConditions(*header, "srcIp", entry.srcIp) || !readConditions(*header, "srcPort", entry.srcPort) ||
        !readConditions(*header, "destIp", entry.destIp) || !readConditions(*header, "destPort", entry.destPort)) {
        return false;
    }
    // A "feature" member is accepted and ignored.
    rule.matchs.push_back(std::move(entry));
    return true;
}

} // namespace

PingTrafficAddress PingTrafficAddress::fromText(const std::string& text)
{
    PingTrafficAddress condition;
    if (!hasFourAddressParts(text)) {
        return condition;
    }
    const size_t slash = text.find('/');
    if (slash == std::string::npos) {
        condition.text = text;
        condition.valid = true;
        return condition;
    }
    // A prefix needs a dotted address before the "/" and a length of 0 to 32 after it; anything
    // else is an invalid condition rather than an error of the whole document.
    condition.isPrefix = true;
    condition.text = text.substr(0, slash);
    const std::optional<uint32_t> address = IPv4::readAddress(condition.text);
    const std::optional<uint64_t> length = parseUnsignedDecimal(std::string_view(text).substr(slash + 1), 32);
    if (!address || !length) {
        return condition;
    }
    // Length 0 is handled apart because shifting a 32-bit value by 32 is undefined. For /24 the
    // shift is 8 and the mask 0xFFFFFF00.
    condition.mask = *length == 0 ? 0 : ~uint32_t{0} << (32 - *length);
    condition.network = *address & condition.mask;
    condition.valid = true;
    return condition;
}

bool PingTrafficAddress::holds(const EndPointAdapter& endpoint) const
{
    if (!valid) {
        return false;
    }
    if (!isPrefix) {
        return endpoint.addressText() == text;
    }
    // Only an IPv4 endpoint can fall in an IPv4 prefix.
    if (endpoint.addressType() != EndPointAdapter::kIpv4 || endpoint.addressText().empty()) {
        return false;
    }
    return (endpoint.ipv4HostOrder() & mask) == network;
}

PingTrafficPort PingTrafficPort::fromText(const std::string& text)
{
    PingTrafficPort condition;
    const size_t dash = text.find('-');
    if (dash == std::string::npos) {
        // The largest port accepted is 65,525, so the cast to 16 bits loses nothing.
        const std::optional<uint64_t> port = parseUnsignedDecimal(text, kPortLimit - 1);
        if (port) {
            condition.low = static_cast<uint16_t>(*port);
            condition.valid = true;
        }
        return condition;
    }
    condition.isRange = true;
    const std::optional<uint64_t> low = parseUnsignedDecimal(std::string_view(text).substr(0, dash), kPortLimit - 1);
    const std::optional<uint64_t> high = parseUnsignedDecimal(std::string_view(text).substr(dash + 1), kPortLimit - 1);
    // A reversed range such as "90-80" stays invalid and never holds; "80-80" is accepted and
    // covers one port.
    if (low && high && *high >= *low) {
        condition.low = static_cast<uint16_t>(*low);
        condition.high = static_cast<uint16_t>(*high);
        condition.valid = true;
    }
    return condition;
}

bool PingTrafficPort::holds(uint16_t port) const
{
    if (!valid) {
        return false;
    }
    // Both ends of a range belong to it: "8000-8010" holds for 8000 and for 8010. A single port
    // uses low alone; high stays 0.
    return isRange ? (low <= port && port <= high) : port == low;
}

// The kinds of condition are joined by "and", the items within one list by "or". An empty list
// sets no condition. The source may be null: an entry with source conditions then fails, while one
// with only protocol or destination conditions can still match.
bool PingTrafficMatch::matches(const EndPointAdapter& destination, const EndPointAdapter* source) const
{
    if (hasProtocol && destination.transportProtocol() != protocol) {
        return false;
    }
    if (!srcIp.empty() && (source == nullptr || !anyAddressHolds(srcIp, *source))) {
        return false;
    }
    if (!srcPort.empty() && (source == nullptr || !anyPortHolds(srcPort, source->port()))) {
        return false;
    }
    if (!destIp.empty() && !anyAddressHolds(destIp, destination)) {
        return false;
    }
    return destPort.empty() || anyPortHolds(destPort, destination.port());
}

bool PingTrafficMatcher::init(const JsonValue& value)
{
    const bool ok = parse(value);
    // The flag tells the result of the latest call only, so a well-formed later profile clears it.
    m_configError = !ok;
    return ok;
}

bool PingTrafficMatcher::parse(const JsonValue& value)
{
    if (!value.IsObject()) {
        return false;
    }
    const JsonValue* enable = json::member(value, "enable");
    if (!json::isBool(enable)) {
        return false;
    }
    // Set before the rules are read, so it keeps the new value even when a rule below makes the
    // parse fail.
    m_enable = enable->IsTrue();
    const JsonValue* rules = json::member(value, "rules");
    if (rules == nullptr) {
        return true;
    }
    if (!rules->IsArray()) {
        return false;
    }
    for (const JsonValue& item : rules->GetArray()) {
        if (!item.IsObject()) {
            return false;
        }
        PingTrafficRule rule;
        const JsonValue* threshold = json::member(item, "threshold");
        // A threshold that is missing or no unsigned number is no error; the rule keeps its
        // default of 2,097,152 bytes.
        if (json::isUnsigned(threshold)) {
            rule.threshold = threshold->GetUint();
        }
        const JsonValue* matchs = json::member(item, "matchs");
        if (matchs != nullptr && !matchs->IsArray()) {
            return false;
        }
        if (matchs != nullptr) {
            for (const JsonValue& element : matchs->GetArray()) {
                if (!readEntry(element, rule)) {
                    return false;
                }
            }
        }
        // Added only once all its elements have been read, so a rule that fails part-way never
        // enters the list.
        m_rules.push_back(std::move(rule));
    }
    return true;
}

bool PingTrafficMatcher::match(const EndPointAdapter& destination, const std::shared_ptr<EndPointAdapter>& source,
                               uint32_t bytes) const
{
    if (!m_enable) {
        return false;
    }
    // Without rules the flow must belong to the game of the default configuration; with rules the
    // game id is not looked at.
    if (m_rules.empty()) {
        return destination.gameId() == Singleton<ClientConfigure>::instance()->defaultConfig().m_gameId &&
               bytes >= PingTrafficRule::kDefaultThreshold;
    }
    for (const PingTrafficRule& rule : m_rules) {
        if (rule.matchs.empty()) {
            // A rule without entries accepts any flow, but against the fixed default; its own
            // threshold is not consulted.
            if (bytes >= PingTrafficRule::kDefaultThreshold) {
                return true;
            }
            continue;
        }
        const bool entryMatches =
            std::any_of(rule.matchs.begin(), rule.matchs.end(),
                        [&](const PingTrafficMatch& entry) { return entry.matches(destination, source.get()); });
        // The threshold itself counts: with 1000, a matching flow fires at 1000 bytes and not at
        // 999. A rule that does not fire leaves the decision to the next one.
        if (entryMatches && bytes >= rule.threshold) {
            return true;
        }
    }
    return false;
}

} // namespace kvproxy
