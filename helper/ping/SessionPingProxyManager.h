// The ping lines of a logged-in relay control session: while the session is up it measures the
// round-trip delay and the loss on two paths to its relay node, the "tunnel" line (UDP through the
// relay tunnel to a responder on the node itself, 127.0.0.1 on the ping port) and the "local" line
// (UDP straight to the node's address on the ping port). Every step (3 s) it sends the step's
// millisecond count as text on both lines, books the echoes, replaces a line that lost its last
// two pings (moving to the next ping port), and raises "ADDITIONAL_NODE_UPLOAD" with a current
// delay report, and every 120 s of steps with an average report too.
// Held by shared pointer (made with make_shared) by its control session; engine thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "client/MessagePost.h"
#include "common/BufferAllocatedType.h"
#include "ping/DelayRecords.h"

namespace kvproxy {

class AsioTimer;
class OutputTransportBase;
class EndPointAdapter;
class FlowSession;
class clientSessionDelegator;

struct PingLineSettings {
    // The ping ports taken in turn each time a line is replaced.
    std::vector<uint16_t> rotation = {9993, 9997, 9995};
    // Engine ticks (1/1024 s) per second of the step period; tests shorten it.
    uint32_t ticksPerSecond = 1024;
};

class SessionPingProxyManager : public MessagePost, public std::enable_shared_from_this<SessionPingProxyManager> {
public:
    static constexpr int kReportInterval = 3;
    static constexpr int kAverageSeconds = 120;

    // `delegate` (may be null: nothing is reported) must outlive the manager. `pingPort` is the
    // port of the first lines.
    SessionPingProxyManager(clientSessionDelegator* delegate, std::shared_ptr<boost::asio::io_context> io,
                            uint32_t gameId, uint16_t pingPort, PingLineSettings settings = {});
    ~SessionPingProxyManager() override;

    // Starts measuring towards `nodeAddress`: makes the lines when there are none and runs the
    // step timer (first step one period from now). The lines' outputs come from the hub.
    void start(std::string nodeAddress, const std::vector<uint16_t>& dataPorts);
    // Ends the steps and drops every line.
    void stopPingLines();
    // As stopPingLines, and forgets the node address and the statistics (the records stay).
    void stop();
    // The link tag of lines made from now on.
    void setNetworkType(uint8_t value) { m_networkType = value; }

    uint16_t pingPort() const { return m_pingPort; }
    size_t lineCount() const { return m_pingLines.size(); }
    const DelayRecords& records() const { return m_records; }

private:
    void createPingLines();
    std::shared_ptr<FlowSession> createPingLine(const std::string& address, uint16_t port, const std::string& type);
    std::shared_ptr<OutputTransportBase> multiLinkOutput(EndPointAdapter& target);
    void ensurePingLines();
    void removeDeadLines();
    void exchangePingPort();
    void onReportTimer();
    void onPingReply(const BufferPtr& buffer, const std::string& lineName);
    void uploadDelay();

    clientSessionDelegator* m_delegate;
    std::shared_ptr<boost::asio::io_context> m_ioContext;
    std::shared_ptr<AsioTimer> m_reportTimer;
    std::unordered_map<uint32_t, std::shared_ptr<FlowSession>> m_pingLines;
    DelayRecords m_records;
    std::string m_nodeAddress;
    std::vector<uint16_t> m_dataPorts;
    uint16_t m_pingPort;
    PingLineSettings m_settings;
    size_t m_pingPortIndex = 0;
    int m_averageCountdown = kAverageSeconds;
    uint8_t m_networkType = 0;
    uint32_t m_gameId;
};

} // namespace kvproxy
