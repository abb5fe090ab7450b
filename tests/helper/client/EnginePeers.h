// Stand-ins for the engine parts later subsystems build (relay control objects, the tun client)
// and the engine parts seam that hands them to the engine client. They record what they are
// asked; the stand-in relay session can report a successful login the way a real one does.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <mutex>
#include <string>
#include <vector>

#include "client/EngineParts.h"
#include "client/MessagePost.h"
#include "client/TunDevice.h"
#include "client/clientSessionDelegator.h"
#include "helper/client/RecordingPeers.h"
#include "session/ControlBase.h"
#include "session/HaProxyControlSession.h"
#include "session/LocalControlSession.h"
#include "support/InertTransport.h"

namespace kvtest {

using TransportMaker =
    std::function<std::shared_ptr<kvproxy::OutputTransportBase>(const char* protocol, kvproxy::EndPointAdapter& first)>;

// A transport that only says who made it.
struct NamedTransport : InertTransport {
    // StandInParts labels each control with its kind and the control passes that label here, so
    // keyText tells a test which control made the transport.
    explicit NamedTransport(std::string maker) : maker(std::move(maker)) {}
    std::string keyText() override { return maker; }
    std::string maker;
};

// Takes the place of a relay control object, records the calls it gets and hands out transports
// for flows. Only the four counters are atomic; the strings and vectors have no lock, so read them
// from another thread only once the engine thread has stopped or has otherwise synchronised with
// the reader.
class RecordingControl : public kvproxy::MessagePost, public kvproxy::ControlBase {
public:
    // The delegator is kept as a bare pointer and must outlive a login that start has posted.
    RecordingControl(std::string kind, kvproxy::clientSessionDelegator* delegator,
                     std::shared_ptr<boost::asio::io_context> io, uint32_t gameId, uint32_t mode)
        : kind(std::move(kind)), delegator(delegator), io(std::move(io)), gameId(gameId), mode(mode)
    {
    }

    // Forwards to the list form, so startedPorts has one element and the call counts as one start.
    void startOnPort(const std::string& address, uint16_t port) override { start(address, {port}); }
    void start(const std::string& address, const std::vector<uint16_t>& ports) override
    {
        // make_address throws on a text that is no numeric address. This happens before anything
        // is recorded, so a refused start leaves starts unchanged and posts no login.
        if (parsesAddress) {
            // As a relay session does: its endpoint is made from the address text.
            (void)boost::asio::ip::make_address(address);
        }
        startedAddress = address;
        startedPorts = ports;
        // Raised after the address and ports are written, so a thread that reads the new count
        // also sees the values of that first start.
        ++starts;
        // Without a loop or a delegator the start is only recorded and no login follows.
        if (loginOnStart && io && delegator) {
            // As a relay session does: the login finishes later, on the event loop.
            boost::asio::post(*io, [this] {
                // The handler holds a bare this, so the control must still exist when the loop
                // gets to it; the list in StandInParts keeps it alive for that long.
                delegator->sessionConnected(mode, gameId);
                delegator->uploadDetailedEvent(0, "CONNECTED", -1, "", "");
            });
        }
    }
    // Only counts the call. A login that start has already posted still runs afterwards.
    void stop() override { ++stops; }
    bool pause() override
    {
        // Counted before the throw, so pauses includes the attempts that failed.
        ++pauses;
        if (throwOnPause) {
            throw std::runtime_error("pause exploded");
        }
        return true;
    }
    bool resume(const std::string&) override
    {
        ++resumes;
        return true;
    }
    void tunConnected(kvproxy::BufferPtr& buffer) override { tunEvents.push_back("connected"); }
    void tunError(kvproxy::BufferPtr& buffer) override
    {
        // The text is taken by pointer and size, so the buffer needs no terminating zero.
        tunEvents.push_back("error " + std::string(reinterpret_cast<const char*>(buffer->data()), buffer->size()));
    }
    // Notes that a packet arrived but not its bytes.
    void tunReceive(kvproxy::BufferPtr& buffer) override { tunEvents.push_back("receive"); }
    void networkChanged(bool mobile) override { tunEvents.push_back(mobile ? "mobile" : "wifi"); }
    std::shared_ptr<kvproxy::OutputTransportBase> createTcpSession(kvproxy::EndPointAdapter& first,
                                                                   kvproxy::EndPointAdapter&) override
    {
        // Only the first endpoint is passed on, here and in the UDP and ICMP forms; the second one
        // leaves no trace in the record.
        return transport("tcp", first);
    }
    std::shared_ptr<kvproxy::OutputTransportBase> createUdpSession(kvproxy::EndPointAdapter& first,
                                                                   kvproxy::EndPointAdapter&) override
    {
        return transport("udp", first);
    }
    std::shared_ptr<kvproxy::OutputTransportBase> createIcmpSession(kvproxy::EndPointAdapter& first,
                                                                    kvproxy::EndPointAdapter&) override
    {
        return transport("icmp", first);
    }

