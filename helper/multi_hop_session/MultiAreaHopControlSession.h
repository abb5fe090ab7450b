// The hop control session of one area of a game accelerated in several areas at once: its own
// relay chains and control channel, its extra links taken from its own chains, a login that
// carries the saved hop token, and every event in the one form "MULTI_LINK_AREA_TRYACC_EVENT"
// with the event document. A non-zero event also ends its control channel: its owner decides
// what follows.
#pragma once

#include "multi_hop_session/HopControlSession.h"

namespace kvproxy {

class MultiAreaHopControlSession : public HopControlSession {
public:
    // `delegator` is required (the connected step reports to it).
    MultiAreaHopControlSession(clientSessionDelegator* delegator, std::shared_ptr<boost::asio::io_context> ioContext,
                               uint32_t gameId, const std::string& area);
    ~MultiAreaHopControlSession() override = default;

    void tunConnected(BufferPtr& buffer) override;
    void tunError(BufferPtr& buffer) override;
    void onForceOffline(uint32_t cause) override;
    void onAuthFailed(uint32_t code, const std::string& message) override;
    void reportEvent(uint32_t code, const std::string& name) override;

protected:
    void startMultiLinkSession() override;
    void fillUserShuntIdentifier() override;
    void fillUserAuthToken() override;
    void onConnected() override;
};

} // namespace kvproxy
