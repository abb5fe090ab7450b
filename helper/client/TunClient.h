// The engine's tun client as the tun input drives it; the tun device layer implements it and
// installs a factory through the engine wiring. Everything runs on the engine thread.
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

namespace kvproxy {

class TunClient;

class TunClientParent {
public:
    virtual ~TunClientParent() = default;

    virtual void onTunPacket(BufferPtr& buffer) = 0;
    virtual void onTunConnected(TunClient& client) = 0;
    virtual void onTunError(int code, const std::string& message, bool fatal) = 0;
};

struct TunClientSettings {
    std::string sessionName;
    int mtu = 1500;
    int layer = 2;
    int count = 8;
};

class TunClient {
public:
    virtual ~TunClient() = default;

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

using TunClientFactory = std::function<std::shared_ptr<TunClient>(
    std::shared_ptr<boost::asio::io_context> ioContext, TunClientParent& parent, const TunClientSettings& settings)>;

} // namespace kvproxy
