// The message hub: the one object through which inputs, packet processors, control sessions and
// detectors reach each other. It knows the engine's current packet processor and input, the
// direct control object and the control session manager of every game. Made by the engine client
// when the first relay session has connected, cleared by its stop. Engine thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "client/IntermediaryBase.h"

namespace kvproxy {

class ControlSessionManager;
class DataProcessDelegator;
class InputManager;
class LocalControlSession;
class NetworkDetectionBase;
class PseudoAccelerationCheck;

class Intermediary : public IntermediaryBase {
public:
    // IntermediaryBase
    void onTunMessage(uint32_t type, BufferPtr& buffer, uint32_t value) override;
    std::shared_ptr<OutputTransportBase> onDataMessage(EndPointAdapter& remote, EndPointAdapter& local,
                                                       uint32_t gameId) override;

    void setProcessor(std::shared_ptr<DataProcessDelegator> processor) { m_processor = std::move(processor); }
    void setInput(std::shared_ptr<InputManager> input) { m_input = std::move(input); }
    void setLocalControl(std::shared_ptr<LocalControlSession> local) { m_localControl = std::move(local); }
    void setNetworkDetection(std::shared_ptr<NetworkDetectionBase> detection)
    {
        m_networkDetection = std::move(detection);
    }
    // The hub is the check's only owner: releasing it (the first flow does) cancels the check.
    void setPseudoAccelerationCheck(std::shared_ptr<PseudoAccelerationCheck> check)
    {
        m_pseudoAccelerationCheck = std::move(check);
    }
    void addControlSessionManager(std::shared_ptr<ControlSessionManager> manager, uint32_t gameId);
    // Empties the game's entry (the entry stays).
    void removeControlSessionManager(uint32_t gameId);
    std::shared_ptr<ControlSessionManager> controlSessionManager(uint32_t gameId) const;
    bool hasPseudoAccelerationCheck() const { return m_pseudoAccelerationCheck != nullptr; }
    size_t entryCount() const { return m_controlSessionManagers.size(); }

    // The stop sequence's step: releases everything (the network detection is stopped first).
    void clear();

private:
    // Find-or-create: a game without an entry gets an empty one; an empty entry is no manager.
    std::shared_ptr<ControlSessionManager> managerOf(uint32_t gameId);
    void forwardToManager(uint32_t type, BufferPtr& buffer, uint32_t gameId);

    std::shared_ptr<DataProcessDelegator> m_processor;
    std::shared_ptr<InputManager> m_input;
    std::shared_ptr<LocalControlSession> m_localControl;
    std::map<uint32_t, std::shared_ptr<ControlSessionManager>> m_controlSessionManagers;
    std::shared_ptr<NetworkDetectionBase> m_networkDetection;
    std::shared_ptr<PseudoAccelerationCheck> m_pseudoAccelerationCheck;
};

} // namespace kvproxy
