// An output that answers a DNS flow itself: every query the session hands over is answered with
// one address given at the start (an A record for A questions, an empty answer for other types),
// as if it came from the flow's DNS server on port 53. No socket, nothing sent on the network.
// Made by the VLESS control object for DNS flows whose names it maps to addresses of its own.
#pragma once

#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>

#include "session/LocalUdp.h"

namespace kvproxy {

class DnsResponser final : public LocalUdp {
public:
    DnsResponser() = default;

    // `answerAddress`: dotted IPv4 text; a text that is none answers 255.255.255.255.
    void init(boost::asio::io_context& io, const EndPointAdapter& endpoint, const std::string& answerAddress);

    // Posts the answer to the event loop and returns the query's size at once, so the session
    // never receives the answer from inside its own call. A query that is no DNS query (no header,
    // no question) is dropped there.
    size_t sendMsg(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& remote) override;

private:
    void answer(const BufferPtr& query);

    std::string m_answerAddress;
    boost::asio::io_context* m_io = nullptr;
};

} // namespace kvproxy
