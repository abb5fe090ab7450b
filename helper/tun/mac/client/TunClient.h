// The engine's handle on its tun device: the client interface, the callbacks of its owner and
// the factory that makes clients. Everything here runs on the engine thread.
#pragma once

#include <boost/asio/io_context.hpp>

#include <string>

#include "common/BufferAllocatedType.h"
#include "common/RC.h"
#include "common/RCPtr.h"
#include "common/ip/IpAddr.h"
#include "common/options/OptionList.h"

namespace kvproxy {

// What the owner of a tun client receives.
class TunClientParent {
public:
    virtual ~TunClientParent() = default;
    // One packet read from the device, its data starting at the IP header (on a device with
    // offloads possibly a TCP segment longer than the link's MTU, up to 65535 bytes). The callee
    // may keep the buffer; the reader then reads into a fresh one.
    virtual void onTunPacket(const BufferPtr& packet) = 0;
    // A failure; `fatal` ones end the tunnel. Codes: 17 start failed, 18 the device could not be
    // opened, 20 "TUN I/O error".
    virtual void onTunError(int code, const std::string& text, bool fatal) = 0;
    // Called by the start before the settings are captured.
    virtual void onPreTunConfig() {}
    // The device is open and configured, and its reads run.
    virtual void onTunConnected() = 0;
};

class TunClient : public RC<thread_safe_refcount> {
public:
    // Brings the device up with the settings of `options`; failures come back through the
    // parent's onTunError, never as an exception.
    virtual void start(const OptionList& options, const IP::Addr& serverAddress) = 0;
    // Takes the device and its settings down. May be called more than once.
    virtual void stop() = 0;
    // Takes one packet (data starting at the IP header, with at least 4 bytes of head room) to be
    // written with the others of this turn of the event loop; false when it was not taken. The
    // packet is copied and stays as it is.
    virtual bool sendPacket(BufferAllocatedType& packet) = 0;
    // "UNDEF_TUN" before the device is open.
    virtual std::string tunName() const = 0;
    // The tunnel's addresses as text; empty when unset.
    virtual std::string vpnIp4() const = 0;
    virtual std::string vpnIp6() const = 0;
    virtual std::string vpnGateway4() const = 0;
    virtual std::string vpnGateway6() const = 0;
    // The device's index and GUID texts of platforms that have them; empty here.
    virtual std::string tunIndex() const { return std::string(); }
    virtual std::string tunGuid() const { return std::string(); }
};

using TunClientPtr = RCPtr<TunClient>;

class TunClientFactory : public RC<thread_unsafe_refcount> {
public:
    virtual TunClientPtr newClient(boost::asio::io_context& io, TunClientParent& parent) = 0;
    // The connection ended; `disconnected`: for good.
    virtual void finalize(bool disconnected) = 0;
};

} // namespace kvproxy
