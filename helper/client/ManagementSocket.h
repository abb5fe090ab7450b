// The engine's local management socket: a Unix datagram socket at a path (mode 0660, root and
// the helper's group) on which a local tool sends the same control messages as the control pipe
// carries (13 for the session list, 21 for the log level, 10 to stop) and receives the answers
// on its own bound address. Every datagram's sender is checked from the credentials the kernel
// attaches: root or a member of the group, anyone else is dropped with an error line.
#pragma once

#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>

#include "client/ControlPipe.h"
#include "common/CheckedDatagramSocket.h"

namespace kvproxy {

class ManagementSocket : public std::enable_shared_from_this<ManagementSocket> {
public:
    ManagementSocket(std::shared_ptr<boost::asio::io_context> ioContext, ControlPipe::Handler handler);
    ~ManagementSocket();

    // Binds the path (a stale socket file is replaced) and starts reading. The object must be
    // held by a shared pointer. Engine thread, or the start thread before the loop runs.
    bool open(const std::string& path, const std::string& groupName, std::string& error);
    // Stops reading and removes the socket file.
    void close();

private:
    void onDatagram(const uint8_t* data, size_t size, const platform::DatagramSender& sender);

    std::shared_ptr<boost::asio::io_context> m_ioContext;
    ControlPipe::Handler m_handler;
    std::shared_ptr<CheckedDatagramSocket> m_socket;
};

} // namespace kvproxy
