// One link of a multi-link tunnel: the way one copy of each datagram travels to a relay chain
// (its own UDP socket, KCP over it, a multiplexed UDP tunnel client, or a TLS stream). The tunnel
// hands each link its connect message (hop data header and DataOption), asks it once a second
// whether its connection step is done, sends every datagram on every link and takes the first
// copy of each answer. Links also carry the probes of the multi-link measurements (a probe's
// marking is in prot/hop_wire.h): they record each probe's send time and answer, and report
// the average delay and loss through statistics().
//
// Made with std::make_shared of the concrete class and owned through shared pointers (never
// deleted through this interface). Every call, and every callback a link makes, runs on the engine
// thread; a link whose traffic arrives on another thread posts it there first.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>

#include "client/EndPointAdapter.h"
#include "common/BufferAllocatedType.h"

namespace kvproxy {

class MultiLinkSocketBase {
public:
    // A link's probe statistics. Kept in the class: the link detector's record of another layout
    // is kvproxy::LinkStatistics, and two types of one name break the one-definition rule.
    struct LinkStatistics {
        int32_t averageDelay = -1; // ms, without the smallest and the largest answer; -1: too few answers
        float lossRate = 0;        // probes without an answer among those sent
    };
    // A datagram of the relay for the tunnel (the link keeps its own replies and probe answers).
    using ReceiveCallback = std::function<void(const BufferPtr&)>;
    // The link has ended (the relay closed it, or its connection step gave up), with its linkId.
    using CloseCallback = std::function<void(uint32_t)>;

    // Opens the link towards `remote`; with `useUdpTunnel` a UDP link opens no socket and waits
    // for its multiplexed tunnel client. Socket errors are thrown (boost::system::system_error).
    virtual void open(boost::asio::io_context& io, const std::shared_ptr<EndPointAdapter>& remote,
                      ReceiveCallback onReceive, CloseCallback onClose, bool useUdpTunnel) = 0;
    virtual void close() = 0;
    virtual void cancel() = 0;
    // One datagram (the buffer stays the caller's and is not changed); the bytes taken.
    virtual uint64_t sendMsg(const BufferPtr& buffer) = 0;
    // The connect message, kept for resending until the relay answers.
    virtual uint64_t sendConnectMsg(const BufferPtr& buffer) = 0;
    // True when the link needs no further check (connected, or given up and reported closed).
    virtual bool checkConnect() = 0;
    virtual uint32_t linkId() = 0;
    virtual std::string remoteAddress() = 0;
    virtual LinkStatistics statistics() = 0;
    // A disabled link drops data (probes still go out, marked) and no longer counts as usable.
    virtual void disable() = 0;
    virtual void enable() = 0;
    virtual bool isDisabled() = 0;

protected:
    ~MultiLinkSocketBase() = default;
};

// Shared by the links: the probe bookkeeping behind statistics().
class LinkProbes {
public:
    using LinkStatistics = MultiLinkSocketBase::LinkStatistics;
    // A probe datagram: byte 0 has 0x04 and byte 1 has 0x80 (at least 3 bytes).
    static bool isProbe(const uint8_t* bytes, size_t size);
    // Records the send time of a probe id not seen yet.
    void sent(uint8_t id, uint32_t nowMs);
    // An answer: true when the id's send time is known (its round trip is recorded).
    bool answered(uint8_t id, uint32_t nowMs);
    LinkStatistics statistics() const;
    // The wall clock in milliseconds, low 32 bits.
    static uint32_t nowMs();

private:
    std::map<uint8_t, int32_t> m_rtt;
    std::map<uint8_t, uint32_t> m_sendTimes;
};

} // namespace kvproxy
