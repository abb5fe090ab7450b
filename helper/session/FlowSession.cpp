#include "session/FlowSession.h"

#include "common/FarloLog.h"
#include "common/SessionClock.h"

namespace kvproxy {

FlowSession::FlowSession(std::shared_ptr<InputTransportBase> input, std::shared_ptr<OutputTransportBase> output,
                         uint64_t idleCycles)
    : m_input(std::move(input)), m_output(std::move(output)), m_idleCycles(idleCycles),
      m_deadline(g_sessionClock.load() + idleCycles)
{
}

FlowSession::~FlowSession() = default;

void FlowSession::touch()
{
    if (!m_cancelled) {
        m_deadline = g_sessionClock.load() + m_idleCycles;
    }
}

size_t FlowSession::sendToOutput(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& endpoint)
{
    if (!m_output) {
        KV_LOG_ERROR("output client is nullptr, can not send");
        return 0;
    }
    if (isClosed() || !buffer) {
        return 0;
    }
    touch();
    const size_t taken = m_output->sendMsg(buffer, endpoint);
    m_sendBytes += static_cast<uint32_t>(taken);
    return taken;
}

void FlowSession::inspectUdpUpload(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& endpoint)
{
    // One output per session: every remote of the flow goes through it (a transport that keeps
    // outputs per remote plugs in through the create-output callback).
    if (m_input && !isClosed()) {
        m_input->uploadUdp(buffer, endpoint);
    }
}

size_t FlowSession::sendToInput(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& source,
                                const std::string& /*divertType*/)
{
    if (!m_input || isClosed() || !buffer) {
        return 0;
    }
    touch();
    m_receiveBytes += static_cast<uint32_t>(buffer->size());
    return m_input->sendMsg(buffer, source);
}

void FlowSession::onInputSent(size_t bytes, const BufferPtr& buffer)
{
    if (m_output && !isClosed()) {
        m_output->continueRead(static_cast<uint32_t>(bytes), buffer);
    }
}

void FlowSession::onOutputSent(size_t bytes, const BufferPtr& buffer)
{
    if (m_input && !isClosed()) {
        m_input->sent(bytes, buffer);
    }
}

void FlowSession::startInputRead()
{
    if (m_input && !isClosed()) {
        m_input->startRead();
    }
}

void FlowSession::onInputFinished()
{
    m_inputFinished = true;
    if (m_outputFinished) {
        cancel();
    } else if (m_output) {
        m_output->finishUpload();
    }
}

void FlowSession::onOutputFinished()
{
    m_outputFinished = true;
    if (m_input && !isClosed()) {
        m_input->finish();
    }
    if (m_inputFinished) {
        cancel();
    }
}

void FlowSession::cancel()
{
    if (m_cancelled) {
        return;
    }
    m_cancelled = true;
    m_deadline = g_sessionClock.load() + kLingerCycles;
    // Both sides are told even if one of them throws: neither may be left half open.
    std::shared_ptr<FlowSession> self = shared_from_this();
    if (m_output) {
        m_output->cancel();
    }
    if (m_input) {
        m_input->close();
    }
}

void FlowSession::close()
{
    if (m_closed) {
        return;
    }
    m_closed = true;
    KV_LOG_DEBUG("session close:%s, %p", getDivertType().c_str(), static_cast<void*>(this));
    if (m_output) {
        m_output->close();
    }
    if (m_input) {
        m_input->close();
    }
}

void FlowSession::release()
{
    if (m_released) {
        return;
    }
    m_released = true;
    m_closed = true;
    std::shared_ptr<InputTransportBase> input = std::move(m_input);
    std::shared_ptr<OutputTransportBase> output = std::move(m_output);
    if (input) {
        input->shutdown();
    }
    if (output) {
        output->close();
    }
}

void FlowSession::printStat() const
{
    const std::shared_ptr<EndPointAdapter> remote = getOutputEndPoint();
    KV_LOG_INFO("session stat:%s type:%s send:%u receive:%u", remote ? remote->addressPortText().c_str() : "",
                getDivertType().c_str(), m_sendBytes, m_receiveBytes);
}

std::string FlowSession::getDivertType() const
{
    return m_input ? m_input->divertType() : std::string();
}

std::shared_ptr<EndPointAdapter> FlowSession::getOutputEndPoint() const
{
    return m_output ? std::make_shared<EndPointAdapter>(m_output->getEndPoint()) : nullptr;
}

void FlowSession::switchBasicFlow(bool on)
{
    if (m_output) {
        m_output->switchBasicFlow(on);
    }
}

void FlowSession::closeMatchSession(const std::string& matchRule)
{
    m_matchRule = matchRule;
    KV_LOG_INFO("close match session:%s, %p", matchRule.c_str(), static_cast<void*>(this));
    cancel();
}

} // namespace kvproxy
