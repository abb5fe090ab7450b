// The engine session of one captured flow: joins the flow's input transport (the captured side
// on the gateway's stack) to its output transport (a relay tunnel or a direct connection), counts
// its bytes and keeps its idle and linger deadlines on the session clock. The gateway's session
// table holds it; its transports refer back to it weakly. Engine thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "session/InputTransportBase.h"
#include "session/OutputTransportBase.h"
#include "session/Session.h"

namespace dispatcher {
class Dispatcher;
}

namespace kvproxy {

class FlowSession : public Session, public std::enable_shared_from_this<FlowSession> {
public:
    using CreateOutputCallback = std::function<std::shared_ptr<OutputTransportBase>(EndPointAdapter& remote)>;

    // Seconds a cancelled session lingers before the sweep may erase it.
    static constexpr uint64_t kLingerCycles = 9;

    // `idleCycles`: session-clock cycles without traffic after which the flow is expired.
    FlowSession(std::shared_ptr<InputTransportBase> input, std::shared_ptr<OutputTransportBase> output,
                uint64_t idleCycles);
    ~FlowSession() override;
    FlowSession(const FlowSession&) = delete;
    FlowSession& operator=(const FlowSession&) = delete;

    // Session: calls of the input
    size_t sendToOutput(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& endpoint) override;
    void inspectUdpUpload(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& endpoint) override;
    void onInputSent(size_t bytes, const BufferPtr& buffer) override;
    void onInputFinished() override;
    void cancel() override;

    // Session: calls of the output. Data from the far side goes to the input, which takes what it
    // can at once and reports onInputSent when all of it went out (the output then reads on).
    size_t sendToInput(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& source,
                       const std::string& divertType) override;
    void onOutputSent(size_t bytes, const BufferPtr& buffer) override;
    void onOutputFinished() override;
    void startInputRead() override;
    // One output per session: its failure ends the flow.
    void closeOutput(const std::string& divertType) override { cancel(); }

    // Closes both sides at once.
    void close();
    // Once: aborts the input, closes the output and drops both transports.
    void release();
    bool isExpired(uint64_t clock) const { return clock >= m_deadline; }
    bool isClosed() const { return m_cancelled || m_closed; }
    void printStat() const;
    std::string getDivertType() const;
    uint32_t getReceiveBytes() const { return m_receiveBytes; }
    uint32_t getSendBytes() const { return m_sendBytes; }
    // The output's remote end; null without an output.
    std::shared_ptr<EndPointAdapter> getOutputEndPoint() const;
    void switchBasicFlow(bool on);
    void closeMatchSession(const std::string& matchRule);
    void setCreateOutputCallback(CreateOutputCallback callback) { m_createOutput = std::move(callback); }
    void setDeepCheckDispatcher(std::shared_ptr<dispatcher::Dispatcher> next) { m_deepCheck = std::move(next); }

    const std::shared_ptr<InputTransportBase>& input() const { return m_input; }
    const std::shared_ptr<OutputTransportBase>& output() const { return m_output; }

private:
    void touch();

    std::shared_ptr<InputTransportBase> m_input;
    std::shared_ptr<OutputTransportBase> m_output;
    uint64_t m_idleCycles;
    uint64_t m_deadline;
    bool m_cancelled = false;
    bool m_closed = false;
    bool m_released = false;
    bool m_inputFinished = false;
    bool m_outputFinished = false;
    uint32_t m_receiveBytes = 0;
    uint32_t m_sendBytes = 0;
    std::string m_matchRule;
    CreateOutputCallback m_createOutput;
    std::shared_ptr<dispatcher::Dispatcher> m_deepCheck;
};

} // namespace kvproxy
