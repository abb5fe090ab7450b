// The control session of one HA relay group (mode 15), registered under the group's out tag. It
// keeps the group's relay addresses and, at each failure it would report, reconnects to the next
// one; when the list is used up it stops its channel. It logs in with the path password and its
// out tag as game area, reports going online as "ADDITIONAL_NODE_UPLOAD", stops on a forced logout
// or a refused login without telling anyone, and ignores tun events.
#pragma once

#include <string>
#include <vector>

#include "session/ControlSession.h"

namespace kvproxy {

class HaProxyControlSession : public ControlSession {
public:
    static constexpr uint32_t kMode = 15;

    HaProxyControlSession(clientSessionDelegator* delegator, std::shared_ptr<boost::asio::io_context> ioContext,
                          uint32_t gameId, std::string outTag, uint32_t mode = kMode);

    // Keeps the address list and connects to the entry at the current index; with an empty
    // address or port list it logs "hap address is nullptr" and starts nothing.
    void start(const std::vector<std::string>& addresses, const std::vector<uint16_t>& ports);
    using ControlSession::start;

    void tunConnected(BufferPtr& buffer) override;
    void tunError(BufferPtr& buffer) override;
    void onForceOffline(uint32_t code) override;
    void onAuthFailed(uint32_t code, const std::string& message) override;
    void reportEvent(uint32_t code, const std::string& eventName) override;
    void getAuthInfo(std::string& user, std::string& password, uint32_t& method, std::string& gameArea) override;

    const std::string& outTag() const { return m_area; }
    const std::vector<std::string>& addresses() const { return m_hap_addrs; }
    int32_t addressIndex() const { return m_hap_index; }

protected:
    void onDataPortReady() override;

private:
    std::string m_area;
    int32_t m_hap_index = 0;
    std::vector<std::string> m_hap_addrs;
};

} // namespace kvproxy
