// The packet input of the control modes that capture traffic with a tun device (0, 1, 4, 16): it
// starts the tun client with pushed options that route all of IPv4 into the device, hands every
// device packet to the input manager, writes the engine's packets back to the device and turns
// the device's ready and failed reports into JSON for the hub. In share mode (16) it also
// prepares a second subnet on the main interface through which a console on the local network
// uses this machine as its gateway, and reports that share to the app once the device (which
// makes the share, or fails its start) is up. Engine thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "client/InputBase.h"
#include "client/TunDevice.h"

namespace kvproxy {

class InputManager;

// Addresses of the device in network byte order: the configured ones where set, else
// 10.10.10.2/255.255.255.0 with the gateway 10.10.10.1 (a configured gateway counts only with a
// configured mask).
struct TunAddresses {
    uint32_t address;
    uint32_t mask;
    uint32_t gateway;
};
TunAddresses tunAddressesFrom(uint32_t tunIp, uint32_t tunMask, uint32_t tunGW);

// The option text the tun client is started with (at most 1,023 characters), made directive by
// directive from its values: a value that is not one plain word (a tun name that is no interface
// name) leaves its directive out.
std::string buildTunStartOptions(const std::string& dnsServer, const std::string& gateway, const std::string& address,
                                 const std::string& mask, const std::string& tunName);
// `options` with the share mode's "share_params" directive behind; unchanged when a value is not
// one plain word.
std::string appendShareParams(const std::string& options, const std::string& ifName, const std::string& gatewayIp,
                              const std::string& clientIp, const std::string& netmask);

// The share subnet: 10.5.0.0/24, or 10.6.0.0/24 when the machine's gateway lies in the first.
struct ShareSubnet {
    std::string gatewayIp;
    std::string clientIp;
    std::string netmask;
};
ShareSubnet chooseShareSubnet(const std::string& defaultGateway);

class TunInput : public InputBase, public TunDeviceParent {
public:
    TunInput(InputManager* manager, std::shared_ptr<boost::asio::io_context> ioContext, TunDeviceFactory factory);

    void setShareMode(bool on) { m_shareMode = on; }

    // InputBase. initial's flag: classify device packets locally (control mode 4).
    bool initial(bool wfp) override;
    void stop() override;
    void write(BufferPtr& buffer) override;

    // TunDeviceParent
    void onTunPacket(BufferPtr& buffer) override;
    void onTunConnected(TunDevice& client) override;
    void onTunError(int code, const std::string& message, bool fatal) override;

    const std::string& shareIfName() const { return m_shareIfName; }
    const std::string& shareGatewayIp() const { return m_shareGatewayIp; }
    const std::string& shareClientIp() const { return m_shareClientIp; }
    const std::string& shareNetmask() const { return m_shareNetmask; }

private:
    bool generateShareParams();
    void reportShareStart();
    bool isOwnProbe(const BufferPtr& buffer) const;

    bool m_wfp = false;
    InputManager* m_inputManager;
    std::shared_ptr<TunDevice> m_tunClient;
    std::shared_ptr<boost::asio::io_context> m_ioContext;
    TunDeviceFactory m_factory;
    bool m_shareMode = false;
    std::string m_shareIfName;
    std::string m_shareGatewayIp;
    std::string m_shareClientIp;
    std::string m_shareNetmask;
};

} // namespace kvproxy
