// A probing pass whose results are handled on the engine thread (see the header).
#include "session/PortProbe.h"

#include <boost/asio/post.hpp>

#include "common/EngineThread.h"

namespace kvproxy {

PortProbe::PortProbe(boost::asio::io_context& engine, proxyPing::ProbeSettings settings)
    : m_engine(engine), m_settings(std::move(settings))
{
}

void PortProbe::start(const std::string& request, Handler handler)
{
    kvproxy::assertEngineThread();
    m_handler = std::move(handler);
    // Probe thread: post the text and nothing else.
    m_manager = std::make_shared<proxyPing::PingManager>(
        [self = shared_from_this()](const std::string& text) {
            ++self->m_undelivered;
            boost::asio::post(self->m_engine, [self, text] {
                // A copy: the handler may stop this probe, which drops m_handler.
                const Handler handler = self->m_handler;
                if (handler) {
                    const ProbeResult result = parseProbeResult(text);
                    self->m_completionHandled = self->m_completionHandled || result.kind == ProbeResult::Completion;
                    handler(result, text);
                }
                --self->m_undelivered;
            });
        },
        m_settings);
    m_manager->startPing(request);
}

bool PortProbe::isFinish() const
{
    kvproxy::assertEngineThread();
    return !m_manager || ((m_completionHandled || m_manager->isFinish()) && m_undelivered.load() == 0);
}

void PortProbe::stop()
{
    kvproxy::assertEngineThread();
    if (m_manager) {
        m_manager->stop();
        m_manager.reset();
    }
    m_handler = nullptr;
}

} // namespace kvproxy