    // Gives tests a view of the inherited member. It returns a reference, so a caller that keeps
    // it sees later changes and must not outlive the control.
    const std::shared_ptr<kvproxy::IntermediaryBase>& hub() const { return m_intermediary; }

    // The label StandInParts::control searches by, such as "session" or "area " followed by the
    // area text.
    std::string kind;
    kvproxy::clientSessionDelegator* delegator;
    std::shared_ptr<boost::asio::io_context> io;
    uint32_t gameId;
    // Handed back to the delegator with the game id when the login is reported.
    uint32_t mode;
    // Set by StandInParts::keep when the control is made, and read in start.
    bool loginOnStart = false;
    bool throwOnPause = false;
    // start() refuses an address that is no numeric address by throwing, as a relay session does.
    bool parsesAddress = false;
    // When false, flows are still listed in asked but get a null transport, even if transportMaker
    // is set.
    bool makesTransports = true;
    std::string startedAddress;
    std::vector<uint16_t> startedPorts;
    // Counted on the engine thread, read by the test's thread while the engine runs.
    std::atomic<int> starts{0};
    std::atomic<int> stops{0};
    std::atomic<int> pauses{0};
    std::atomic<int> resumes{0};
    // Holds "connected", "receive", "mobile", "wifi" or "error " with the message, in the order
    // the calls came.
    std::vector<std::string> tunEvents;
    std::vector<std::string> asked; // "tcp 10.0.0.1:80 tunnel"
    // Makes the flows' transports ("tcp", "udp", "icmp"); unset: transports that carry nothing.
    TransportMaker transportMaker;

private:
    std::shared_ptr<kvproxy::OutputTransportBase> transport(const char* protocol, kvproxy::EndPointAdapter& first)
    {
        // Recorded before the outcome is chosen, so refused flows are listed too.
        asked.push_back(std::string(protocol) + " " + first.addressPortText() + " " + first.divertType());
        if (!makesTransports) {
            return nullptr;
        }
        if (transportMaker) {
            // The maker's result is passed on as it is, including a null pointer for a protocol it
            // does not serve.
            return transportMaker(protocol, first);
        }
        return std::make_shared<NamedTransport>(kind);
    }
};

// A tun device without a real interface: it keeps the options and the packets sent to it and
// reports itself connected through the event loop.
class RecordingTunDevice : public kvproxy::TunDevice {
public:
    RecordingTunDevice(std::shared_ptr<boost::asio::io_context> io, kvproxy::TunDeviceParent& parent)
        : io(std::move(io)), parent(parent)
    {
    }

    // The ipv4 argument is not recorded, and vpnIp4 answers its fixed address whatever was passed.
    void start(const std::string& optionText, const std::string& ipv4) override
    {
        options = optionText;
        started = true;
        if (connectOnStart) {
            // Posted rather than called directly, so the parent does not hear of the connection
            // from inside its own call to start. This needs a loop in io, and both the device and
            // the parent must still exist when the handler runs.
            boost::asio::post(*io, [this] { parent.onTunConnected(*this); });
        }
    }
    void stop() override { stopped = true; }
    bool sendPacket(kvproxy::BufferPtr& buffer) override
    {
        // Copies the bytes, so the record stays valid when the buffer is changed or released
        // later.
        sent.emplace_back(reinterpret_cast<const char*>(buffer->data()), buffer->size());
        return true;
    }
    std::string tunName() const override { return "tun7"; }
    std::string vpnIp4() const override { return "10.10.10.2"; }
    std::string vpnIp6() const override { return ""; }
    std::string vpnGateway4() const override { return "10.10.10.1"; }
    std::string vpnGateway6() const override { return ""; }
    std::string deviceIndex() const override { return ""; }
    std::string deviceGuid() const override { return ""; }

