// Chooses and runs the packet input of the engine's control mode (the tun device, the split-flow
// socket, the VPN mode's stack, or none for the modes whose flows arrive otherwise), relays what
// the input reports to the message hub, keeps the tun device's connection record, and writes the
// hub's packets back to the input. Engine thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "client/ConnectInfo.h"
#include "client/InputBase.h"
#include "client/MessagePost.h"
#include "client/TunClient.h"

namespace kvproxy {

class TunBuilderBase;

class InputManager : public MessagePost, public std::enable_shared_from_this<InputManager> {
public:
    // The packet classifier: raw packet bytes in, divert type text out.
    using Classifier = std::function<std::string(const uint8_t* data, uint32_t length)>;

    explicit InputManager(uint32_t mode) : m_mode(mode) {}

    void setTunBuilder(TunBuilderBase* builder) { m_tunBuilder = builder; }
    TunBuilderBase* tunBuilder() const { return m_tunBuilder; }
    void setSplitFlowSocket(std::shared_ptr<boost::asio::ip::udp::socket> socket)
    {
        m_splitFlowSocket = std::move(socket);
    }
    void setCallback(Classifier classifier) { m_callback = std::move(classifier); }
    // How the tun input makes its tun client (the tun device layer's factory).
    void setTunClientFactory(TunClientFactory factory) { m_tunClientFactory = std::move(factory); }

    // Creates and starts the input of the mode; true when one was started.
    bool initial(std::shared_ptr<boost::asio::io_context> ioContext, uint32_t gameId);
    // Stops the input (it stays held) and drops the classifier.
    void stop();

    // From the inputs.
    void postTunConnected(BufferPtr& buffer);
    void postTunError(BufferPtr& buffer);
    void onInputPacket(BufferPtr& buffer);
    std::string classify(const uint8_t* data, uint32_t length) const;
    // From the hub (tun message 1).
    void writeToInput(BufferPtr& buffer);

    ConnectInfo getConnectInfo() const;

    uint32_t mode() const { return m_mode; }
    const std::shared_ptr<InputBase>& input() const { return m_inputBase; }

private:
    void post(uint32_t type, BufferPtr& buffer);

    TunBuilderBase* m_tunBuilder = nullptr;
    std::shared_ptr<InputBase> m_inputBase;
    std::shared_ptr<ConnectInfo> m_connectInfo;
    std::shared_ptr<boost::asio::ip::udp::socket> m_splitFlowSocket;
    uint32_t m_mode;
    Classifier m_callback;
    uint32_t m_gameId = 0;
    TunClientFactory m_tunClientFactory;
};

} // namespace kvproxy
