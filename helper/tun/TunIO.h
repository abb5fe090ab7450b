// The tun device's packet I/O: keeps a number of reads pending on the device, takes the 4-byte
// family prefix off every packet read and hands it to the client's owner; puts the prefix in
// front of every packet written and writes it at once. One per started tun client; stop() ends
// it for good. Runs on the engine thread. Pending reads and the client share it (atomic count).
#pragma once

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <memory>
#include <string>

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
    // After a failed read a slot waits this long before it reads again, so a device that keeps
    // failing does not keep the engine thread spinning.
    static constexpr std::chrono::milliseconds kReadRetryDelay{250};

    TunIO(boost::asio::io_context& io, std::string name, bool retainStream, bool tunPrefix, TunClientParent& parent,
          std::shared_ptr<const Frame> frame, RCPtr<SessionStats> stats, std::unique_ptr<TunStreamAdaptor> stream);
    ~TunIO() override;

    // Starts one read into `buffer` (a new one when null).
    void queueRead(BufferPtr buffer = BufferPtr());
    // Writes one packet now; false when it was not written (logged, and the parent told).
    bool write(BufferAllocatedType& packet);
    // Halts for good: cancels the pending reads and lets go of the device.
    void stop();

    const std::string& name() const { return m_name; }

private:
    void handleRead(const BufferPtr& buffer, const boost::system::error_code& error, size_t bytes);
    void retryRead(const BufferPtr& buffer);
    void ioError(SessionStats::Error kind);

    boost::asio::io_context& m_io;
    std::string m_name;
    std::unique_ptr<TunStreamAdaptor> m_stream;
    bool m_retainStream;
    bool m_tunPrefix;
    bool m_halt = false;
    TunClientParent& m_parent;
    std::shared_ptr<const Frame> m_frame;
    RCPtr<SessionStats> m_stats;
};

} // namespace kvproxy
