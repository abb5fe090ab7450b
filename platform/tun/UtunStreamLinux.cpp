// The utun framing over a Linux tun descriptor.
#include "platform/tun/UtunStream.h"

#include <boost/asio/error.hpp>

namespace platform {

uint32_t utunFamilyOf(const unsigned char* packet, size_t size)
{
    if (size == 0) {
        return 0;
    }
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
    out[0] = static_cast<unsigned char>(family >> 24);
    out[1] = static_cast<unsigned char>(family >> 16);
    out[2] = static_cast<unsigned char>(family >> 8);
    out[3] = static_cast<unsigned char>(family);
}

UtunStream::UtunStream(boost::asio::io_context& io, int fd, bool addPrefix) : m_descriptor(io), m_addPrefix(addPrefix)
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
    if (buffer.size() <= kUtunPrefixSize) {
        error = boost::asio::error::invalid_argument;
        return 0;
    }
    const auto* base = static_cast<const unsigned char*>(buffer.data());
    const size_t written =
        m_descriptor.write_some(boost::asio::buffer(base + kUtunPrefixSize, buffer.size() - kUtunPrefixSize), error);
    return error ? 0 : written + kUtunPrefixSize;
}

} // namespace platform
