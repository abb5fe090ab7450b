// The output of an intercepted ICMP exchange whose destination has a camouflage delay: instead of
// carrying the echo requests to a relay it answers each itself, handing the echo reply back to the
// exchange's session after the delay the protocol filter gives the destination (looked up again
// for every request). One timer per exchange: a request that arrives while a reply still waits
// replaces that reply. Engine thread only.
#pragma once

#include <boost/asio/io_context.hpp>

#include <memory>
#include <string>

#include "client/EndPointAdapter.h"
#include "session/OutputTransportBase.h"

namespace kvproxy {

class AsioTimer;

class IcmpDelay : public OutputTransportBase {
public:
    // `destination` is the pinged endpoint: its game id and address key every delay lookup.
    IcmpDelay(std::shared_ptr<boost::asio::io_context> ioContext, std::shared_ptr<EndPointAdapter> source,
              std::shared_ptr<EndPointAdapter> destination);
    ~IcmpDelay() override;
    IcmpDelay(const IcmpDelay&) = delete;
    IcmpDelay& operator=(const IcmpDelay&) = delete;

    // Takes one ICMP message (from its type byte on). 0 when the destination has no delay (the
    // request is neither answered nor forwarded); otherwise its size, the reply scheduled.
    size_t sendMsg(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& remote) override;
    size_t recvMsg(const BufferPtr&) override { return 0; }
    void asyncSend(const BufferPtr&, Completion) override {}
    void asyncRecvMsg(const BufferPtr&, Completion) override {}
    void readData(const BufferPtr&) override {}
    void onOpened() override {}
    void switchBasicFlow(bool) override {}
    // Stops the timer for good: a waiting reply is dropped, later requests get none.
    void cancel() override;
    // Releases the timer (a waiting reply is dropped).
    void close() override;
    int nativeHandle() override { return -1; }
    // "icmp:" source address "|" destination address.
    std::string keyText() override;
    EndPointAdapter getEndPoint() override { return m_endpoint; }

private:
    std::shared_ptr<boost::asio::io_context> m_ioContext;
    std::shared_ptr<AsioTimer> m_timer;
    std::shared_ptr<EndPointAdapter> m_sourceEndpoint;
    std::shared_ptr<EndPointAdapter> m_destinationEndpoint;
};

} // namespace kvproxy
