// The tun device's packet I/O. Reads: once the device has packets, reads them one after the other
// until it has none left (at most kReadBudget per turn of the event loop, so other work gets its
// turn), takes the 4-byte family prefix off every packet and hands it to the client's owner.
// Writes: packets taken while the packets just read are handled are copied into a batch and
// written together once they were handled; on a device opened with offloads, consecutive TCP
// segments of one connection leave as one large segment (platform/tun/TunOffload.h). Outside a
// read turn a packet that nothing can join (a datagram, an acknowledgement, anything on a plain
// device) leaves at once when no other waits; the rest wait for a posted flush at the end of the
// turn. One per started tun client; stop() ends it for good. Runs on
// the engine thread. The pending wait, a posted flush and the client share it (atomic count).
#pragma once

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <memory>
#include <string>

#include "platform/tun/TunOffload.h"
#include "platform/tun/UtunStream.h"
#include "tun/Frame.h"
#include "tun/ScopedAsioStream.h"
#include "tun/SessionStats.h"
#include "tun/mac/client/TunClient.h"
#include "tun/persist/TunPersist.h"
#include "tun/persist/TunWrapAsioStream.h"

namespace kvproxy {

using TunScopedStream = ScopedAsioStream<platform::UtunStream>;
using TunPersist = TunPersistTemplate<TunScopedStream>;
using TunStreamAdaptor = TunWrapAsioStream<TunPersist>;

class TunIO : public RC<thread_safe_refcount> {
public:
    // After a failed read the device waits this long before it is read again, so a device that
    // keeps failing does not keep the engine thread spinning.
    static constexpr std::chrono::milliseconds kReadRetryDelay{250};
    // Packets read in one turn at most.
    static constexpr int kReadBudget = 64;

    TunIO(boost::asio::io_context& io, std::string name, bool retainStream, bool tunPrefix, TunClientParent& parent,
          std::shared_ptr<const Frame> frame, RCPtr<SessionStats> stats, std::unique_ptr<TunStreamAdaptor> stream);
    ~TunIO() override;

    // Starts reading (once; later calls while reading do nothing).
    void queueRead();
    // Takes one packet (data at the IP header) to be written with the others of this turn; false
    // when it was not taken (logged, and the parent told). The packet is copied; it stays as it is.
    bool write(BufferAllocatedType& packet);
    // Writes what was taken so far.
    void flush();
    // Halts for good: cancels the pending reads and lets go of the device.
    void stop();

    const std::string& name() const { return m_name; }
    bool offload() const { return m_batch.offload(); }

private:
    void waitReadable();
    void onReadable(const boost::system::error_code& error);
    // Reads up to kReadBudget packets; false when the device had none left.
    bool readPackets();
    void deliver(const platform::UtunStream::PacketRead& read);
    void retryRead();
    void ioError(SessionStats::Error kind);
    void scheduleFlush();

    boost::asio::io_context& m_io;
    std::string m_name;
    std::unique_ptr<TunStreamAdaptor> m_stream;
    bool m_retainStream;
    bool m_tunPrefix;
    bool m_halt = false;
    bool m_reading = false;
    bool m_inReadTurn = false;
    bool m_flushPosted = false;
    TunClientParent& m_parent;
    std::shared_ptr<const Frame> m_frame;
    RCPtr<SessionStats> m_stats;
    // Read into while nobody else holds it; replaced when a receiver kept it.
    BufferPtr m_readBuffer;
    size_t m_readRoom;
    platform::TunWriteBatch m_batch;
};

} // namespace kvproxy
