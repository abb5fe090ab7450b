#include "client/LocalPeerTrust.h"

#include <netinet/in.h>

#include <mutex>

#include "common/FarloLog.h"
#include "platform/channel/PeerCredentials.h"
#include "platform/socket/LocalSocketOwner.h"

namespace kvproxy {

namespace {

std::mutex g_mutex;
std::string g_groupName;

bool passes(const LocalPeerCheck& check, int protocol, const boost::asio::ip::address& peer, uint16_t peerPort,
            const boost::asio::ip::address& local, uint16_t localPort, const char* listener)
{
    if (check && check(protocol, peer, peerPort, local, localPort)) {
        return true;
    }
    KV_LOG_ERROR("%s peer %s:%u is not trusted, refused", listener, peer.to_string().c_str(),
                 static_cast<unsigned>(peerPort));
    return false;
}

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

bool acceptedPeerTrusted(const LocalPeerCheck& check, const boost::asio::ip::tcp::socket& connection,
                         const char* listener)
{
    boost::system::error_code peerError;
    const boost::asio::ip::tcp::endpoint peer = connection.remote_endpoint(peerError);
    boost::system::error_code localError;
    const boost::asio::ip::tcp::endpoint local = connection.local_endpoint(localError);
    if (peerError || localError) {
        KV_LOG_ERROR("%s peer is gone before it could be checked, refused", listener);
        return false;
    }
    return passes(check, IPPROTO_TCP, peer.address(), peer.port(), local.address(), local.port(), listener);
}

bool datagramPeerTrusted(const LocalPeerCheck& check, const boost::asio::ip::udp::endpoint& sender,
                         const boost::asio::ip::udp::socket& socket, const char* listener)
{
    boost::system::error_code localError;
    const boost::asio::ip::udp::endpoint local = socket.local_endpoint(localError);
    if (localError) {
        KV_LOG_ERROR("%s peer %s:%u cannot be checked, refused", listener, sender.address().to_string().c_str(),
                     static_cast<unsigned>(sender.port()));
        return false;
    }
    return passes(check, IPPROTO_UDP, sender.address(), sender.port(), local.address(), local.port(), listener);
}

} // namespace kvproxy
