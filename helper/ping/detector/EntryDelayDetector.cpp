// The entry node's UDP delay detector (see the header).
#include "ping/detector/EntryDelayDetector.h"

#include <algorithm>
#include <cstdlib>

#include "common/FarloLog.h"
#include "ping/detector/DelayStatistics.h"

namespace kvproxy {

// Sends a stamped UDP request per interval, matches the echoes against it and keeps the delay and
// loss accounts. After init has opened the socket, start sends the first request, and from then on
// the timer drives the cycle: onTimer settles the interval that has ended and calls sendPing for
// the next. Receiving runs beside this as a loop of its own, with onReply posting the next
// receive. The two meet in m_stamp, which tells which request is current, and m_replied, which
// tells whether it has been answered. stop ends both by cancelling the timer and closing the
// socket.
EntryDelayDetector::Reply EntryDelayDetector::checkReply(std::string_view reply, int64_t stamp,
                                                         const std::string& address)
{
    if (reply.empty()) {
        return Reply::Empty;
    }
    const size_t colon = reply.find(':');
    if (colon == std::string_view::npos) {
        return Reply::NoColon;
    }
    // As atoll reads it: leading blanks and a sign, digits up to the first other character.
    const std::string number(reply.substr(0, colon));
    if (std::atoll(number.c_str()) != stamp) {
        return Reply::StampMismatch;
    }
    if (reply.substr(colon + 1) != address) {
        return Reply::AddressMismatch;
    }
    return Reply::Valid;
}

void EntryDelayDetector::init(const std::shared_ptr<boost::asio::io_context>& io, uint32_t intervalMs,
                              const std::string& address, uint16_t port, const std::string& /*protocol*/)
{
    m_endpoint = boost::asio::ip::udp::endpoint(boost::asio::ip::make_address(address), port);
    m_socket = std::make_unique<boost::asio::ip::udp::socket>(*io);
    m_socket->open(m_endpoint.protocol());
    // Port 0 lets the system choose the local port.
    m_socket->bind(boost::asio::ip::udp::endpoint(m_endpoint.protocol(), 0));
    // Connecting a UDP socket sends nothing; it fixes the peer, so send and receive need no
    // endpoint and datagrams from other senders are not delivered.
    m_socket->connect(m_endpoint);
    m_timer = std::make_unique<boost::asio::steady_timer>(*io);
    m_interval = intervalMs;
    m_receiving = false;
}

void EntryDelayDetector::start()
{
    sendPing();
}

void EntryDelayDetector::sendPing()
{
    if (!m_socket || !m_socket->is_open()) {
        return;
    }
    // Raised before use, so the first stamp is 1. Text without digits before the colon reads as 0
    // in checkReply and therefore matches no request.
    ++m_stamp;
    const std::string request = std::to_string(m_stamp) + ":" + getDestination();
    // Taken before the send: a thread preempted after it would otherwise measure a shorter delay.
    const auto sentAt = std::chrono::steady_clock::now();
    try {
        const size_t sent = sendRequest(request);
        if (sent < request.size()) {
            KV_LOG_ERROR("send ping to entry node \"%s\" failed", getDestination().c_str());
            return;
        }
    } catch (const boost::system::system_error& e) {
        KV_LOG_ERROR("send ping to entry node \"%s\" thow system error exception,code=%d, msg=%s",
                     getDestination().c_str(), e.code().value(), e.code().message().c_str());
        return;
    } catch (const std::exception& e) {
        KV_LOG_ERROR("send ping to entry node \"%s\" thow standard exception,msg=%s", getDestination().c_str(),
                     e.what());
        return;
    }
    m_requestLength = request.size();
    m_sendTime = sentAt;
    m_accounting.countSent();
    // One receive at a time, because they would share m_replyBuffer; normally the one posted by
    // onReply is still waiting here.
    if (!m_receiving) {
        receive();
    }
    m_timer->expires_after(std::chrono::milliseconds(m_interval));
    m_timer->async_wait([self = shared_from_this()](const boost::system::error_code& error) { self->onTimer(error); });
}

size_t EntryDelayDetector::sendRequest(const std::string& request)
{
    return m_socket->send(boost::asio::buffer(request));
}

void EntryDelayDetector::receive()
{
    m_receiving = true;
    m_socket->async_receive(boost::asio::buffer(m_replyBuffer),
                            [self = shared_from_this()](const boost::system::error_code& error, size_t bytes) {
                                self->onReply(error, bytes);
                            });
}

void EntryDelayDetector::onReply(const boost::system::error_code& error, size_t bytes)
{
    // Cleared before the error check, so that after a failed receive the next sendPing posts a new
    // one.
    m_receiving = false;
    if (error) {
        KV_LOG_DEBUG("receive entry node reply error,%s", error.message().c_str());
        return;
    }
    // A reply longer than the request is cut to its length, as a receive into its buffer would.
    const std::string_view reply(m_replyBuffer.data(), std::min(bytes, m_requestLength));
    switch (checkReply(reply, m_stamp, getDestination())) {
    case Reply::Valid:
        // A repeated echo of the same request is not booked again; onTimer clears the flag for the
        // next interval.
        if (!m_replied) {
            const auto elapsed = std::chrono::steady_clock::now() - m_sendTime;
            // Cut to whole milliseconds: 12.9 ms is booked as 12.
            m_accounting.book(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
            m_replied = true;
        }
        break;
    case Reply::Empty:
        KV_LOG_DEBUG("entry node ping reply buf len == 0");
        break;
    case Reply::NoColon:
        KV_LOG_DEBUG("entry node ping reply is invalid");
        break;
    case Reply::StampMismatch:
        KV_LOG_DEBUG("entry node ping reply ts no match");
        break;
    case Reply::AddressMismatch:
        KV_LOG_DEBUG("entry node ping reply ip no match");
        break;
    }
    // Also after a reply that did not match, so a stray datagram does not cost the interval its
    // real answer. After stop there is no socket and the loop ends.
    if (m_socket && m_socket->is_open()) {
        receive();
    }
}

void EntryDelayDetector::onTimer(const boost::system::error_code& error)
{
    if (error) {
        return;
    }
    // Settled before sendPing raises the stamp. With a 1000 ms interval, an echo of stamp 7
    // arriving after 1200 ms has already been counted as lost here and then fails against stamp 8.
    if (m_replied) {
        m_replied = false;
    } else {
        m_accounting.countLost();
    }
    // An expiry already queued when stop ran arrives without an error; the missing socket ends the
    // cycle.
    if (m_socket) {
        sendPing();
    }
}

void EntryDelayDetector::stop()
{
    if (m_timer) {
        m_timer->cancel();
        m_timer.reset();
    }
    if (m_socket) {
        // The overload with an error code keeps a failing close from throwing out of stop.
        boost::system::error_code ignored;
        m_socket->close(ignored);
        m_socket.reset();
    }
}

std::string EntryDelayDetector::getStatistics() const
{
    // Needs neither socket nor timer: the accounts and the endpoint outlive stop, and so does the
    // document.
    return StatisticsWriter()
        .number("index", m_index)
        .text("area", m_area)
        .text("from", m_from)
        .text("ping_ip", getDestination())
        .text("ping_method", "udp")
        .text("ping_dst", "entry_node")
        .figures(delayFigures(m_accounting.summary(), m_accounting.delays()))
        .finish();
}

} // namespace kvproxy
