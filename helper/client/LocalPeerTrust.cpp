#include "client/LocalPeerTrust.h"

#include <netinet/in.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

#include "common/FarloLog.h"
#include "platform/channel/PeerCredentials.h"
#include "platform/socket/LocalSocketOwner.h"

namespace kvproxy {

namespace {

std::mutex g_mutex;
std::string g_groupName;

PeerTrust judged(const LocalPeerCheck& check, int protocol, const boost::asio::ip::address& peer, uint16_t peerPort,
                 const boost::asio::ip::address& local, uint16_t localPort, const char* listener)
{
    const PeerTrust trust = check ? check(protocol, peer, peerPort, local, localPort) : PeerTrust::Untrusted;
    if (trust == PeerTrust::Shared) {
        KV_LOG_ERROR("%s peer %s:%u is not trusted, refused: another user's socket shares its port", listener,
                     peer.to_string().c_str(), static_cast<unsigned>(peerPort));
    } else if (trust != PeerTrust::Trusted) {
        KV_LOG_ERROR("%s peer %s:%u is not trusted, refused", listener, peer.to_string().c_str(),
                     static_cast<unsigned>(peerPort));
    }
    return trust;
}

std::optional<gid_t> trustedGroup()
{
    std::string groupName;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        groupName = g_groupName;
    }
    return platform::groupIdByName(groupName);
}

} // namespace

void installTrustedPeerGroup(const std::string& groupName)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_groupName = groupName;
}

PeerTrust localPeerTrusted(int protocol, const boost::asio::ip::address& peer, uint16_t peerPort,
                           const boost::asio::ip::address& local, uint16_t localPort)
{
    if (protocol == IPPROTO_TCP) {
        const std::optional<uid_t> owner = platform::tcpPeerOwner(peer, peerPort, local, localPort);
        return owner && platform::peerAllowed(platform::userIdentity(*owner), trustedGroup()) ? PeerTrust::Trusted
                                                                                              : PeerTrust::Untrusted;
    }
    if (protocol != IPPROTO_UDP) {
        return PeerTrust::Untrusted;
    }
    const std::optional<std::vector<uid_t>> owners = platform::udpSenderOwners(peer, peerPort);
    if (!owners || owners->empty()) {
        return PeerTrust::Untrusted;
    }
    const std::optional<gid_t> group = trustedGroup();
    const auto trusted = static_cast<size_t>(std::count_if(owners->begin(), owners->end(), [&group](uid_t owner) {
        return platform::peerAllowed(platform::userIdentity(owner), group);
    }));
    if (trusted == owners->size()) {
        return PeerTrust::Trusted;
    }
    return trusted == 0 ? PeerTrust::Untrusted : PeerTrust::Shared;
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
    return judged(check, IPPROTO_TCP, peer.address(), peer.port(), local.address(), local.port(), listener) ==
           PeerTrust::Trusted;
}

PeerTrust datagramPeerTrust(const LocalPeerCheck& check, const boost::asio::ip::udp::endpoint& sender,
                            const boost::asio::ip::udp::socket& socket, const char* listener)
{
    boost::system::error_code localError;
    const boost::asio::ip::udp::endpoint local = socket.local_endpoint(localError);
    if (localError) {
        KV_LOG_ERROR("%s peer %s:%u cannot be checked, refused", listener, sender.address().to_string().c_str(),
                     static_cast<unsigned>(sender.port()));
        return PeerTrust::Untrusted;
    }
    return judged(check, IPPROTO_UDP, sender.address(), sender.port(), local.address(), local.port(), listener);
}

} // namespace kvproxy
