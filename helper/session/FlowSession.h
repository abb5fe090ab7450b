// One captured flow: joins its input transport (the client side) to its output transports (the
// main output, plus one per divert type that datagrams to other outbounds need) and moves every
// payload between them. Counts bytes and packets, keeps the flow's idle deadline on the session
// clock, registers the flow with the session bookkeeping and feeds the speed counters. Made with
// make_shared by the owner that accepted the flow, which binds both transports to it and sweeps
// it once a second (isExpired, cancel, close). A TCP flow half-closes: the end of one direction
// is passed on, and the output ends the flow once both directions ended. On the way it inspects
// upstream datagrams and watches downstream data for the game's rules (FlowSessionHooks.cpp).
// Engine thread only.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/system/error_code.hpp>

#include "common/AsioTimer.h"
#include "management/SessionInfo.h"
#include "session/InputTransportBase.h"
#include "session/OutputTransportBase.h"
#include "session/Session.h"

namespace dispatcher {
class Dispatcher;
}

namespace kvproxy {

class FlowSession : public Session, public std::enable_shared_from_this<FlowSession> {
public:
    using CreateOutput = std::function<std::shared_ptr<OutputTransportBase>(const std::shared_ptr<EndPointAdapter>&)>;

    // Seconds a flow may stay idle, and how long a cancelled flow lingers before its sweep.
    static constexpr uint32_t kIdleSeconds = 35;
    static constexpr uint32_t kLingerSeconds = 9;

    FlowSession(std::shared_ptr<boost::asio::io_context> io, std::shared_ptr<InputTransportBase> input,
                std::shared_ptr<OutputTransportBase> output,
                std::shared_ptr<EndPointAdapter> source = std::shared_ptr<EndPointAdapter>());

    // Binds both transports to this session (they hold it weakly).
    void bind();
    void setCreateOutputCallback(CreateOutput callback) { m_createOutput = std::move(callback); }
    bool hasCreateOutputCallback() const { return static_cast<bool>(m_createOutput); }

    // Session (the transports' calls)
    size_t sendToOutput(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& remote) override;
    // Runs an upstream datagram through the protocol filter (once per remote address) and the deep
    // check; one that passes goes to the input's uploadUdp. A deep check may drop it or answer it
    // locally after a delay instead.
    void inspectUdpUpload(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& remote) override;
    size_t sendToInput(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& source,
                       const std::string& divertType) override;
    void startInputRead() override;
    void onOutputSent(size_t bytes, const BufferPtr& buffer) override;
    void cancel() override;
    void abortFlow() override;
    void closeOutput(const std::string& divertType) override;
    // A stream input delivered `length` bytes: the output reads again into `buffer`.
    void onInputSent(size_t length, const BufferPtr& buffer) override;
    // The client ended its sending direction: the main output ends its upstream once what it took
    // went out. The output ends the flow once the far side had ended too: only it knows when its
    // last bytes went out.
    void onInputFinished() override;
    // The far side ended its sending direction: the input ends the client's receiving direction
    // once what it holds went out; the client may still send.
    void onOutputFinished() override;

    void readOutput(const BufferPtr& buffer);
    void switchBasicFlow(bool basic);
    // The app's close request names this flow with a match text: a game session ends at once when
    // the server's data shows the text, else after 4 s. Other flows only log.
    void closeMatchSession(const std::string& matchText);
    // The dispatcher that later datagrams of the flow are checked against (empty: no deep check).
    void setDeepCheckDispatcher(std::shared_ptr<dispatcher::Dispatcher> next);
    bool isGameSession() const { return m_gameSession; }
    // Measures the game server at `remote` (the main output's endpoint when empty) once per
    // address: a child flow carries the detection's ICMP echoes over an output for the server,
    // and its result is raised as "GAME_DELAY_INFO".
    void startGameDetection(const std::shared_ptr<EndPointAdapter>& remote);
    size_t childSessionCount() const { return m_childSessions.size(); }

    // The owner's sweep.
    bool isExpired(uint64_t now) const;
    bool isClosed() const { return m_closed.load(); }
    void printStat() const;
    // Ends the flow at once: the input shut down, the outputs closed, everything dropped.
    void release();
    // Closes and drops both sides whatever the state; a transport's failing close is logged.
    void close();

