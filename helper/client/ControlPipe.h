// The engine client's control pipe: how other threads hand requests to the engine thread. Two
// loopback UDP sockets connected to each other: the engine thread reads one end, any thread
// writes the other. Because both ends are connected, the kernel delivers to the read end only
// what the engine's own write end sent; no other local process can inject a request (the local
// management tool has its own socket, ManagementSocket.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "client/ControlMessage.h"
#include "common/BufferAllocatedType.h"

namespace kvproxy {

class ControlPipe : public std::enable_shared_from_this<ControlPipe> {
public:
    // Sends one answer datagram to whoever sent the message; throws boost::system::system_error
    // when the send fails.
    using Reply = std::function<void(const uint8_t* data, size_t size)>;
    // Runs on the engine thread for every message read. What it throws leaves the event loop.
    using Handler = std::function<void(const ControlMessage& message, const Reply& reply)>;

    ControlPipe(std::shared_ptr<boost::asio::io_context> ioContext, Handler handler);

    // Makes the pair (logging "local management port:%d" with the read port) and arms the first
    // read, which runs once the loop runs. A failed pair logs "create udp socket pair failed".
    // Engine thread, or the start thread before the loop runs.
    void open();
    // Cancels and closes both ends. Engine thread.
    void close();
    // Any thread. Dropped without a line when the pipe is closed.
    void send(uint32_t type, const std::string& payload);

    bool isOpen() const { return m_readSocket != nullptr; }
    uint16_t readPort() const;

private:
    void read(BufferPtr buffer);
    void onRead(BufferPtr buffer, std::shared_ptr<boost::asio::ip::udp::endpoint> sender,
                const boost::system::error_code& error, size_t bytes);

    std::shared_ptr<boost::asio::io_context> m_ioContext;
    Handler m_handler;
    std::shared_ptr<boost::asio::ip::udp::socket> m_readSocket;
    // Written from any thread while the engine thread may replace or close it.
    mutable std::mutex m_writeMutex;
    std::shared_ptr<boost::asio::ip::udp::socket> m_writeSocket;
};

} // namespace kvproxy
