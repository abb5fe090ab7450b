/*
 * Answers pings to configured destinations with a chosen delay. init fills two tables, networks
 * and domain names, each leading to a delay range; addDelayIp later adds single addresses to the
 * networks. getDelay looks an address up and draws a delay from its range, remembering the range
 * per address, so a range stored later does not change an address already found. handlePacket
 * builds on getDelay: it turns an echo request into its reply in place and passes it to the packet
 * callback when the timer runs out.
 */
#include "protocol/DelayCamouflageRuler.h"

#include <set>
#include <utility>

#include "common/AsioTimer.h"
#include "common/ClientConfigure.h"
#include "common/FarloLog.h"
#include "common/JsonLookup.h"
#include "common/SystemInfo.h"
#include "domainmatch/HostName.h"
#include "protocol/DelayTimer.h"
#include "protocol/IcmpEcho.h"

namespace kvproxy {

namespace {

constexpr uint32_t kVpnMode = 2;
constexpr uint32_t kAllOnes = 0xFFFFFFFFu;

// The distinct non-empty string elements of an array member, in ascending order.
std::set<std::string> stringSet(const JsonValue& entry, const char* name)
{
    std::set<std::string> texts;
    if (const JsonValue* list = json::arrayMember(entry, name)) {
        for (const JsonValue& element : list->GetArray()) {
            if (element.IsString() && element.GetStringLength() != 0) {
                texts.emplace(element.GetString(), element.GetStringLength());
            }
        }
    }
    return texts;
}

} // namespace

// The mode is read only here. In any other mode, or without an event loop, m_timer stays null, and
// handlePacket then takes a matching packet without replying.
DelayCamouflageRuler::DelayCamouflageRuler(std::shared_ptr<boost::asio::io_context> ioContext)
    : m_ioContext(std::move(ioContext))
{
    if (m_ioContext && Singleton<ClientConfigure>::instance()->defaultConfig().m_mode == kVpnMode) {
        m_timer = std::make_shared<AsioTimer>(*m_ioContext);
    }
}

DelayCamouflageRuler::~DelayCamouflageRuler()
{
    if (m_timer) {
        m_timer->halt(); // a reply still waiting is dropped
    }
}

// A bad entry is skipped as a whole and the rest are still read. An entry may lack either list,
// since a missing one yields an empty set.
void DelayCamouflageRuler::init(const JsonValue& rules)
{
    if (!rules.IsArray()) {
        return;
    }
    for (const JsonValue& entry : rules.GetArray()) {
        const JsonValue* delay = entry.IsObject() ? json::stringMember(entry, "delay") : nullptr;
        if (delay == nullptr || delay->GetStringLength() == 0) {
            KV_LOG_DEBUG("delay camouflage entry without a delay text skipped");
            continue;
        }
        const std::optional<DelayRange> range =
            parseDelayText(std::string_view(delay->GetString(), delay->GetStringLength()));
        if (!range) {
            KV_LOG_DEBUG("delay camouflage entry with the delay %s skipped", delay->GetString());
            continue;
        }
        for (const std::string& text : stringSet(entry, "ip")) {
            applyAddress(text, *range);
        }
        for (const std::string& name : stringSet(entry, "domain")) {
            // Names meet every table in one form (RFC 4343: case does not count).
            const std::string normal = Router::NormalizeHostName(name);
            // A name that normalises to nothing would otherwise be stored under an empty key.
            if (!normal.empty()) {
                m_domainDelays[normal] = *range;
            }
        }
    }
}

void DelayCamouflageRuler::applyAddress(const std::string& text, const DelayRange& range)
{
    const auto parsed = parseIpMask(text);
    if (const auto* reason = std::get_if<std::string>(&parsed)) {
        KV_LOG_ERROR("the ip:%s decode error:%s", text.c_str(), reason->c_str());
        return;
    }
    const IpMask network = std::get<IpMask>(parsed);
    if (network.address != 0 && network.mask != 0) {
        // emplace does not overwrite an existing key, so without the erase the older range would
        // stay.
        m_ipRanges.erase(network); // the new entry replaces one of the same masked value, mask included
        m_ipRanges.emplace(network, range);
    } else if (network.address == 0 && network.mask == 0) {
        m_ipRanges.emplace(network, range); // the first default for every address stays
    }
    // One of the two alone 0 (0.0.0.0, 0.0.0.0/8, 10.0.0.0/0) names no network: ignored.
}

const DelayRange* DelayCamouflageRuler::matchIpRange(uint32_t address)
{
    // Prefixes /32 down to /0: at most 33 searches, each for the greatest network not above the
    // masked address.
    uint32_t mask = kAllOnes;
    for (;;) {
        const uint32_t wanted = address & mask;
        auto it = m_ipRanges.lower_bound(IpMask{wanted, kAllOnes});
        if (it == m_ipRanges.end()) {
            if (mask == 0) {
                return nullptr;
            }
        } else if (it->first.masked() == wanted && mask >= it->first.mask) {
            // Returns a pointer into the cache; std::map nodes do not move, so later insertions
            // leave it valid.
            return &(m_ipDelayCache[address] = it->second);
        } else if (it->first.masked() == wanted && mask == 0) {
            return nullptr;
        }
        mask <<= 1;
    }
}

// The cache holds the range and not the drawn delay, so each call draws afresh. A miss is not
// cached, so an address that addDelayIp registers later is still found. On false, delay is left
// unchanged.
bool DelayCamouflageRuler::getDelay(const uint32_t& address, int32_t& delay)
{
    auto cached = m_ipDelayCache.find(address);
    if (cached != m_ipDelayCache.end()) {
        delay = drawDelay(cached->second, randomU32());
        return true;
    }
    if (m_ipRanges.empty()) {
        return false;
    }
    if (const DelayRange* range = matchIpRange(address)) {
        delay = drawDelay(*range, randomU32());
        return true;
    }
    // Needed when a narrower network with the masked value 0 is stored as well: it comes before
    // the default in the last search of matchIpRange, which then returns null.
    auto fallback = m_ipRanges.find(IpMask{0, 0});
    if (fallback == m_ipRanges.end()) {
        return false;
    }
    m_ipDelayCache[address] = fallback->second;
    delay = drawDelay(fallback->second, randomU32());
    return true;
}

// Drops one leading label per round: "a.game.test", then "game.test", then "test". Whole labels
// are compared, so "mygame.test" does not match an entry for "game.test".
DelayRange DelayCamouflageRuler::getDomainDelay(const std::string& domain) const
{
    std::string name = Router::NormalizeHostName(domain);
    for (;;) {
        auto it = m_domainDelays.find(name);
        if (it != m_domainDelays.end()) {
            return it->second;
        }
        const size_t dot = name.find('.');
        if (dot == std::string::npos || dot + 1 >= name.size()) {
            return {};
        }
        name.erase(0, dot + 1);
    }
}

void DelayCamouflageRuler::addDelayIp(uint32_t address, const DelayRange& range)
{
    // getDomainDelay returns such a range for a name that is not configured; storing it would hide
    // a wider network's range from this address.
    if (range.isNone()) {
        return;
    }
    const IpMask single{address, kAllOnes};
    m_ipRanges.erase(single);
    m_ipRanges.emplace(single, range);
}

bool DelayCamouflageRuler::handlePacket(const BufferPtr& packet)
{
    if (!packet) {
        return false;
    }
    const std::optional<uint32_t> destination = echoRequestDestination(packet->data(), packet->size());
    int32_t delay = 0;
    // The order matters: delay is set only once getDelay has succeeded. A drawn delay of 0 or less
    // leaves the packet unchanged and untaken.
    if (!destination || !getDelay(*destination, delay) || delay <= 0) {
        return false;
    }
    // Rewrites the caller's buffer, so from here on the request no longer exists and the function
    // has to return true.
    packetToEchoReply(packet->data(), packet->size());
    KV_LOG_DEBUG("icmp package will return after:%dms", delay);
    if (!m_timer || !m_packetCallback) {
        return true; // taken, never answered: nothing here can send it back
    }
    // A copy of the callback travels with the wait, so a completion queued behind the ruler's
    // destruction reaches no freed ruler.
    replyAfter(m_timer, delay, [callback = m_packetCallback, packet] { callback(packet); });
    return true;
}

} // namespace kvproxy
