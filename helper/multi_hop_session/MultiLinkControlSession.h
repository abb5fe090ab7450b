// An extra link of a multi-hop game: a hop control session of its own to the entry node of a
// further relay chain, started by the game's main hop session, logging in with the main session's
// connect id, reporting its path MTU back to it and its events in the multi-link form. Once
// connected it serves one link of every multi-link tunnel the main session makes.
#pragma once

#include <functional>
#include <string>

#include "multi_hop_session/HopControlSession.h"

namespace kvproxy {

class MultiLinkControlSession : public HopControlSession {
public:
    MultiLinkControlSession(clientSessionDelegator* delegator, std::shared_ptr<boost::asio::io_context> ioContext,
                            uint32_t gameId, uint32_t mode, const std::string& area);
    ~MultiLinkControlSession() override = default;

    // Probes the ports and connects (an empty address or port list starts nothing).
    void start(const std::string& address, const std::vector<uint16_t>& ports, const std::string& mainConnectId);
    void setMtuCallback(std::function<void(uint16_t)> callback) { m_mtuCallback = std::move(callback); }

    // ControlBase
    using HopControlSession::start;
    void tunConnected(BufferPtr& buffer) override;
    void tunError(BufferPtr& buffer) override;

    void onForceOffline(uint32_t cause) override;
    void onAuthFailed(uint32_t code, const std::string& message) override;
    void reportEvent(uint32_t code, const std::string& name) override;
    void changeServer() override;

protected:
    void composeConnectInfo() override;
    void fillUserShuntIdentifier() override;
    void fillUserAuthToken() override;
    void onConnected() override;
    void onMtuDetected(uint16_t mtu) override;

private:
    void uploadLinkEvent(uint32_t code, const std::string& name);

    std::string m_mainConnectId;
    std::function<void(uint16_t)> m_mtuCallback;
};

} // namespace kvproxy
