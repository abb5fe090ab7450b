// The ICMP connectivity probe (see the header).
#include "ping/connectivity/IcmpPing.h"

#include <unistd.h>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "common/FarloLog.h"
#include "common/SystemInfo.h"
#include "ping/pinger/IcmpEcho.h"
#include "platform/socket/IcmpSocket.h"

namespace proxyPing {

using boost::asio::ip::icmp;

// Sends one ICMP echo request and turns the matching reply, or its absence, into one JSON
// document. init opens the socket, start sends the request and then leaves a receive and a timer
// pending together. Both end in report, which lets the first result through and drops later ones.
// The handlers hold the probe by shared pointer, so it must already be owned by one when start is
// called.
std::string IcmpPing::result(const std::string& ip, int64_t delay)
{
    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer> writer(text);
    writer.StartObject();
    writer.Key("ip");
    writer.String(ip.c_str());
    writer.Key("delay");
    writer.Int64(delay);
    writer.Key("protocol");
    writer.String("icmp");
    writer.EndObject();
    return text.GetString();
}

void IcmpPing::init(std::shared_ptr<boost::asio::io_context> io, const std::string& ip,
                    ConnectivityResultCallback callback)
{
    m_io = std::move(io);
    m_address = ip;
    m_resultCallback = std::move(callback);
    m_timer = std::make_unique<boost::asio::steady_timer>(*m_io);
    const platform::IcmpSocket opened = platform::openIcmpSocket();
    // m_socket stays null here and in the error branch below; start takes that as its sign to
    // report -1.
    if (opened.fd < 0) {
        return;
    }
    m_socket = std::make_unique<icmp::socket>(*m_io);
    boost::system::error_code error;
    // A successful assign makes the Asio socket the owner of the descriptor. After a failed one it
    // is still ours, hence the close by hand.
    m_socket->assign(icmp::v4(), opened.fd, error);
    if (error) {
        ::close(opened.fd);
        KV_LOG_ERROR("assign icmp socket failed, message:%s", error.message().c_str());
        m_socket.reset();
        return;
    }
    m_ipHeader = opened.ipHeader;
}

bool IcmpPing::start()
{
    if (!m_socket) {
        report(-1);
        return false;
    }
    try {
        const icmp::endpoint endpoint(boost::asio::ip::make_address(m_address), 0);
        m_identifier = static_cast<uint16_t>(kvproxy::randomU32());
        ++m_sequence;
        const std::vector<uint8_t> request =
            kvproxy::echo::echoRequest(m_identifier, m_sequence, "abcdefghijklmnopqrstuvwabcdefghi");
        // The clock is read just before the send, so the measured delay includes the send call
        // itself.
        m_startTime = std::chrono::steady_clock::now();
        m_socket->send_to(boost::asio::buffer(request), endpoint);
        m_socket->async_receive(
            boost::asio::buffer(m_reply),
            [self = shared_from_this()](const boost::system::error_code& e, size_t n) { self->onReceive(e, n); });
        m_timer->expires_after(kWait);
        m_timer->async_wait([self = shared_from_this()](const boost::system::error_code&) { self->report(-1); });
    } catch (const std::exception&) {
        KV_LOG_ERROR("ping %s failed.", m_address.c_str());
        // Reached, for instance, when make_address rejects the address text or send_to throws; the
        // result then comes from inside start, without waiting for the timer.
        report(-1);
    }
    return false;
}

void IcmpPing::onReceive(const boost::system::error_code& error, size_t bytes)
{
    // A receive error or empty packet is not reported here: the pending timer still delivers the
    // -1.
    if (error || bytes == 0 || m_reported) {
        return;
    }
    // m_reply has 100 bytes: the longest IPv4 header, 60, plus the 40-byte echo (8 of ICMP header,
    // 32 letters).
    const auto reply = kvproxy::echo::readEcho(m_reply.data(), bytes, m_ipHeader);
    const bool matches = reply && reply->type == kvproxy::echo::kEchoReply && reply->sequence == m_sequence &&
                         (!m_ipHeader || reply->identifier == m_identifier);
    if (!matches) {
        // The raw socket sees every ICMP packet (our own request on loopback among them): wait on.
        m_socket->async_receive(
            boost::asio::buffer(m_reply),
            [self = shared_from_this()](const boost::system::error_code& e, size_t n) { self->onReceive(e, n); });
        return;
    }
    // cancel only queues the wait handler, it does not run it here. The report below therefore
    // comes first, and the handler's -1 is dropped by m_reported.
    m_timer->cancel();
    const auto elapsed = std::chrono::steady_clock::now() - m_startTime;
    // Whole milliseconds, rounded down: 1999 microseconds give 1, and anything under 1000 gives 0,
    // which stays distinct from the failure value -1.
    report(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count() / 1000);
}

void IcmpPing::report(int64_t delay)
{
    if (m_reported || !m_resultCallback) {
        return;
    }
    // Set before the call, so nothing the callback does can lead to a second result.
    m_reported = true;
    m_resultCallback(result(m_address, delay), shared_from_this());
}

void IcmpPing::stop()
{
    if (m_socket) {
        boost::system::error_code ignored;
        m_socket->close(ignored);
        m_socket.reset();
    }
    if (m_timer) {
        m_timer->cancel();
    }
}

} // namespace proxyPing
