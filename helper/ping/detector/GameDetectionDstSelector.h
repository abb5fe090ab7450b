// Finds an address through which a game server's delay can be measured with ICMP echo: the
// server itself, when it answers directly or through the tunnel of its area within 1.5 s, else
// the first other address of its /24 network that answers through that tunnel, tested 25 at a
// time for 1 s each. One result: (true, the address) or (false, nothing). Held by shared pointer;
// the tests' completions hold it only weakly, so a selector its owner let go ends with them.
// Engine thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "client/EndPointAdapter.h"
#include "client/IntermediaryBase.h"
#include "ping/detector/DirectGameConnectivity.h"
#include "ping/detector/GameDetectionDstConnectivity.h"
#include "session/FlowSession.h"

namespace kvproxy {

class GameDetectionDstSelector : public std::enable_shared_from_this<GameDetectionDstSelector> {
public:
    using ResultCallback = std::function<void(bool found, const std::shared_ptr<EndPointAdapter>& detectionAddress,
                                              const EndPointAdapter& gameServer)>;
    static constexpr size_t kBatch = 25;
    static constexpr uint32_t kServerWaitMs = 1500;
    static constexpr uint32_t kBatchWaitMs = 1000;

    GameDetectionDstSelector(std::shared_ptr<boost::asio::io_context> io, std::shared_ptr<IntermediaryBase> hub,
                             uint32_t gameId);

    // False (logged, nothing tested) for an empty or non-IPv4 server address, an empty area or
    // an empty callback.
    bool start(const EndPointAdapter& gameServer, const std::string& area, ResultCallback callback);
    // Ends every test; nothing is reported afterwards. The event loop is left as it is.
    void stop();

    // The neighbours of a dotted address in test order: a.b.c.1 .. a.b.c.254 without the address.
    static std::vector<std::string> neighbours(const std::string& address);
    size_t candidatesLeft() const { return m_candidates.size(); }

private:
    void testDirect();
    void testTunnel(const std::string& address, bool server);
    void testBatch();
    void closeBatch();
    void startTimer(uint32_t ms);
    void onTimer(const boost::system::error_code& error);
    void onNeighbour(bool reached, const std::string& address);
    void report(bool found, const std::string& address);

    std::shared_ptr<boost::asio::io_context> m_ioContext;
    std::shared_ptr<IntermediaryBase> m_intermediary;
    uint32_t m_gameId;
    EndPointAdapter m_gameServer{0, 0, 0, "", 0, 0};
    std::string m_area;
    ResultCallback m_callback;
    std::vector<std::string> m_candidates;
    std::unique_ptr<boost::asio::steady_timer> m_timer;
    std::map<std::string, std::pair<std::shared_ptr<GameDetectionDstConnectivity>, std::shared_ptr<FlowSession>>>
        m_tunnelProbes;
    std::shared_ptr<DirectGameConnectivity> m_directConnectivity;
    uint32_t m_stage = 2;
    bool m_serverReachable = false;
};

} // namespace kvproxy
