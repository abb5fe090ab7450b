// A Unix datagram socket at a path that only root and one group may use: the file is given mode
// 0660 and that group, and every datagram's sender is checked from the credentials the kernel
// attaches to it, so a sender outside the group is refused whatever the file's mode says. The
// engine's local management socket and the divert RPC receiver listen on one each. Runs on the
// loop's thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/datagram_protocol.hpp>
#include <boost/asio/steady_timer.hpp>

#include "platform/channel/CredentialDatagram.h"

namespace kvproxy {

class CheckedDatagramSocket : public std::enable_shared_from_this<CheckedDatagramSocket> {
public:
    struct Handlers {
        // A datagram of an allowed sender. May close the socket.
        std::function<void(const uint8_t* data, size_t size, const platform::DatagramSender& sender)> datagram;
        // A datagram of a refused sender: its uid, or -1 when the kernel attached no credentials.
        std::function<void(int uid)> refused;
        // A read that failed for another reason than an empty queue: errno's text; or a wait for
        // the next datagram that failed (reading then goes on after a pause).
        std::function<void(const std::string& reason)> readFailed;
    };

    CheckedDatagramSocket(std::shared_ptr<boost::asio::io_context> ioContext, Handlers handlers);
    ~CheckedDatagramSocket();

    // Binds the path (a stale socket file is replaced; any other file is left alone and refused),
    // secures it and starts reading. False with `error` when it cannot.
    bool open(const std::string& path, const std::string& groupName, std::string& error);
    // Stops reading and removes the socket file.
    void close();

    bool isOpen() const { return m_socket != nullptr; }
    // The socket to answer a sender on; -1 when closed.
    int nativeHandle() const { return m_socket ? m_socket->native_handle() : -1; }

private:
    void wait();
    void onWaitFailed(const boost::system::error_code& error);
    void onReadable();

    static constexpr std::chrono::seconds kWaitRetry{1};

    std::shared_ptr<boost::asio::io_context> m_ioContext;
    Handlers m_handlers;
    std::shared_ptr<boost::asio::local::datagram_protocol::socket> m_socket;
    std::shared_ptr<boost::asio::steady_timer> m_retryTimer;
    std::optional<gid_t> m_group;
    std::string m_path;
};

} // namespace kvproxy
