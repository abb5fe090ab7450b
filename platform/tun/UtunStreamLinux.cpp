// The utun framing over a Linux tun descriptor.
#include "platform/tun/UtunStream.h"

#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

#include <boost/asio/error.hpp>

namespace platform {

// Moves whole packets between a caller and a descriptor, making up for a family prefix the
// descriptor itself does not carry. With m_addPrefix set, readPacket leaves room in front of the
// packet and fills in the prefix from the IP version, and write_some strips it again; otherwise
// bytes pass as they are. With offload on, readPacket and writePacket also move a VnetHeader ahead
// of the packet, kept in a small array of its own.
uint32_t utunFamilyOf(const unsigned char* packet, size_t size)
{
    if (size == 0) {
        return 0;
    }
    // The high half of an IP packet's first byte is its version: 0x45 gives 4, 0x60 gives 6.
    switch (packet[0] >> 4) {
    case 4:
        return kUtunFamilyInet;
    case 6:
        return kUtunFamilyInet6;
    default:
        return 0;
    }
}

void writeUtunPrefix(unsigned char* out, uint32_t family)
{
    // Most significant byte first, whatever the host's byte order: family 2 becomes 0, 0, 0, 2.
    out[0] = static_cast<unsigned char>(family >> 24);
    out[1] = static_cast<unsigned char>(family >> 16);
    out[2] = static_cast<unsigned char>(family >> 8);
    out[3] = static_cast<unsigned char>(family);
}

namespace {

// How long a write waits for a device that would block before the packet counts as lost.
constexpr int kWriteWaitMs = 100;

boost::system::error_code systemError(int code)
{
    return boost::system::error_code(code, boost::system::system_category());
}

} // namespace

// Offload takes effect only together with addPrefix, so writePacket has at most one header to put
// in front.
UtunStream::UtunStream(boost::asio::io_context& io, int fd, bool addPrefix, bool offload)
    : m_descriptor(io), m_addPrefix(addPrefix), m_offload(offload && addPrefix)
{
    boost::system::error_code error;
    m_descriptor.assign(fd, error);
    if (error) {
        throw boost::system::system_error(error, "assign");
    }
}

size_t UtunStream::write_some(boost::asio::const_buffer buffer, boost::system::error_code& error)
{
    if (!m_addPrefix) {
        return m_descriptor.write_some(buffer, error);
    }
    // A buffer of exactly the prefix size holds no packet, so it is refused too.
    if (buffer.size() <= kUtunPrefixSize) {
        error = boost::asio::error::invalid_argument;
        return 0;
    }
    const auto* base = static_cast<const unsigned char*>(buffer.data());
    const size_t written =
        m_descriptor.write_some(boost::asio::buffer(base + kUtunPrefixSize, buffer.size() - kUtunPrefixSize), error);
    // The stripped prefix counts as written: a caller who passed 104 bytes gets 104 back, not 100.
    return error ? 0 : written + kUtunPrefixSize;
}

UtunStream::PacketRead UtunStream::readPacket(boost::asio::mutable_buffer buffer, boost::system::error_code& error)
{
    PacketRead result;
    error.clear();
    auto* base = static_cast<uint8_t*>(buffer.data());
    const size_t prefix = m_addPrefix ? kUtunPrefixSize : 0;
    if (buffer.size() <= prefix) {
        error = boost::asio::error::no_buffer_space;
        return result;
    }
    uint8_t header[VnetHeader::kSize];
    iovec parts[2];
    int count = 0;
    if (m_offload) {
        // readv fills this part first, so the packet still starts right at base + prefix, without
        // a copy.
        parts[count++] = iovec{header, sizeof header};
    }
    parts[count++] = iovec{base + prefix, buffer.size() - prefix};
    ssize_t n;
    do {
        n = readv(m_descriptor.native_handle(), parts, count);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        error = errno == EAGAIN || errno == EWOULDBLOCK ? make_error_code(boost::asio::error::would_block)
                                                        : systemError(errno);
        return result;
    }
    size_t packet = static_cast<size_t>(n);
    if (m_offload) {
        // Reported through the kind, with error left clear; the check also keeps the subtraction
        // below from wrapping around.
        if (packet < VnetHeader::kSize) {
            result.kind = ReadPacketKind::Malformed;
            return result;
        }
        packet -= VnetHeader::kSize;
        result.kind = acceptPacket(VnetHeader::read(header), {base + prefix, packet});
    }
    // An empty packet gets no prefix, or it would come back as four bytes of data.
    if (packet == 0 || !m_addPrefix) {
        result.bytes = packet;
        return result;
    }
    writeUtunPrefix(base, utunFamilyOf(base + prefix, packet));
    result.bytes = packet + prefix;
    return result;
}

// Takes the packet without a prefix and returns the packet bytes written. The family matters only
// when m_addPrefix is off, and 0 then adds nothing.
size_t UtunStream::writePacket(std::span<const uint8_t> packet, const VnetHeader& header, uint32_t family,
                               boost::system::error_code& error)
{
    error.clear();
    uint8_t front[VnetHeader::kSize];
    iovec parts[2];
    int count = 0;
    size_t frontSize = 0;
    if (m_offload) {
        header.write(front);
        frontSize = VnetHeader::kSize;
    } else if (!m_addPrefix && family != 0) {
        writeUtunPrefix(front, family);
        frontSize = kUtunPrefixSize;
    }
    if (frontSize != 0) {
        parts[count++] = iovec{front, frontSize};
    }
    parts[count++] = iovec{const_cast<uint8_t*>(packet.data()), packet.size()};
    const int fd = m_descriptor.native_handle();
    // An interrupted write is simply repeated, but a device that would block is waited for once; a
    // second refusal gives the packet up.
    for (bool waited = false;;) {
        const ssize_t n = writev(fd, parts, count);
        if (n >= 0) {
            // The front part is not the caller's: 104 bytes written with a four-byte prefix count
            // as 100.
            return static_cast<size_t>(n) > frontSize ? static_cast<size_t>(n) - frontSize : 0;
        }
        if (errno == EINTR) {
            continue;
        }
        if ((errno != EAGAIN && errno != EWOULDBLOCK) || waited) {
            error = errno == EAGAIN ? make_error_code(boost::asio::error::would_block) : systemError(errno);
            return 0;
        }
        pollfd ready{fd, POLLOUT, 0};
        poll(&ready, 1, kWriteWaitMs);
        waited = true;
    }
}

} // namespace platform
