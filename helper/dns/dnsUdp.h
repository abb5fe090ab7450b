// The engine's own DNS client over a flow session: queries go up to the session's output (a UDP
// transport towards a resolver, direct or through a relay) and answers come back to a receive
// function. There is no socket behind it. While the output takes nothing (a tunnel still
// connecting), queries wait in a cache and go out, oldest first, once the session says the output
// is ready.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <boost/asio/io_context.hpp>

#include "session/InputTransportBase.h"

namespace kvproxy {

class DnsUdp : public InputTransportBase {
public:
    using ReceiveFunction = std::function<void(BufferPtr)>;

    // Queries waiting for the output; a query uploaded while the cache is full is dropped. A
    // resolver that has not answered this many queries will not answer the next one either.
    static constexpr size_t kMaxCachedDatagrams = 256;

    // `ioContext` only keeps the event loop alive while the transport lives. The creator sets the
    // session afterwards (setSession).
    DnsUdp(std::shared_ptr<boost::asio::io_context> ioContext, ReceiveFunction receiveFunction);
    ~DnsUdp() override;
    DnsUdp(const DnsUdp&) = delete;
    DnsUdp& operator=(const DnsUdp&) = delete;

    // An answer from the output: handed to the receive function unless empty. Always 0.
    size_t sendMsg(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& endpoint) override;
    // A query for the output. Returns the bytes the output took, 0 when it took nothing (the
    // query is then cached, or dropped when the session is gone or the transport is closed).
    size_t uploadUdp(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& endpoint) override;
    // Closing does not drop cached queries; they go when the transport is destroyed.
    void close() override {}
    void shutdown() override { close(); }
    std::string text() const override { return std::string(); }
    // The output can take data: sends cached queries until it takes nothing.
    void startRead() override;

    size_t cachedDatagrams() const { return m_recvBufferCache.size(); }

private:
    using CacheEntry = std::pair<BufferPtr, std::shared_ptr<EndPointAdapter>>;

    void cacheDatagram(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& endpoint);
    // Offers cached queries from the front until the output takes nothing; every query the
    // output took any of is done with (a datagram is never sent in pieces). Returns the last
    // result.
    size_t flush(Session& session);

    std::shared_ptr<boost::asio::io_context> m_ioContext;
    ReceiveFunction m_receiveFunction;
    std::deque<CacheEntry> m_recvBufferCache;
};

} // namespace kvproxy
