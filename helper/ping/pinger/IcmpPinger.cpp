// The ICMP echo pinger (see the header).
#include "ping/pinger/IcmpPinger.h"

#include <unistd.h>

#include <stdexcept>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>

#include "common/FarloLog.h"
#include "common/SystemInfo.h"
#include "ping/IcmpProbeMarker.h"
#include "ping/pinger/IcmpEcho.h"
#include "platform/socket/IcmpSocket.h"

namespace kvproxy {

namespace {

using boost::asio::ip::icmp;

// Measures round trips to one host by ICMP echo. start leads, directly or through the resolver, to
// onResolved, which sends the first request and arms the first receive. From there two chains run
// side by side: the timer closes each interval, counts a loss if no reply came and sends again,
// while onReceive matches replies and re-arms itself. They share m_identifier, m_sequence,
// m_sendTime and m_replied, which describe the latest request only. A send-only pinger runs just
// the timer chain, and stop ends both by dropping the handler and the socket.
std::string_view markerText()
{
    return std::string_view(reinterpret_cast<const char*>(kIcmpProbeMarker.data()), kIcmpProbeMarker.size());
}

} // namespace

IcmpPinger::IcmpPinger(const std::shared_ptr<boost::asio::io_context>& io, std::string host, uint32_t intervalMs,
                       bool sendOnly)
    : m_host(std::move(host)), m_resolver(*io), m_socket(std::make_unique<icmp::socket>(*io)),
      m_endpoint(icmp::v4(), 0), m_interval(intervalMs), m_sendOnly(sendOnly), m_timer(*io)
{
    const platform::IcmpSocket opened = platform::openIcmpSocket();
    KV_LOG_DEBUG("icmp socket fd:%d", opened.fd);
    // m_socket then exists but is not open, so isRunning is false and send returns before it arms
    // the timer.
    if (opened.fd < 0) {
        return;
    }
    boost::system::error_code error;
    m_socket->assign(icmp::v4(), opened.fd, error);
    // The socket owns the descriptor only after a successful assign; on failure it has to be
    // closed by hand.
    if (error) {
        ::close(opened.fd);
        KV_LOG_ERROR("assign icmp socket failed, message:%s", error.message().c_str());
        throw std::runtime_error("assign icmp socket handle failed");
    }
    // Decides both how readEcho parses a reply and whether its identifier is compared.
    m_ipHeader = opened.ipHeader;
}

IcmpPinger::~IcmpPinger() = default;

void IcmpPinger::start(ResultHandler handler)
{
    m_callback = std::move(handler);
    // A literal needs no resolver: the system's lookup with "addresses configured" refuses even a
    // literal on a host whose only IPv4 address is the loopback one.
    boost::system::error_code parseError;
    const boost::asio::ip::address literal = boost::asio::ip::make_address(m_host, parseError);
    if (!parseError) {
        // Posted, not called, so that start returns before the first send, just as it does with
        // the resolver.
        boost::asio::post(m_timer.get_executor(),
                          [self = shared_from_this(), literal] { self->onResolved(icmp::endpoint(literal, 0)); });
        return;
    }
    m_resolver.async_resolve(icmp::v4(), m_host, "0", icmp::resolver::address_configured,
                             [self = shared_from_this()](const boost::system::error_code& error,
                                                         const icmp::resolver::results_type& results) {
                                 if (error) {
                                     KV_LOG_ERROR("icmp ping resolve error: code=%d, msg=%s", error.value(),
                                                  error.message().c_str());
                                     return;
                                 }
                                 if (!results.empty()) {
                                     self->onResolved(results.begin()->endpoint());
                                 }
                             });
}

void IcmpPinger::onResolved(const icmp::endpoint& destination)
{
    // A send-only pinger needs no handler, so a null one does not end it here; if it was stopped,
    // send finds no socket.
    if (!m_callback && !m_sendOnly) {
        return; // stopped while resolving
    }
    m_endpoint = destination;
    send();
    if (m_sendOnly) {
        return;
    }
    if (!m_socket) {
        KV_LOG_ERROR("icmp socket is null,dest=%s", getAddress().c_str());
        return;
    }
    receive();
}

void IcmpPinger::send()
{
    // With a new identifier and sequence for each request, a late reply to an earlier one is not
    // taken for an answer to this one.
    m_identifier = static_cast<uint16_t>(randomU32());
    ++m_sequence;
    const std::vector<uint8_t> request = echo::echoRequest(m_identifier, m_sequence, markerText());
    if (!m_socket || !m_socket->is_open()) {
        KV_LOG_ERROR("icmp socket is null or not open,dest=%s", getAddress().c_str());
        return;
    }
    try {
        m_socket->send_to(boost::asio::buffer(request), m_endpoint);
    } catch (const std::exception& e) {
        KV_LOG_ERROR("\"IcmpPinger::send\" thow standard exception: %s", e.what());
        return;
    }
    if (!m_sendOnly) {
        // Taken after send_to returns, so the time spent in that call is not part of the delay.
        m_sendTime = std::chrono::steady_clock::now();
        m_accounting.countSent();
    }
    // Armed anew by each successful send, so the interval doubles as that request's reply window.
    armTimer();
}

void IcmpPinger::armTimer()
{
    m_timer.expires_after(std::chrono::milliseconds(m_interval));
    m_timer.async_wait([self = shared_from_this()](const boost::system::error_code& error) { self->onTimeout(error); });
}

void IcmpPinger::onTimeout(const boost::system::error_code& error)
{
    // stop cancels the wait, which arrives here as an error and must not count as a loss.
    if (error) {
        KV_LOG_DEBUG("icmp ping timeout error: code=%d, msg=%s", error.value(), error.message().c_str());
        return;
    }
    if (!m_sendOnly) {
        if (!m_replied) {
            // Counted before the report, so a handler that reads the summary finds this loss in
            // it.
            m_accounting.countLost();
            report(-1);
        }
        // Cleared before the next send, since an old true would hide the loss of the new request.
        m_replied = false;
    }
    // The handler called by report may have stopped the pinger, which resets m_socket.
    if (m_socket) {
        send();
    }
}

// Only one receive may be pending, as all of them write to m_replyBuffer; onReceive re-arms after
// it has finished with the reply, whose payload points into that buffer.
void IcmpPinger::receive()
{
    m_socket->async_receive(boost::asio::buffer(m_replyBuffer),
                            [self = shared_from_this()](const boost::system::error_code& error, size_t bytes) {
                                self->onReceive(error, bytes);
                            });
}

void IcmpPinger::onReceive(const boost::system::error_code& error, size_t bytes)
{
    if (error) {
        KV_LOG_ERROR("icmp ping receive error: code=%d, msg=%s", error.value(), error.message().c_str());
        return;
    }
    if (bytes == 0) {
        KV_LOG_ERROR("icmp ping receive data len error: len=%d", 0);
        return;
    }
    const std::optional<echo::EchoMessage> reply = echo::readEcho(m_replyBuffer.data(), bytes, m_ipHeader);
    // The datagram socket's replies carry the identifier the kernel gave the socket; the kernel
    // delivers to it only its own, so only the sequence tells which request they answer.
    const bool matches = reply && reply->type == echo::kEchoReply && reply->sequence == m_sequence &&
                         (!m_ipHeader || reply->identifier == m_identifier);
    if (matches && !m_sendOnly) {
        const auto elapsed = std::chrono::steady_clock::now() - m_sendTime;
        int64_t delay = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
        // Whole milliseconds are cut, not rounded: 0.7 ms becomes 0 and is raised to 1, while 2.9
        // ms stays 2.
        if (delay < 2) {
            delay = 1;
        }
        // Booked before the report, so the handler sees figures that include this delay.
        m_accounting.book(delay);
        report(static_cast<int32_t>(delay));
        m_replied = true;
    }
    // Replies that do not match also get here and just wait for the next one; the socket is tested
    // again because the handler may have called stop.
    if (!m_sendOnly && m_socket) {
        receive();
    }
}

void IcmpPinger::report(int32_t result)
{
    if (m_callback && m_socket && m_socket->is_open()) {
        // A copy: the handler may stop this pinger, which drops m_callback.
        const ResultHandler handler = m_callback;
        handler(result);
    }
}

void IcmpPinger::stop()
{
    // Completions already queued can still run after stop; without a handler, report stays silent
    // and onResolved returns early unless send-only.
    m_callback = nullptr;
    m_timer.cancel();
    m_resolver.cancel();
    if (m_socket) {
        boost::system::error_code ignored;
        // Closing aborts the pending receive, and the reset makes the null checks in onTimeout and
        // onReceive end their chains.
        m_socket->close(ignored);
        m_socket.reset();
    }
}

bool IcmpPinger::isRunning() const
{
    // True from construction on if a socket was opened, even before start, and false after stop.
    return m_socket && m_socket->is_open();
}

std::string IcmpPinger::getAddress() const
{
    return m_endpoint.address().to_string();
}

} // namespace kvproxy
