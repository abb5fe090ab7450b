// The tun device as the tun input drives it: `SystemTunDevice` runs it over the tun device
// layer's client (`tun/mac/client/MyTunClient`); the tests hand in stand-ins through
// `EngineParts`. Everything runs on the engine thread.
//
// Contract of an implementation: start() brings the device up asynchronously from the pushed
// option text ("dhcp-option DNS ...,route-gateway ...,ifconfig ...,route ..."; TunInput builds
// it) and reports through its parent: onTunConnected once the device is ready, onTunError on
// failures (the first fatal one at most: nothing is forwarded after it), and onTunPacket for every
// IPv4 packet read from the device (packets of other versions are dropped before). stop() takes
// the device and everything it set up (addresses, routes, DNS) down again.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>

#include "common/BufferAllocatedType.h"
#include "platform/store/ConfigStore.h"

namespace kvproxy {

class TunDevice;

class TunDeviceParent {
public:
    virtual ~TunDeviceParent() = default;

    virtual void onTunPacket(BufferPtr& buffer) = 0;
    virtual void onTunConnected(TunDevice& client) = 0;
    virtual void onTunError(int code, const std::string& message, bool fatal) = 0;
};

struct TunDeviceSettings {
    std::string sessionName;
    int mtu = 1500;
    int layer = 2;
    int count = 8;
    // Open the device with offloads where the kernel has them (the large TCP segments of the
    // kernel's segmentation offload both ways); the plain one-packet form otherwise.
    bool offload = false;
    // The system configuration store the device's DNS and routes go through; null: the system's.
    std::shared_ptr<platform::ConfigStore> store;
};

class TunDevice {
public:
    virtual ~TunDevice() = default;

    virtual void start(const std::string& optionText, const std::string& ipv4) = 0;
    virtual void stop() = 0;
    // False when the device has no I/O object (yet or any more).
    virtual bool sendPacket(BufferPtr& buffer) = 0;
    virtual std::string tunName() const = 0;
    virtual std::string vpnIp4() const = 0;
    virtual std::string vpnIp6() const = 0;
    virtual std::string vpnGateway4() const = 0;
    virtual std::string vpnGateway6() const = 0;
    virtual std::string deviceIndex() const = 0;
    virtual std::string deviceGuid() const = 0;
};

using TunDeviceFactory = std::function<std::shared_ptr<TunDevice>(
    std::shared_ptr<boost::asio::io_context> ioContext, TunDeviceParent& parent, const TunDeviceSettings& settings)>;

} // namespace kvproxy
