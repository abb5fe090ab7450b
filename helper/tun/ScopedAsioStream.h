// Owner of one asynchronous stream over a descriptor on an event loop: closing or dropping it
// deregisters and closes the descriptor.
#pragma once

#include <boost/asio/io_context.hpp>

#include <memory>
#include <utility>

#include "common/ScopedFD.h"

namespace kvproxy {

template <typename Stream> class ScopedAsioStream {
public:
    ScopedAsioStream() = default;
    // Takes the descriptor from `fd`, which is left empty; no stream when it held none. When the
    // event loop refuses the descriptor the stream's constructor throws and `fd` keeps it.
    template <typename... Args> ScopedAsioStream(boost::asio::io_context& io, ScopedFD& fd, Args&&... args)
    {
        if (fd.defined()) {
            m_stream = std::make_unique<Stream>(io, fd.get(), std::forward<Args>(args)...);
            fd.release();
        }
    }
    ~ScopedAsioStream() { close(); }
    ScopedAsioStream(ScopedAsioStream&&) noexcept = default;
    ScopedAsioStream& operator=(ScopedAsioStream&& other) noexcept
    {
        if (this != &other) {
            close();
            m_stream = std::move(other.m_stream);
        }
        return *this;
    }

    Stream* get() const { return m_stream.get(); }
    void close()
    {
        if (m_stream) {
            boost::system::error_code ignored;
            m_stream->close(ignored);
            m_stream.reset();
        }
    }

private:
    std::unique_ptr<Stream> m_stream;
};

} // namespace kvproxy
