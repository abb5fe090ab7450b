// The relay login session of one mode and game. This build keeps the relay target it was started
// with; connecting and logging in belong to the control-channel code that plugs in here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "client/MessagePost.h"
#include "session/ControlBase.h"

namespace kvproxy {

class clientSessionDelegator;

class ControlSession : public MessagePost, public ControlBase, public std::enable_shared_from_this<ControlSession> {
public:
    // The delegator must outlive the session (the engine client owns every session).
    ControlSession(clientSessionDelegator* delegator, std::shared_ptr<boost::asio::io_context> ioContext,
                   uint32_t gameId, uint32_t mode);

    // ControlBase
    void start(const std::string& address, const std::vector<uint16_t>& ports) override;
    void startOnPort(const std::string& address, uint16_t port) override;
    void stop() override;
    bool pause() override;
    bool resume(const std::string& text) override;

    uint32_t gameId() const { return m_gameId; }
    uint32_t mode() const { return m_mode; }
    const std::string& address() const { return m_address; }
    const std::vector<uint16_t>& ports() const { return m_ports; }
    bool started() const { return m_started; }
    bool stopped() const { return m_stopped; }
    bool paused() const { return m_paused; }
    const std::shared_ptr<IntermediaryBase>& intermediary() const { return m_intermediary; }

protected:
    clientSessionDelegator* m_delegator;
    std::shared_ptr<boost::asio::io_context> m_ioContext;

private:
    uint32_t m_gameId;
    uint32_t m_mode;
    std::string m_address;
    std::vector<uint16_t> m_ports;
    bool m_started = false;
    bool m_stopped = false;
    bool m_paused = false;
};

} // namespace kvproxy
