// The control session of one extra area of a game (mode 7), registered under the area's name. It
// logs in with the stored tunnel token (method 6) and its area as game area, reports every event
// as an area event ("MULTI_AREA_TRYACC_EVENT" for connect timeouts, "MULTI_AREA_QUALITY_EVENT"
// otherwise) with a document naming its area, and stops its channel at every failure instead of
// reconnecting. Going online it reports "AUTH_SUCCESS" and starts the MTU detection.
#pragma once

#include <string>

#include "session/ControlSession.h"

namespace kvproxy {

class MultiAreaControlSession : public ControlSession {
public:
    static constexpr uint32_t kMode = 7;

    MultiAreaControlSession(clientSessionDelegator* delegator, std::shared_ptr<boost::asio::io_context> ioContext,
                            uint32_t gameId, std::string area);

    void tunConnected(BufferPtr& buffer) override;
    void tunError(BufferPtr& buffer) override;
    void onForceOffline(uint32_t code) override;
    void onAuthFailed(uint32_t code, const std::string& message) override;
    void reportEvent(uint32_t code, const std::string& eventName) override;
    void getAuthInfo(std::string& user, std::string& password, uint32_t& method, std::string& gameArea) override;

    const std::string& area() const { return m_name; }
    // {"type":"multiArea","eventName","errorCode","address","area"}.
    std::string buildAreaDocument(uint32_t code, const std::string& eventName) const;

protected:
    void onDataPortReady() override;
};

} // namespace kvproxy
