// A probing pass whose results are handled on the engine thread (see the header).
#include "session/PortProbe.h"

#include <boost/asio/post.hpp>

namespace kvproxy {

PortProbe::PortProbe(boost::asio::io_context& engine, proxyPing::ProbeSettings settings)
    : m_engine(engine), m_settings(std::move(settings))
{
}

void PortProbe::start(const std::string& request, Handler handler)
{
    m_handler = std::move(handler);
    // Probe thread: post the text and nothing else.
    m_manager = std::make_shared<proxyPing::PingManager>(
        [self = shared_from_this()](const std::string& text) {
            boost::asio::post(self->m_engine, [self, text] {
                // A copy: the handler may stop this probe, which drops m_handler.
                const Handler handler = self->m_handler;
                if (handler) {
                    handler(parseProbeResult(text), text);
                }
            });
        },
        m_settings);
    m_manager->startPing(request);
}

bool PortProbe::isFinish() const
{
    return !m_manager || m_manager->isFinish();
}

void PortProbe::stop()
{
    if (m_manager) {
        m_manager->stop();
        m_manager.reset();
    }
    m_handler = nullptr;
}

} // namespace kvproxy
