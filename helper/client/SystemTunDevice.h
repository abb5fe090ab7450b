// The tun input's device over the tun device layer: the client wrapper of that layer
// (`MyTunClient`) opens and configures the system's tun device from the pushed option text, and
// this adapter passes its packets, errors and ready report on to the tun input. Engine thread only.
#pragma once

#include <memory>
#include <string>

#include "client/TunDevice.h"
#include "tun/mac/client/MyTunClient.h"

namespace kvproxy {

class SystemTunDevice : public TunDevice, public MyTunClient::Parent {
public:
    // `parent` outlives this object.
    SystemTunDevice(std::shared_ptr<boost::asio::io_context> io, TunDeviceParent& parent,
                    const TunDeviceSettings& settings);

    // The factory the engine uses when no other is given.
    static TunDeviceFactory factory();

    // TunDevice. A start whose option text or server address cannot be read reports a fatal
    // error 17 instead of throwing into the engine's loop.
    void start(const std::string& optionText, const std::string& ipv4) override;
    void stop() override;
    bool sendPacket(BufferPtr& buffer) override;
    std::string tunName() const override;
    std::string vpnIp4() const override;
    std::string vpnIp6() const override;
    std::string vpnGateway4() const override;
    std::string vpnGateway6() const override;
    std::string deviceIndex() const override;
    std::string deviceGuid() const override;

    // MyTunClient::Parent
    void onTunPacket(const BufferPtr& packet) override;
    void onTunError(int code, const std::string& text, bool fatal) override;
    void onTunConnected(TunClient& client) override;

private:
    TunDeviceParent& m_parent;
    MyTunClient m_client;
};

} // namespace kvproxy
