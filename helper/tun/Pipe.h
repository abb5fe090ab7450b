// The parent's ends of a child's pipes, driven on a command run's private event loop: SD_OUT
// feeds the child's standard input and closes it when done so the child sees end of input;
// SD_IN collects one output pipe until end of file.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include <array>
#include <string>

#include "common/ScopedFD.h"

namespace kvproxy::Pipe {

class SD_OUT {
public:
    // Takes the descriptor over (fd is left holding -1); does nothing when it is not open.
    SD_OUT(boost::asio::io_context& io, ScopedFD& fd);
    // Starts writing a copy of `data` in chunks of at most 2048 bytes; the pipe is closed after
    // the last byte or the first error.
    void queue_write(const std::string& data);
    void close();
    bool finished() const { return !m_sd.is_open(); }

private:
    void writeNext();

    boost::asio::posix::stream_descriptor m_sd;
    std::string m_data;
    size_t m_pos = 0;
};

class SD_IN {
public:
    // Takes the descriptor over and starts reading at once; does nothing when it is not open.
    SD_IN(boost::asio::io_context& io, ScopedFD& fd);
    std::string takeOutput() { return std::move(m_output); }
    void close();
    bool finished() const { return !m_sd.is_open(); }

private:
    void readNext();

    boost::asio::posix::stream_descriptor m_sd;
    std::array<char, 2048> m_buffer{};
    std::string m_output;
};

} // namespace kvproxy::Pipe
