// The redirect listeners beside the user-space gateway. An outside component redirects TCP
// connections to the TCP listener (the configured redirect address and port) so that each arrives
// with its flow's destination as its peer address and port, and sends DNS queries to the UDP
// listener (127.0.0.1, same port). Each TCP connection and each UDP client (address and port)
// becomes a flow session toward the outbound the gateway's divert policy names: the out-tag
// callback decides a connection ("block" refuses it), the DNS-check callback a client's first
// query, which goes to 127.0.0.1 port 53 through that outbound. The gateway makes the manager
// when the start configuration names a redirect address and port, sweeps it once a second after
// advancing the session clock, and stops it in its own deinitial. Only peers the helper trusts
// (root, the helper's group, the recorded users) are taken: every connection is checked, and the
// UDP listener opens only behind its sender gate, which lets no other user's datagram reach it
// (and takes none while that gate's filter is found gone), since any local user reaches loopback and could otherwise
// make the engine connect out through the relay to an address and port of its choice. Engine thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/system/error_code.hpp>

#include "client/LocalPeerTrust.h"
#include "client/MessagePost.h"
#include "client/TrustedAcceptor.h"
#include "common/BufferAllocatedType.h"
#include "common/LogRateLimit.h"
#include "session/SessionSweep.h"

namespace kvproxy {

class EndPointAdapter;
class RedirectTcp;
class RedirectUdp;

class RedirectManager : public MessagePost, public std::enable_shared_from_this<RedirectManager> {
public:
    using EndPoint = std::shared_ptr<EndPointAdapter>;
    using OutTagCallback = std::function<std::string(const EndPoint& source, const EndPoint& destination)>;
    using DnsCheckCallback = std::function<std::string(const uint8_t* bytes, uint32_t length)>;

    static constexpr const char* kUdpListenAddress = "127.0.0.1";
    static constexpr int kListenBacklog = 128;

    RedirectManager(std::shared_ptr<boost::asio::io_context> io, OutTagCallback outTag, DnsCheckCallback dnsCheck);
    ~RedirectManager() override;
    RedirectManager(const RedirectManager&) = delete;
    RedirectManager& operator=(const RedirectManager&) = delete;

    // Who may connect and send: the check of each TCP peer (without one every peer is refused)
    // and the guard of the UDP listener (without one it does not open).
    void setPeerCheck(LocalPeerCheck check) { m_peerCheck = std::move(check); }
    void setDatagramGuard(DatagramGuard guard) { m_datagramGuard = std::move(guard); }

    // Opens the TCP listener, starts accepting and opens the UDP listener, in this order; a
    // failing step is logged and the later ones do not run.
    void initial();
    // The once-a-second sweep: expired sessions cancelled, closed ones released; UDP clients whose
    // input closed forgotten; accepting restarted after an accept error.
    void releaseSession();
    // Releases every session, detaches the hub and closes both listeners.
    void deinitial();

    // Introspection for tests: the bound listener ports (0 when not listening), table sizes.
    uint16_t tcpPort() const;
    uint16_t udpPort() const;
    size_t sessionCount() const { return m_sessions.size(); }
    size_t udpFlowCount() const { return m_udpFlows.size(); }

private:
    void tcpListen();
    void udpListen();
    // Starts accepting, or resumes after a failed accept; nothing while an accept is outstanding.
    void startAccept();
    // A trusted connection: a flow to its peer's address and port.
    void onConnection(const std::shared_ptr<boost::asio::ip::tcp::socket>& socket);
    bool createRedirectTcpSession(const std::string& action, const boost::asio::ip::tcp::endpoint& peer,
                                  const std::shared_ptr<RedirectTcp>& input, uint32_t gameId);
    void startReceive();
    void onUdpRead(const BufferPtr& buffer, const std::shared_ptr<boost::asio::ip::udp::endpoint>& sender,
                   const boost::system::error_code& error, size_t bytes);
    // Whether a datagram may be taken: its sender gate still stands.
    bool gateStands();
    bool createRedirectUdpSession(const EndPoint& destination, const std::shared_ptr<RedirectUdp>& flow,
                                  const BufferPtr& buffer);

    std::shared_ptr<boost::asio::io_context> m_ioContext;
    // A failed accept leaves it idle until the next sweep.
    std::shared_ptr<TrustedAcceptor> m_acceptor;
    SessionTable m_sessions;
    uint32_t m_nextUnhandledKey = kUnhandledSessionKeyBase;
    SessionSweep m_sweep;
    std::shared_ptr<boost::asio::ip::udp::socket> m_udpSocket;
    // One flow per client, by its address and port.
    std::map<boost::asio::ip::udp::endpoint, std::shared_ptr<RedirectUdp>> m_udpFlows;
    OutTagCallback m_outTagCallback;
    DnsCheckCallback m_dnsCheckCallback;
    LocalPeerCheck m_peerCheck;
    DatagramGuard m_datagramGuard;
    std::unique_ptr<DatagramSenderGate> m_senderGate;
    bool m_takesDatagrams = true; // the sender filter stands (tickSenderGate)
    bool m_stopped = false;
    // A client whose flow cannot be made (out of descriptors, say) fails the same way as the next:
    // one line a second says so.
    LogRateLimit m_failureLines;
};

} // namespace kvproxy
