// The redirect listener's TCP input.
#include "redirect/RedirectTcp.h"

#include "common/FarloLog.h"

namespace kvproxy {

std::shared_ptr<boost::asio::ip::tcp::endpoint> RedirectTcp::getRemoteSockaddr() const
{
    // On nullptr RedirectManager::onConnection throws and closes the socket, so no session is made
    // for a flow without a destination.
    if (!peer()) {
        KV_LOG_ERROR("get remote sockaddr failed");
        return nullptr;
    }
    return std::make_shared<boost::asio::ip::tcp::endpoint>(*peer());
}

} // namespace kvproxy
