#include "divert/routeManager.h"

#include <algorithm>

#include <arpa/inet.h>

#include <cctype>
#include <cstdio>
#include <ctime>
#include <vector>

#include "common/AddressText.h"
#include "common/EngineThread.h"
#include "common/FarloLog.h"
#include "common/ip/IPv4Addr.h"

namespace kvproxy {

namespace {

// Pieces between separators, each stripped of spaces; empty pieces are dropped.
std::vector<std::string> splitStripped(const std::string& text, char separator)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        std::string piece = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const size_t first = piece.find_first_not_of(' ');
        const size_t last = piece.find_last_not_of(' ');
        if (first != std::string::npos) {
            pieces.push_back(piece.substr(first, last - first + 1));
        }
        if (end == std::string::npos) {
            return pieces;
        }
        start = end + 1;
    }
}

uint32_t addressOf(const std::vector<std::string>& pieces)
{
    if (pieces.empty()) {
        return IPv4::parseAddress(std::string());
    }
    return IPv4::parseAddress(pieces[0]);
}

} // namespace

RouteManager::RouteManager(TunSubnet tunSubnet, Clock clock) : m_clock(std::move(clock))
{
    if (!m_clock) {
        m_clock = [] { return static_cast<uint32_t>(std::time(nullptr)); };
    }
    std::string subnet = "10.10.10.1:255.255.255.0";
    if (tunSubnet.gateway != 0 && tunSubnet.mask != 0) {
        subnet = ipv4ToString(ntohl(tunSubnet.gateway)) + ":" + ipv4ToString(ntohl(tunSubnet.mask));
    }
    addRoute(subnet, "tunnel");
}

bool RouteManager::parseRoute(const std::string& text, ParsedRoute& out)
{
    if (text.find('/') != std::string::npos) {
        const std::vector<std::string> pieces = splitStripped(text, '/');
        out.address = addressOf(pieces);
        if (pieces.size() == 2 && std::isdigit(static_cast<unsigned char>(pieces[1][0]))) {
            // The leading decimal number; anything past 32 is not a prefix length at all.
            unsigned long length = 0;
            for (size_t i = 0; i < pieces[1].size() && std::isdigit(static_cast<unsigned char>(pieces[1][i])); ++i) {
                length = length * 10 + static_cast<unsigned long>(pieces[1][i] - '0');
                if (length > 32) {
                    return false;
                }
            }
            out.mask = length == 0 ? 0 : (0xFFFFFFFFu << (32 - length));
        }
        return true;
    }
    if (text.find(':') != std::string::npos) {
        const std::vector<std::string> pieces = splitStripped(text, ':');
        out.address = addressOf(pieces);
        if (pieces.size() == 2) {
            out.mask = IPv4::parseAddress(pieces[1]);
        }
        return true;
    }
    out.address = addressOf(splitStripped(text, '\0'));
    return true;
}

void RouteManager::addRoute(const std::string& route, const std::string& action)
{
    assertEngineThread();
    if (route.empty()) {
        return;
    }
    ParsedRoute parsed;
    if (!parseRoute(route, parsed)) {
        KV_LOG_ERROR("route %s has a prefix length above 32, skipped", route.c_str());
        return;
    }
    if (parsed.mask == 0xFFFFFFFF) {
        m_hosts[parsed.address] = action;
        return;
    }
    if (parsed.address == 0 || parsed.mask == 0) {
        return;
    }
    m_networks[{parsed.address & parsed.mask, parsed.mask}] = action;
}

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
    std::weak_ptr<int> alive = m_alive;
    Singleton<RpcDivertManager>::instance()->initial(loop, endpoint,
                                                     [this, alive](uint32_t address, const std::string& action) {
                                                         if (alive.lock()) {
                                                             addHostRoute(address, action);
                                                         }
                                                     });
}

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
