// The accept loop of the engine's loopback TCP listeners (the hand-over endpoint, the HTTP
// filter's hand-back port, the hook and redirect listeners): accept a connection, let a failed
// accept pass (AcceptBackoff's pause, or the listener's own handling), judge the peer
// (acceptedPeerTrusted: any local user reaches loopback, and only trusted ones may hand the engine
// flows), and hand each trusted connection to its listener. Held by shared pointer: an accept in
// flight holds it, and a listener's callables must hold their listener weakly. Engine thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "client/LocalPeerTrust.h"
#include "common/AcceptBackoff.h"

namespace kvproxy {

class TrustedAcceptor : public std::enable_shared_from_this<TrustedAcceptor> {
public:
    using Connection = std::shared_ptr<boost::asio::ip::tcp::socket>;
    // Takes a trusted connection (now its own) and its peer's address and port. It may stop the
    // acceptor; otherwise the acceptor accepts again when it returns.
    using Take = std::function<void(const Connection& connection, const boost::asio::ip::tcp::endpoint& peer)>;
    // Handles a failed accept in place of the pause (every failure, a cancelled accept too); the
    // loop then waits for the next start.
    using Failed = std::function<void(const boost::system::error_code& error)>;

    // `listener` names the listener in the failed accept's line, `peerListener` in the refused
    // peer's lines (acceptedPeerTrusted); empty: `listener`.
    TrustedAcceptor(boost::asio::io_context& io, std::string listener, std::string peerListener = std::string());
    ~TrustedAcceptor();
    TrustedAcceptor(const TrustedAcceptor&) = delete;
    TrustedAcceptor& operator=(const TrustedAcceptor&) = delete;

    // Opens the listening socket on `local` (with the reuse-address option when asked), binds and
    // listens; throws boost::system::system_error when a step fails.
    void listen(const boost::asio::ip::tcp::endpoint& local, int backlog, bool reuseAddress = false);
    // The listening socket, for options of its own.
    boost::asio::ip::tcp::acceptor& socket() { return m_acceptor; }
    // Its bound port; 0 while it is not open.
    uint16_t port() const;

    // Starts the loop, or resumes it after `failed` ended it (nothing more while an accept is
    // outstanding): each connection is judged by `check` (none: every peer is refused) and a
    // trusted one goes to `take`. Without `failed` a failed accept pauses and the loop accepts
    // again by itself.
    void start(LocalPeerCheck check, Take take, Failed failed = Failed());
    // Closes the listening socket: no connection is handed over from now on, and a pause under
    // way ends. start opens the loop again.
    void stop();

private:
    void accept();
    void onAccept(uint64_t round, const boost::system::error_code& error, const Connection& connection);

    boost::asio::ip::tcp::acceptor m_acceptor;
    std::string m_listener;
    std::string m_peerListener;
    AcceptBackoff m_backoff;
    LocalPeerCheck m_check;
    Take m_take;
    Failed m_failed;
    // Bumped by stop: a completion of an earlier round belongs to a loop that no longer runs.
    uint64_t m_round = 0;
    bool m_pending = false;
    bool m_stopped = true;
};

} // namespace kvproxy