    std::shared_ptr<boost::asio::io_context> io;
    // A reference that is not owned; the parent must outlive the device.
    kvproxy::TunDeviceParent& parent;
    // Read once in start, so clear it between the making of the device and its start to hold the
    // connection back.
    bool connectOnStart = true;
    bool started = false;
    bool stopped = false;
    std::string options;
    std::vector<std::string> sent;
};

// The engine parts seam with stand-ins: every control object it makes, the processor and the
// tun client are kept for the test to inspect.
// A HA relay group's session that records the relay it would connect to instead of connecting.
class StandInHaProxy : public kvproxy::HaProxyControlSession {
public:
    using HaProxyControlSession::HaProxyControlSession;
    using HaProxyControlSession::start;
    // Without the using declaration for start, this override would hide the base's other overloads
    // of that name. A call to this form stores its arguments and does not reach the base.
    void start(const std::string& address, const std::vector<uint16_t>& ports) override
    {
        startedAddress = address;
        startedPorts = ports;
    }
    std::string startedAddress;
    std::vector<uint16_t> startedPorts;
};

class StandInParts : public kvproxy::EngineParts {
public:
    using IoContextPtr = kvproxy::IoContextPtr;

    std::shared_ptr<kvproxy::ControlBase> makeControlSession(kvproxy::clientSessionDelegator* delegator,
                                                             IoContextPtr io, uint32_t gameId, uint32_t mode) override
    {
        return keep("session", delegator, io, gameId, mode, true);
    }
    std::shared_ptr<kvproxy::ControlBase> makeHookControlSession(kvproxy::clientSessionDelegator* delegator,
                                                                 IoContextPtr io, uint32_t gameId,
                                                                 uint32_t mode) override
    {
        return keep("hook", delegator, io, gameId, mode, true);
    }
    std::shared_ptr<kvproxy::ControlBase> makeHopControlSession(kvproxy::clientSessionDelegator* delegator,
                                                                IoContextPtr io, uint32_t gameId, uint32_t mode,
                                                                const std::vector<kvproxy::LinkPath>&) override
    {
        // The link paths are dropped, so a test cannot read them back from the control.
        return keep("hop", delegator, io, gameId, mode, true);
    }
    std::shared_ptr<kvproxy::ControlBase> makeVlessControlSession(kvproxy::clientSessionDelegator* delegator,
                                                                  IoContextPtr io, uint32_t gameId,
                                                                  uint32_t mode) override
    {
        return keep("vless", delegator, io, gameId, mode, true);
    }
    std::shared_ptr<kvproxy::ControlBase> makeVpnControlManager(kvproxy::clientSessionDelegator* delegator,
                                                                IoContextPtr io, uint32_t gameId, uint32_t mode,
                                                                std::string&) override
    {
        // The string reference is left untouched.
        return keep("vpn", delegator, io, gameId, mode, true);
    }
    std::shared_ptr<kvproxy::ControlBase> makeCn2ControlSession(kvproxy::clientSessionDelegator* delegator,
                                                                IoContextPtr io, uint32_t gameId,
                                                                uint32_t mode) override
    {
        return keep("cn2", delegator, io, gameId, mode, false);
    }
    std::shared_ptr<kvproxy::ControlBase> makeMultiAreaControlSession(kvproxy::clientSessionDelegator* delegator,
                                                                      IoContextPtr io, uint32_t gameId,
                                                                      const std::string& area) override
    {
        // The area is part of the label: area "eu" is found with control("area eu"). No mode is
        // passed in, so the control reports 0.
        return keep("area " + area, delegator, io, gameId, 0, false);
    }
    std::shared_ptr<kvproxy::HaProxyControlSession>
    makeHaProxyControlSession(kvproxy::clientSessionDelegator* delegator, IoContextPtr io, uint32_t gameId,
                              const std::string& outTag) override
    {
        auto session = std::make_shared<StandInHaProxy>(delegator, io, gameId, outTag);
        // The session is built before the lock is taken, so the lock covers only the change to the
        // list.
        std::lock_guard<std::mutex> lock(mutex);
        haProxies.push_back(session);
        return session;
    }
    std::shared_ptr<kvproxy::ControlBase> makeMultiAreaHopControlSession(kvproxy::clientSessionDelegator* delegator,
                                                                         IoContextPtr io, uint32_t gameId,
                                                                         const std::string& area,
                                                                         const std::vector<kvproxy::LinkPath>&) override
    {
        // The prefix differs from "area ", so the hop and the plain control of the same area can
        // be told apart.
        return keep("areahop " + area, delegator, io, gameId, 0, false);
    }
    std::shared_ptr<kvproxy::ControlBase> makeMultiProcessControlSession(kvproxy::clientSessionDelegator* delegator,
                                                                         IoContextPtr io, uint32_t gameId) override
    {
        // Reports mode 6. The flag is combined with login in keep, so with login false this
        // control does not log in even when loginProcessGames is true.
        return keep("process", delegator, io, gameId, 6, loginProcessGames);
    }
    std::shared_ptr<kvproxy::DataProcessDelegator> makeLwipManager(IoContextPtr, uint32_t gameId) override
    {
        // Each call overwrites the id and the processor, so a test sees only the latest one made.
        processorGameId = gameId;
        processor = std::make_shared<RecordingProcessor>();
        processor->initialFails = processorInitialFails;
        return processor;
    }
    std::shared_ptr<kvproxy::DataProcessDelegator> makeRpcManager(IoContextPtr io, uint32_t gameId) override
    {
        // A virtual call: a subclass that overrides makeLwipManager also changes what this method
        // and makeHookManager return.
        return makeLwipManager(io, gameId);
    }
    std::shared_ptr<kvproxy::DataProcessDelegator> makeHookManager(IoContextPtr io, uint32_t gameId) override
    {
        return makeLwipManager(io, gameId);
    }
    kvproxy::TunDeviceFactory tunDeviceFactory() override
    {
        // The factory captures this, so the parts object must outlive each copy of the factory
        // that may still be called.
        return [this](IoContextPtr io, kvproxy::TunDeviceParent& parent, const kvproxy::TunDeviceSettings&) {
            // Replaces the device kept before. This member is not covered by the mutex.
            tunClient = std::make_shared<RecordingTunDevice>(io, parent);
            return tunClient;
        };
    }

