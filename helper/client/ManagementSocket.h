// The engine's local management socket: a Unix datagram socket at a path (mode 0660, root and
// the helper's group) on which a local tool sends the same control messages as the control pipe
// carries (13 for the session list, 21 for the log level, 10 to stop) and receives the answers
// on its own bound address. Every datagram's sender is checked from the credentials the kernel
// attaches: root or a member of the group, anyone else is dropped with an error line.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/datagram_protocol.hpp>

#include "client/ControlPipe.h"

namespace kvproxy {

class ManagementSocket : public std::enable_shared_from_this<ManagementSocket> {
public:
    ManagementSocket(std::shared_ptr<boost::asio::io_context> ioContext, ControlPipe::Handler handler);
    ~ManagementSocket();

    // Binds the path (a stale socket file is replaced) and starts reading. Engine thread, or the
    // start thread before the loop runs.
    bool open(const std::string& path, const std::string& groupName, std::string& error);
    // Stops reading and removes the socket file.
    void close();

private:
    void wait();
    void onReadable();

    std::shared_ptr<boost::asio::io_context> m_ioContext;
    ControlPipe::Handler m_handler;
    std::shared_ptr<boost::asio::local::datagram_protocol::socket> m_socket;
    std::optional<gid_t> m_group;
    std::string m_path;
};

} // namespace kvproxy
