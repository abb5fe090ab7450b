// The engine client's control pipe: how other threads hand requests to the engine thread. An
// unnamed Unix datagram socket pair: the engine thread reads one end, any thread writes the other.
// The pair has no address in any namespace, so no other process can reach either end (a loopback
// UDP pair could be joined by any local user who binds the writer's port with address reuse).
// The local management tool has its own, credential-checked socket (ManagementSocket.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/datagram_protocol.hpp>

#include "client/ControlMessage.h"
#include "common/BufferAllocatedType.h"

namespace kvproxy {

class ControlPipe : public std::enable_shared_from_this<ControlPipe> {
public:
    // Sends one answer datagram to whoever sent the message; throws boost::system::system_error
    // when the send fails. On the pipe the sender is the engine's own writer, which reads no
    // answers: there an answer that finds the writer's queue full is dropped.
    using Reply = std::function<void(const uint8_t* data, size_t size)>;
    // Runs on the engine thread for every message read. What it throws leaves the event loop.
    using Handler = std::function<void(const ControlMessage& message, const Reply& reply)>;

    ControlPipe(std::shared_ptr<boost::asio::io_context> ioContext, Handler handler);

    // Makes the pair and arms the first read, which runs once the loop runs. A failed pair logs
    // "create socket pair failed".
    // Engine thread, or the start thread before the loop runs.
    void open();
    // Cancels and closes both ends. Engine thread.
    void close();
    // Any thread; never blocks. Dropped without a line when the pipe is closed, with an error line
    // when the engine thread has fallen so far behind that the pair's buffer is full.
    void send(uint32_t type, const std::string& payload);

    bool isOpen() const { return m_readSocket != nullptr; }

private:
    void read(BufferPtr buffer);
    void onRead(BufferPtr buffer, const boost::system::error_code& error, size_t bytes);

    using Socket = boost::asio::local::datagram_protocol::socket;

    std::shared_ptr<boost::asio::io_context> m_ioContext;
    Handler m_handler;
    std::shared_ptr<Socket> m_readSocket;
    // Written from any thread while the engine thread may replace or close it.
    mutable std::mutex m_writeMutex;
    std::shared_ptr<Socket> m_writeSocket;
};

} // namespace kvproxy
