// The relay control session of a game added by a process divert (mode 6). Its login names the
// added game and uses the stored tunnel token as password (method 6). Every event goes to the
// engine client with the game id as detail; an event with a non-zero code ends the link: the
// channel stops, "DISCONNECTED" follows with that code, and the session reports nothing more.
// Going online reports "CONNECTED" (no ping proxy); it takes no tun events.
#pragma once

#include "session/ControlSession.h"

namespace kvproxy {

class MultiProcessControlSession : public ControlSession {
public:
    // The control mode a process-divert game's relay session reports when it has connected.
    static constexpr uint32_t kMode = 6;

    MultiProcessControlSession(clientSessionDelegator* delegator, std::shared_ptr<boost::asio::io_context> ioContext,
                               uint32_t gameId);
    ~MultiProcessControlSession() override;

    void stop() override;
    void tunConnected(BufferPtr& buffer) override;
    void tunError(BufferPtr& buffer) override;
    void onForceOffline(uint32_t code) override;
    void onAuthFailed(uint32_t code, const std::string& message) override;
    void reportEvent(uint32_t code, const std::string& eventName) override;
    void getAuthInfo(std::string& user, std::string& password, uint32_t& method, std::string& gameArea) override;
    std::string buildCredentials() override;

    uint32_t lastErrorCode() const { return m_lastErrorCode; }

protected:
    void onDataPortReady() override;

private:
    // Reports "DISCONNECTED" with the last error code and detaches from the delegator.
    void disconnect();

    uint32_t m_lastErrorCode = 0;
};

} // namespace kvproxy
