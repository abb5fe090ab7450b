// The tun device as the engine's packet I/O reads and writes it. Linux hands over bare IP
// packets; the engine frames each packet as the utun device does, behind a 4-byte big-endian
// address family (2 for IPv4, 30 for IPv6). This stream puts that prefix in front of every packet
// it reads and takes it off every packet it writes, so the packet I/O stays the same on both.
// On a device opened with offloads the virtio-net header that travels in front of every packet is
// read and written here too (platform/tun/TunOffload.h). Runs on the thread of its event loop.
#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "platform/tun/TunOffload.h"

namespace platform {

constexpr size_t kUtunPrefixSize = 4;
constexpr uint32_t kUtunFamilyInet = 2;
constexpr uint32_t kUtunFamilyInet6 = 30;

// The family of an IP packet by its version nibble; 0 when it is neither version 4 nor 6.
uint32_t utunFamilyOf(const unsigned char* packet, size_t size);
void writeUtunPrefix(unsigned char* out, uint32_t family);

class UtunStream {
public:
    // Takes the descriptor over; throws boost::system::system_error when the event loop refuses it.
    // Without `addPrefix` the bytes pass unchanged (a descriptor that frames packets itself).
    // `offload`: the device was opened with offloads (only with `addPrefix`).
    UtunStream(boost::asio::io_context& io, int fd, bool addPrefix, bool offload = false);

    bool offload() const { return m_offload; }

    // Calls `handler` (error code) once a packet can be read.
    template <typename Handler> void async_wait_readable(Handler&& handler)
    {
        m_descriptor.async_wait(boost::asio::posix::descriptor_base::wait_read, std::forward<Handler>(handler));
    }

    struct PacketRead {
        size_t bytes = 0; // as async_read_some counts them (the prefix included)
        ReadPacketKind kind = ReadPacketKind::Plain;
    };
    // Reads one waiting packet into `buffer` as async_read_some puts it there, without waiting:
    // would_block when none is waiting. A packet read behind a virtio-net header is made usable
    // first (acceptPacket); one whose header does not fit it reads as Malformed.
    PacketRead readPacket(boost::asio::mutable_buffer buffer, boost::system::error_code& error);

    // Writes one bare IP packet: behind `header` on an offloading device, behind the family prefix
    // `family` (when not 0) on a descriptor that frames packets itself. Waits a little while the
    // device would block. The count is of the packet's bytes.
    size_t writePacket(std::span<const uint8_t> packet, const VnetHeader& header, uint32_t family,
                       boost::system::error_code& error);

    // Reads one packet into `buffer` behind the prefix; the byte count includes the prefix.
    template <typename Handler> void async_read_some(boost::asio::mutable_buffer buffer, Handler&& handler)
    {
        if (!m_addPrefix) {
            m_descriptor.async_read_some(buffer, std::forward<Handler>(handler));
            return;
        }
        auto* base = static_cast<unsigned char*>(buffer.data());
        const size_t room = buffer.size() > kUtunPrefixSize ? buffer.size() - kUtunPrefixSize : 0;
        // Captures no `this`: the completion may run after the stream has been closed and freed.
        m_descriptor.async_read_some(boost::asio::buffer(base + kUtunPrefixSize, room),
                                     [base, handler = std::forward<Handler>(handler)](
                                         const boost::system::error_code& error, size_t read) mutable {
                                         if (error || read == 0) {
                                             handler(error, read);
                                             return;
                                         }
                                         writeUtunPrefix(base, utunFamilyOf(base + kUtunPrefixSize, read));
                                         handler(error, read + kUtunPrefixSize);
                                     });
    }

    // Writes one prefixed packet; waits while the device would block. The count includes the prefix.
    size_t write_some(boost::asio::const_buffer buffer, boost::system::error_code& error);

    void cancel(boost::system::error_code& error) { m_descriptor.cancel(error); }
    void close(boost::system::error_code& error) { m_descriptor.close(error); }
    bool is_open() const { return m_descriptor.is_open(); }

private:
    boost::asio::posix::stream_descriptor m_descriptor;
    bool m_addPrefix;
    bool m_offload;
};

} // namespace platform
