// The control objects of one game, by type name ("tunnel", "local", "cn2", "cn2_download", area
// names, out tags). The message hub asks it for a flow's transport once the game is connected.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "session/ControlBase.h"

namespace kvproxy {

class ControlSessionManager {
public:
    explicit ControlSessionManager(uint32_t gameId) : m_gameId(gameId) {}

    // Stores a control object under its name, replacing (and releasing, not stopping) an earlier
    // one; a null object is not stored.
    void addControlSession(const std::string& name, std::shared_ptr<ControlBase> control);
    // Stops every control object and forgets them all.
    void stop();

    std::shared_ptr<ControlBase> find(const std::string& name) const;
    size_t size() const { return m_controls.size(); }
    uint32_t gameId() const { return m_gameId; }

private:
    uint32_t m_gameId;
    std::map<std::string, std::shared_ptr<ControlBase>> m_controls;
};

} // namespace kvproxy
