#include "client/LocalPeerTrust.h"

#include <mutex>

#include "platform/channel/PeerCredentials.h"
#include "platform/socket/LocalSocketOwner.h"

namespace kvproxy {

namespace {

std::mutex g_mutex;
std::string g_groupName;

} // namespace

void installTrustedPeerGroup(const std::string& groupName)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_groupName = groupName;
}

bool localPeerTrusted(int protocol, const boost::asio::ip::address& peer, uint16_t peerPort,
                      const boost::asio::ip::address& local, uint16_t localPort)
{
    const std::optional<uid_t> owner = platform::localSocketOwner(protocol, peer, peerPort, local, localPort);
    if (!owner) {
        return false;
    }
    std::string groupName;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        groupName = g_groupName;
    }
    return platform::peerAllowed(platform::userIdentity(*owner), platform::groupIdByName(groupName));
}

} // namespace kvproxy
