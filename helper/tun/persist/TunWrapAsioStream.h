// The packet I/O's way to the device stream: it holds a counted reference to the persistence
// holder and forwards reads, writes and cancellation to the holder's stream.
#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>

#include <cstdint>
#include <span>
#include <utility>

#include "platform/tun/TunOffload.h"
#include "tun/persist/TunPersist.h"

namespace kvproxy {

template <typename Holder> class TunWrapAsioStream {
    // The holder's stream, or null once the holder is gone or holds none.
    auto* current() { return m_holder ? m_holder->stream().get() : nullptr; }

public:
    explicit TunWrapAsioStream(RCPtr<Holder> holder) : m_holder(std::move(holder)) {}

    // Completes with operation_aborted (posted) once the holder is gone or has no stream.
    template <typename Handler>
    void async_read_some(boost::asio::io_context& io, boost::asio::mutable_buffer buffer, Handler&& handler)
    {
        if (auto* stream = current()) {
            stream->async_read_some(buffer, std::forward<Handler>(handler));
            return;
        }
        boost::asio::post(io, [handler = std::forward<Handler>(handler)]() mutable {
            handler(boost::asio::error::operation_aborted, 0);
        });
    }

    // Completes with operation_aborted (posted) once the holder is gone or has no stream.
    template <typename Handler> void async_wait_readable(boost::asio::io_context& io, Handler&& handler)
    {
        if (auto* stream = current()) {
            stream->async_wait_readable(std::forward<Handler>(handler));
            return;
        }
        boost::asio::post(io, [handler = std::forward<Handler>(handler)]() mutable {
            handler(boost::asio::error::operation_aborted);
        });
    }

    auto readPacket(boost::asio::mutable_buffer buffer, boost::system::error_code& error)
    {
        if (auto* stream = current()) {
            return stream->readPacket(buffer, error);
        }
        error = boost::asio::error::bad_descriptor;
        return decltype(current()->readPacket(buffer, error)){};
    }

    size_t writePacket(std::span<const uint8_t> packet, const platform::VnetHeader& header, uint32_t family,
                       boost::system::error_code& error)
    {
        if (auto* stream = current()) {
            return stream->writePacket(packet, header, family, error);
        }
        error = boost::asio::error::bad_descriptor;
        return 0;
    }

    bool offload() { return current() != nullptr && current()->offload(); }

    size_t write_some(boost::asio::const_buffer buffer, boost::system::error_code& error)
    {
        if (auto* stream = current()) {
            return stream->write_some(buffer, error);
        }
        error = boost::asio::error::bad_descriptor;
        return 0;
    }

    void cancel()
    {
        if (auto* stream = current()) {
            boost::system::error_code ignored;
            stream->cancel(ignored);
        }
    }

    // Lets go of the holder (the last holder's release takes the tunnel down).
    void reset() { m_holder.reset(); }

private:
    RCPtr<Holder> m_holder;
};

} // namespace kvproxy
