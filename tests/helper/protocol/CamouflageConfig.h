// Divert configuration texts with a "delayCamouflage" ruler, and installing one for a game, for
// the tests that need a camouflaged destination.
#pragma once

#include <boost/asio/io_context.hpp>

#include <memory>
#include <string>
#include <vector>

#include "protocol/ProtocolFilter.h"

namespace kvtest {

inline std::string jsonList(const std::vector<std::string>& texts)
{
    std::string list = "[";
    for (const std::string& text : texts) {
        list += (list.size() > 1 ? ",\"" : "\"") + text + "\"";
    }
    return list + "]";
}

// {"divert":{"protocol":{"icmp":[{"rulerName":"delayCamouflage","rulers":[{delay, ip, domain}]}]}}}
inline std::string camouflageDivert(const std::string& delay, const std::vector<std::string>& ips,
                                    const std::vector<std::string>& domains = {})
{
    return R"({"divert":{"protocol":{"icmp":[{"rulerName":"delayCamouflage","rulers":[{"delay":")" + delay +
           R"(","ip":)" + jsonList(ips) + R"(,"domain":)" + jsonList(domains) + "}]}]}}}";
}

// Gives the game a camouflage ruler on an event loop of its own (the rulers only keep it).
inline void installCamouflage(uint32_t gameId, const std::string& delay, const std::vector<std::string>& ips,
                              const std::vector<std::string>& domains = {})
{
    static const auto io = std::make_shared<boost::asio::io_context>();
    kvproxy::Singleton<kvproxy::ProtocolFilter>::instance()->initConfig(gameId, camouflageDivert(delay, ips, domains),
                                                                        io);
}

} // namespace kvtest
