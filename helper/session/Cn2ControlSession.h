// The control session of a game's cn2 path (mode 13, "cn2") or cn2 download path (mode 14,
// "cn2_download"). It walks the path's relay addresses (the next one after each failure, stopping
// its channel when they are used up), logs in with the path password, keeps the path's "up" flag
// of the game record for the dispatcher, reports going online as "ADDITIONAL_NODE_UPLOAD", tells
// the engine client once that it connected, and sends its own set of tunnel options.
#pragma once

#include <string>
#include <vector>

#include "session/ControlSession.h"

namespace kvproxy {

class Cn2ControlSession : public ControlSession {
public:
    static constexpr uint32_t kCn2Mode = 13;
    static constexpr uint32_t kCn2DownloadMode = 14;
    // The relay port the engine client gives a process-divert game's cn2 paths.
    static constexpr uint16_t kPort = 2080;

    Cn2ControlSession(clientSessionDelegator* delegator, std::shared_ptr<boost::asio::io_context> ioContext,
                      uint32_t gameId, uint32_t mode);

    void startOnPort(const std::string& address, uint16_t port) override;
    void start(const std::string& address, const std::vector<uint16_t>& ports) override;
    void tunConnected(BufferPtr& buffer) override;
    void tunError(BufferPtr& buffer) override;
    void onForceOffline(uint32_t code) override;
    void onReconnectFailed() override;
    void onReconnectSuccess() override;
    void onAuthFailed(uint32_t code, const std::string& message) override;
    void reportEvent(uint32_t code, const std::string& eventName) override;
    void getAuthInfo(std::string& user, std::string& password, uint32_t& method, std::string& gameArea) override;
    void onChangeServer() override;

    const std::vector<std::string>& serverAddresses() const { return m_server_addrs; }
    int32_t addressIndex() const { return m_addr_index; }

protected:
    void onDataPortReady() override;
    void buildConnectOptions(OptionInfo& options, EndPointAdapter& first, EndPointAdapter& second) override;

private:
    // The path's flag in the game record: m_cn2Connected (mode 13) or m_cn2DownloadConnected (14).
    void setPathUp(bool up);
    void insertAddress(const std::string& address);

    std::vector<std::string> m_server_addrs;
    int32_t m_addr_index = 0;
    std::atomic<bool> m_connected_reported{false};
};

} // namespace kvproxy
