/*
 * Picks the divert action for an IPv4 address held in host byte order. Rule texts are parsed into
 * a table of single hosts or a table of networks keyed by value and mask. A lookup tries answers
 * learned from DNS, then hosts, then networks from the longest mask down, then the country rule,
 * then the default. What the later stages find is stored as a host entry, so networks, country
 * data and the default belong in place before the first lookup. Lookups and changes assert the
 * engine thread; there is no lock.
 */
#include "divert/routeManager.h"

#include <algorithm>

#include <arpa/inet.h>

#include <cstdio>
#include <ctime>
#include <vector>

#include "common/AddressText.h"
#include "common/DecimalText.h"
#include "common/EngineThread.h"
#include "common/FarloLog.h"
#include "common/StringUtils.h"
#include "common/ip/IPv4Addr.h"

namespace kvproxy {

namespace {

// The host-order address of an address text, or the reason it is none.
std::optional<uint32_t> addressOf(const std::string& text, std::string& reason)
{
    std::optional<uint32_t> address = IPv4::readAddress(text);
    if (!address) {
        reason = IP::formatParseError(text, nullptr, "v4", std::make_error_code(std::errc::invalid_argument));
    }
    return address;
}

} // namespace

RouteManager::RouteManager(TunSubnet tunSubnet, Clock clock) : m_clock(std::move(clock))
{
    if (!m_clock) {
        m_clock = [] { return static_cast<uint32_t>(std::time(nullptr)); };
    }
    std::string subnet = "10.10.10.1:255.255.255.0";
    if (tunSubnet.gateway != 0 && tunSubnet.mask != 0) {
        // The subnet's values arrive in network byte order, while the text is made from host
        // order.
        subnet = ipv4ToString(ntohl(tunSubnet.gateway)) + ":" + ipv4ToString(ntohl(tunSubnet.mask));
    }
    addRoute(subnet, "tunnel");
}

std::optional<RouteManager::ParsedRoute> RouteManager::parseRoute(const std::string& text, std::string& reason)
{
    ParsedRoute out;
    const bool network = text.find('/') != std::string::npos;
    const bool masked = !network && text.find(':') != std::string::npos;
    if (!network && !masked) {
        std::string address = text;
        std::optional<uint32_t> value = addressOf(trim(address), reason);
        if (!value) {
            return std::nullopt;
        }
        out.address = *value;
        return out;
    }
    const std::vector<std::string> pieces = splitString(text, network ? "/" : ":");
    std::optional<uint32_t> address = addressOf(pieces.empty() ? std::string() : pieces[0], reason);
    if (!address) {
        return std::nullopt;
    }
    out.address = *address;
    if (pieces.size() != 2) {
        return out; // no usable length or mask: a single host
    }
    if (masked) {
        std::optional<uint32_t> mask = addressOf(pieces[1], reason);
        if (!mask) {
            return std::nullopt;
        }
        out.mask = *mask;
        return out;
    }
    // The decimal number at the start of the length; anything past 32 is not a prefix length at all.
    const DecimalRead length = readDecimal(pieces[1], 32, false);
    if (length.saturated) {
        reason = "prefix length above 32";
        return std::nullopt;
    }
    if (length.digits != 0) {
        out.mask = prefixLenToNetmask(static_cast<int>(length.magnitude));
    }
    return out;
}

// False only for a text that does not parse, with the cause in `reason` if given. A repeated host
// or network takes the newer action.
bool RouteManager::addRoute(const std::string& route, const std::string& action, std::string* reason)
{
    assertEngineThread();
    if (route.empty()) {
        return true;
    }
    std::string why;
    const std::optional<ParsedRoute> parsed = parseRoute(route, why);
    if (!parsed) {
        if (reason != nullptr) {
            *reason = route + ": " + why;
        }
        return false;
    }
    if (parsed->mask == 0xFFFFFFFF) {
        m_hosts[parsed->address] = action;
        return true;
    }
    if (parsed->address == 0 || parsed->mask == 0) {
        return true;
    }
    m_networks[{parsed->address & parsed->mask, parsed->mask}] = action;
    return true;
}

// Finds the longest network holding the address and stores its action as a host entry, so the next
// lookup skips this walk. Empty when no network fits.
std::string RouteManager::lookUpNetwork(uint32_t address)
{
    if (m_networks.empty()) {
        return std::string();
    }
    for (int shift = 0; shift < 32; ++shift) {
        const uint32_t m = 0xFFFFFFFFu << shift;
        const uint32_t network = address & m;
        // Among the entries of this network value whose mask is not longer than m, the longest.
        auto first = m_networks.lower_bound({network, 0});
        auto last = m_networks.upper_bound({network, m});
        if (first == last) {
            continue;
        }
        const std::string action = std::prev(last)->second;
        addHostRoute(address, action);
        return action;
    }
    return std::string();
}

std::string RouteManager::lookUpRoute(uint32_t address)
{
    assertEngineThread();
    // A learned entry hides the host entry for the same address, even when its action is empty; an
    // empty action counts as no answer and the search goes on to the networks.
    auto learned = m_dnsLearned.find(address);
    std::string exact;
    if (learned != m_dnsLearned.end()) {
        exact = learned->second.second;
    } else {
        auto host = m_hosts.find(address);
        if (host != m_hosts.end()) {
            exact = host->second;
        }
    }
    if (!exact.empty()) {
        return exact;
    }
    const std::string text = ipv4ToString(address);
    std::string answer = lookUpNetwork(address);
    if (!answer.empty()) {
        KV_LOG_DEBUG("lookUpRoute ip %s to %s", text.c_str(), answer.c_str());
        return answer;
    }
    answer = m_defaultAction;
    if (m_mmdb) {
        const std::string country = m_mmdb->lookUp(text);
        auto rule = m_geoip.find(country);
        if (rule != m_geoip.end()) {
            answer = rule->second;
        }
        KV_LOG_DEBUG("find ip use mmdb, %s route action:%s, geoip:%s", text.c_str(), answer.c_str(), country.c_str());
    }
    // Stored even when the default was used, which spares later flows the country lookup.
    addHostRoute(address, answer);
    KV_LOG_DEBUG("lookUpRoute ip %s to %s", text.c_str(), answer.c_str());
    return answer;
}

void RouteManager::addDnsRoute(uint32_t address, const std::string& action)
{
    assertEngineThread();
    const uint32_t now = m_clock();
    if (m_dnsLearned.size() >= m_nextDnsSweep) {
        for (auto it = m_dnsLearned.begin(); it != m_dnsLearned.end();) {
            // Unsigned subtraction survives a wrap of the 32-bit clock: first 4294967290 and now
            // 10 give an age of 16. Lookups do not check age, so an old entry keeps answering
            // until a sweep removes it.
            if (static_cast<uint32_t>(now - it->second.first) > kDnsEntryLifetime) {
                KV_LOG_DEBUG("dns cache time out, now:%u, first:%u, size:%d, it->first:%u, action:%s", now,
                             it->second.first, static_cast<int>(m_dnsLearned.size()), it->first,
                             it->second.second.c_str());
                it = m_dnsLearned.erase(it);
            } else {
                ++it;
            }
        }
        // While the entries are young a sweep frees nothing; waiting until the cache has doubled
        // keeps the cost per answer constant instead of a walk of the whole cache each time.
        m_nextDnsSweep = std::max(kDnsSweepSize, 2 * m_dnsLearned.size());
    }
    m_dnsLearned[address] = {now, action};
}

void RouteManager::addHostRoute(uint32_t address, const std::string& action)
{
    assertEngineThread();
    m_hosts[address] = action;
}

void RouteManager::openMmdb(const std::string& path)
{
    assertEngineThread();
    m_mmdb = std::make_shared<MmdbAdapter>(path);
}

void RouteManager::startDivertRpc(const std::shared_ptr<boost::asio::io_context>& loop,
                                  const RpcDivertManager::Endpoint& endpoint)
{
    // The callback may outlive this object. It holds only a weak reference, so it does not keep
    // m_alive going itself and does nothing once that is gone.
    std::weak_ptr<int> alive = m_alive;
    Singleton<RpcDivertManager>::instance()->initial(loop, endpoint,
                                                     [this, alive](uint32_t address, const std::string& action) {
                                                         if (alive.lock()) {
                                                             addHostRoute(address, action);
                                                         }
                                                     });
}

// Learned DNS answers, country rules and the default action are left in place; stopping the RPC
// manager goes with dropping the host entries its callback fills.
void RouteManager::clear()
{
    assertEngineThread();
    m_networks.clear();
    m_hosts.clear();
    m_mmdb.reset();
    Singleton<RpcDivertManager>::instance()->stop();
}

size_t RouteManager::dnsCacheSize() const
{
    return m_dnsLearned.size();
}

} // namespace kvproxy
