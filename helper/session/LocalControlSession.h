// The direct (local) outbound control object: flows whose divert type is "local" leave through
// it, bound to the machine's own address. This build keeps the bind address it read from the
// configuration; the direct transports belong to the flow-session code that plugs in here.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "client/MessagePost.h"
#include "session/ControlBase.h"

namespace kvproxy {

class LocalControlSession : public MessagePost,
                            public ControlBase,
                            public std::enable_shared_from_this<LocalControlSession> {
public:
    explicit LocalControlSession(std::shared_ptr<boost::asio::io_context> ioContext);

    // Re-reads the local bind address ("local"."server"."localaddress") and the local DNS servers.
    void updateBindAddress();

    // ControlBase: the direct path needs no connection.
    void startOnPort(const std::string& address, uint16_t port) override {}
    void start(const std::string& address, const std::vector<uint16_t>& ports) override {}
    void stop() override {}

    const std::string& bindAddress() const { return m_bindAddress; }
    const std::shared_ptr<IntermediaryBase>& intermediary() const { return m_intermediary; }

private:
    std::shared_ptr<boost::asio::io_context> m_ioContext;
    std::string m_bindAddress;
    std::vector<std::string> m_dnsServers;
};

} // namespace kvproxy