    // Returns the first control made with exactly this label, or null if there is none yet. Later
    // ones with the same label are reached only through controls. The lock protects the search;
    // the fields of the returned control follow their own rules.
    std::shared_ptr<RecordingControl> control(const std::string& kind) const
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& made : controls) {
            if (made->kind == kind) {
                return made;
            }
        }
        return nullptr;
    }
    // The HA sessions made so far (they are made on the engine thread).
    size_t haProxyCount() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return haProxies.size();
    }

    // Guards controls and haProxies, which grow on the engine thread while a test looks at them.
    // It is mutable so that the const readers can lock it.
    mutable std::mutex mutex;
    // Shared ownership keeps the controls readable after the engine has released them.
    std::vector<std::shared_ptr<RecordingControl>> controls;
    std::vector<std::shared_ptr<StandInHaProxy>> haProxies;
    std::shared_ptr<RecordingProcessor> processor;
    uint32_t processorGameId = 0;
    std::shared_ptr<RecordingTunDevice> tunClient;
    // The master switch for logins: false keeps each control made afterwards from reporting one.
    bool login = true;
    bool loginProcessGames = false;
    bool processorInitialFails = false;
    // Given to every control object made from here on: see RecordingControl::parsesAddress.
    bool parseStartAddresses = false;
    // Given to every control object made from here on.
    TransportMaker transportMaker;

private:
    // The common end of the factory methods that make a RecordingControl. logsIn says whether that
    // kind may log in at all, and the login member can still turn it off.
    std::shared_ptr<kvproxy::ControlBase> keep(const std::string& kind, kvproxy::clientSessionDelegator* delegator,
                                               IoContextPtr io, uint32_t gameId, uint32_t mode, bool logsIn)
    {
        auto control = std::make_shared<RecordingControl>(kind, delegator, io, gameId, mode);
        control->loginOnStart = logsIn && login;
        control->transportMaker = transportMaker;
        control->parsesAddress = parseStartAddresses;
        // Taken only after the control is fully set up, so a test thread that finds it in the list
        // sees its final switches.
        std::lock_guard<std::mutex> lock(mutex);
        controls.push_back(control);
        return control;
    }
};

} // namespace kvtest
