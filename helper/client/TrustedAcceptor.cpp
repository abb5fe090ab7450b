// The loopback listeners' accept loop.
#include "client/TrustedAcceptor.h"

#include <utility>

namespace kvproxy {

// Runs an accept loop that hands over only connections whose peer passes the check. The order of
// calls is listen, then start; each completed accept reaches onAccept, which judges the peer,
// gives the connection to `take` or closes it, and accepts again. stop closes the socket and moves
// on to a new round, by which late completions are told apart, so listen must run again before
// another start.
TrustedAcceptor::TrustedAcceptor(boost::asio::io_context& io, std::string listener, std::string peerListener)
    : m_acceptor(io), m_listener(std::move(listener)),
      m_peerListener(peerListener.empty() ? m_listener : std::move(peerListener)), m_backoff(io)
{
}

TrustedAcceptor::~TrustedAcceptor()
{
    boost::system::error_code ignored;
    m_acceptor.close(ignored);
}

uint16_t TrustedAcceptor::port() const
{
    boost::system::error_code error;
    // A closed acceptor yields a default endpoint, whose port is 0, and leaves `error` unset.
    const auto endpoint = m_acceptor.is_open() ? m_acceptor.local_endpoint(error) : boost::asio::ip::tcp::endpoint();
    return error ? 0 : endpoint.port();
}

void TrustedAcceptor::listen(const boost::asio::ip::tcp::endpoint& local, int backlog, bool reuseAddress)
{
    m_acceptor.open(local.protocol());
    if (reuseAddress) {
        m_acceptor.set_option(boost::asio::socket_base::reuse_address(true));
    }
    m_acceptor.bind(local);
    m_acceptor.listen(backlog);
}

void TrustedAcceptor::start(LocalPeerCheck check, Take take, Failed failed)
{
    m_check = std::move(check);
    m_take = std::move(take);
    m_failed = std::move(failed);
    m_stopped = false;
    accept();
}

void TrustedAcceptor::accept()
{
    // At most one accept is outstanding. This also ends the loop when `take` has called stop, as
    // onAccept calls accept after it regardless.
    if (m_pending || m_stopped) {
        return;
    }
    auto connection = std::make_shared<boost::asio::ip::tcp::socket>(m_acceptor.get_executor());
    // The handler holds the acceptor and the socket, since async_accept works on a reference to
    // the socket. It never runs inside this call, so setting the pending flag afterwards is in
    // time.
    m_acceptor.async_accept(
        *connection, [self = shared_from_this(), round = m_round, connection](const boost::system::error_code& error) {
            self->onAccept(round, error, connection);
        });
    m_pending = true;
}

void TrustedAcceptor::stop()
{
    m_stopped = true;
    // The cancelled accept will return with an old round and leave this flag alone, so it is
    // cleared here; otherwise a later start would wait for it forever.
    m_pending = false;
    ++m_round;
    boost::system::error_code ignored;
    m_acceptor.close(ignored);
    m_backoff.stop();
}

void TrustedAcceptor::onAccept(uint64_t round, const boost::system::error_code& error, const Connection& connection)
{
    boost::system::error_code ignored;
    if (round != m_round) {
        // The loop this accept belonged to was stopped: nothing is handed over.
        if (error && m_failed) {
            m_failed(error);
        }
        connection->close(ignored);
        return;
    }
    m_pending = false;
    if (error) {
        if (m_failed) {
            m_failed(error);
            return;
        }
        // Weak, so that a waiting pause does not keep the acceptor alive.
        std::weak_ptr<TrustedAcceptor> weak = weak_from_this();
        m_backoff.failed(error, m_listener.c_str(), [weak] {
            if (auto self = weak.lock()) {
                self->accept();
            }
        });
        return;
    }
    // An accept counts as a success even if its peer is refused below.
    m_backoff.succeeded();
    const bool trusted = acceptedPeerTrusted(m_check, *connection, m_peerListener.c_str());
    boost::system::error_code peerError;
    const boost::asio::ip::tcp::endpoint peer =
        trusted ? connection->remote_endpoint(peerError) : boost::asio::ip::tcp::endpoint();
    if (trusted && !peerError) {
        m_take(connection, peer);
    } else {
        connection->close(ignored); // refused, or gone since its check
    }
    accept();
}

} // namespace kvproxy
