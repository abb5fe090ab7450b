// Per-game table of control objects.
#include "session/ControlSessionManager.h"

namespace kvproxy {

void ControlSessionManager::addControlSession(const std::string& name, std::shared_ptr<ControlBase> control)
{
    if (control) {
        m_controls[name] = std::move(control);
    }
}

void ControlSessionManager::stop()
{
    // Stopped from a copy: a control object may call back into its manager while it stops.
    auto controls = std::move(m_controls);
    m_controls.clear();
    for (auto& [name, control] : controls) {
        control->stop();
    }
}

std::shared_ptr<ControlBase> ControlSessionManager::find(const std::string& name) const
{
    auto it = m_controls.find(name);
    return it == m_controls.end() ? nullptr : it->second;
}

} // namespace kvproxy
