// Asynchronous pipe writer and reader of the command runner.
#include "tun/Pipe.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>

namespace kvproxy::Pipe {

SD_OUT::SD_OUT(boost::asio::io_context& io, ScopedFD& fd) : m_sd(io)
{
    if (fd.defined()) {
        // release() hands ownership to m_sd, so the descriptor is closed once, by the stream
        // alone.
        m_sd.assign(fd.release());
    }
}

void SD_OUT::queue_write(const std::string& data)
{
    // The writes finish after this call returns, so they need bytes that outlive the caller's
    // string.
    m_data = data;
    m_pos = 0;
    writeNext();
}

void SD_OUT::writeNext()
{
    if (!m_sd.is_open()) {
        return;
    }
    // Empty data gets here at once, so the child sees end of input without any write.
    if (m_pos >= m_data.size()) {
        close();
        return;
    }
    // 5000 bytes go out as 2048, 2048 and 904; a short write moves m_pos by less and the rest
    // follows.
    const size_t chunk = std::min<size_t>(2048, m_data.size() - m_pos);
    m_sd.async_write_some(boost::asio::buffer(m_data.data() + m_pos, chunk),
                          [this](const boost::system::error_code& error, size_t written) {
                              if (error) {
                                  close();
                                  return;
                              }
                              m_pos += written;
                              writeNext();
                          });
}

void SD_OUT::close()
{
    boost::system::error_code ignored;
    m_sd.close(ignored);
}

SD_IN::SD_IN(boost::asio::io_context& io, ScopedFD& fd) : m_sd(io)
{
    if (fd.defined()) {
        m_sd.assign(fd.release());
        readNext();
    }
}

void SD_IN::readNext()
{
    // The handler holds a bare this, so the object must live until it has run, even after close().
    m_sd.async_read_some(boost::asio::buffer(m_buffer), [this](const boost::system::error_code& error, size_t read) {
        // Appended before the error check, so bytes that arrive together with an error are kept.
        m_output.append(m_buffer.data(), read);
        if (error) {
            close(); // end of file or a read error
            return;
        }
        readNext();
    });
}

void SD_IN::close()
{
    boost::system::error_code ignored;
    m_sd.close(ignored);
}

} // namespace kvproxy::Pipe
