// Does a game server answer ICMP echo on the direct path? Pings it with its own pinger (1.5 s
// interval) and hands the first ping's outcome to the result callback, once. Not a delay
// detector: no figures, no records, no events. Held by shared pointer; engine thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>

#include "ping/pinger/Pinger.h"

namespace kvproxy {

class DirectGameConnectivity : public std::enable_shared_from_this<DirectGameConnectivity> {
public:
    using ResultCallback = std::function<void(bool reached, const std::string& address)>;
    static constexpr uint32_t kIntervalMs = 1500;

    DirectGameConnectivity(const std::shared_ptr<boost::asio::io_context>& io, std::string address);

    void start(ResultCallback callback);
    // No result follows.
    void stop();

private:
    void onPingResult(int64_t delay);

    std::string m_address;
    std::shared_ptr<Pinger> m_pinger;
    ResultCallback m_resultCallback;
};

} // namespace kvproxy
