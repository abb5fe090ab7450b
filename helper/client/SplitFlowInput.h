// The packet input of control modes 10, 11, 12 and 15: whole IP packets, one per datagram, over
// a loopback UDP socket whose other end belongs to the component that splits the flows. Every
// datagram read becomes a packet for the input manager; every packet written becomes one
// datagram. Without a socket it reads nothing and drops what it is given. Engine thread only.
#pragma once

#include <memory>

#include <boost/asio/ip/udp.hpp>

#include "client/InputBase.h"

namespace kvproxy {

class InputManager;

class SplitFlowInput : public InputBase, public std::enable_shared_from_this<SplitFlowInput> {
public:
    SplitFlowInput(InputManager* manager, std::shared_ptr<boost::asio::ip::udp::socket> socket);

    // InputBase. initial ignores its flag and succeeds also without a socket.
    bool initial(bool flag) override;
    void stop() override;
    void write(BufferPtr& buffer) override;

private:
    void startRead(BufferPtr buffer);
    void onRead(BufferPtr buffer, const boost::system::error_code& error, size_t bytes);

    InputManager* m_inputManager;
    std::shared_ptr<boost::asio::ip::udp::socket> m_socket;
};

} // namespace kvproxy