    std::string getDivertType() const { return m_input ? m_input->divertType() : std::string(); }
    uint32_t getReceiveBytes() const { return m_receiveBytes; }
    uint32_t getSendBytes() const { return m_sendBytes; }
    uint32_t getReceivePackets() const { return m_receivePackets; }
    int getOutputHandle() const { return m_output ? m_output->nativeHandle() : 0; }
    EndPointAdapter getOutputEndPoint() const { return m_output ? m_output->getEndPoint() : m_endpoint; }
    uint64_t idleDeadline() const { return m_idleDeadline; }
    const std::shared_ptr<InputTransportBase>& input() const { return m_input; }
    const std::shared_ptr<OutputTransportBase>& output() const { return m_output; }

protected:
    // Runs before each piece of upstream data is counted and sent, while the flow has an output;
    // `remote` is the destination given with the data (may be empty). A system error raised here
    // ends the flow as a failed send does.
    virtual void beforeUpstream(const std::shared_ptr<EndPointAdapter>& /*remote*/) {}

private:
    void refreshDeadline(uint32_t seconds);
    size_t outputForRemote(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& remote);
    bool createOutputForRemote(const std::shared_ptr<EndPointAdapter>& remote);
    void updateSessionInfo();
    bool isTcp() const;
    // Runs `step`, which carries `buffer` one way (`upstream`: to the output) and answers the count
    // taken; counts what went in the session statistics (not for local flows). A system error ends
    // the flow (0); any other failure goes to dropUncarried and answers datagramTaken.
    template <typename Step> size_t carry(bool upstream, const BufferPtr& buffer, Step step);
    // What became of data that threw on its way (`direction`: "up" or "down"): logged; a stream
    // flow is cancelled, a datagram flow only loses the datagram.
    void dropUncarried(const char* direction, const std::exception& error);
    // The count answered for such data: the datagram's size (1 for an empty one), 0 for a stream.
    size_t datagramTaken(const BufferPtr& buffer) const;

    // Inspection and game hooks (FlowSessionHooks.cpp).
    void takeGameRules();
    void filterProtocol(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& remote);
    // True when the deep check took the datagram (dropped or answered locally).
    bool deepCheck(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& remote);
    void answerEcho(const BufferPtr& reply, const std::shared_ptr<EndPointAdapter>& remote, uint32_t delayMs);
    bool queueProbeReply(const BufferPtr& reply, const std::shared_ptr<EndPointAdapter>& remote, uint32_t delayMs);
    void armProbeReplyTimer();
    void flushProbeReplies();
    void reportUpstreamToDelayDetection(uint32_t size, const std::shared_ptr<EndPointAdapter>& remote);
    void reportDownstreamToDelayDetection(uint32_t size, const std::shared_ptr<EndPointAdapter>& source);
    void reportGameTraffic(const EndPointAdapter& endpoint, uint32_t size, bool upstream);
    void checkGameStartEvent(const BufferPtr& buffer);
    void checkIsGame(const BufferPtr& buffer);
    void matchRule(const BufferPtr& buffer);
    void onCloseTimer(const boost::system::error_code& error);
    void stopTimers();
    void uploadGameDelayInfo(const std::string& text);
    // The game detections' flows: cancelled (cancel, release) or closed and dropped (close).
    void endChildSessions(bool drop);

    std::shared_ptr<InputTransportBase> m_input;
    std::shared_ptr<OutputTransportBase> m_output;
    std::map<std::string, std::shared_ptr<OutputTransportBase>> m_outputs;
    CreateOutput m_createOutput;
    std::atomic<bool> m_closed{false};
    bool m_inputFinished = false;
    // The flow ends because its output failed: the client's connection is reset, not ended.
    bool m_resetInput = false;
    bool m_outputFinished = false;
    std::shared_ptr<dispatcher::Dispatcher> m_deepCheck;
    uint32_t m_deepCheckCount = 0;
    std::shared_ptr<AsioTimer> m_echoTimer;
    std::shared_ptr<AsioTimer> m_probeReplyTimer;
    uint32_t m_probeReplyTicks = 0;
    std::vector<std::pair<BufferPtr, std::shared_ptr<EndPointAdapter>>> m_pendingProbeReplies;
    // Outbound tag per remote address as the protocol filter named it ("" when it named none).
    std::map<std::string, std::string> m_protocolFilterCache;
    bool m_filtered = false;
    // Upstream and downstream bytes per remote "address:port", for the game-server hooks.
    std::map<std::string, std::pair<uint32_t, uint32_t>> m_trafficByRemote;
    std::string m_gameStartRule;
    std::string m_isGameRule;
    std::string m_closeMatchText;
    bool m_gameSession = false;
    std::shared_ptr<AsioTimer> m_closeTimer;
    // Game detection flows by the game server's address text.
    std::map<std::string, std::shared_ptr<FlowSession>> m_childSessions;
    uint64_t m_idleDeadline = 0;
    uint32_t m_receiveBytes = 0;
    uint32_t m_sendBytes = 0;
    uint32_t m_receivePackets = 0;
    uint32_t m_sendPackets = 0;
    std::shared_ptr<boost::asio::io_context> m_io;
    EndPointAdapter m_endpoint{0, 0, 0, "", 0, 0};
    uint32_t m_gameId = 0;
    std::shared_ptr<EndPointAdapter> m_source;
    std::weak_ptr<SessionInfo> m_info;
};

} // namespace kvproxy
