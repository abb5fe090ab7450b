// The engine client as the helper's shell holds it: the shell makes one with createVpnClient,
// initialises it once, runs start() on the thread that becomes the engine thread, drives it from
// its own threads while it runs (requests reach the engine thread through the control pipe or a
// posted task) and de-initialises it at the end.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/ConnectInfo.h"
#include "client/UploadEvent.h"
#include "platform/store/ConfigStore.h"
#include "session/ControlSettings.h"

namespace kvproxy {

class EngineParts;
class TunBuilderBase;

class VpnClientBase {
public:
    using SocketCallback = std::function<bool(int fd, bool flag)>;
    using LogCallback = std::function<void(const std::string& line)>;

    virtual ~VpnClientBase() = default;

    // Runs one engine: checks and reads the start configuration, starts the relay control object
    // of its mode and runs the event loop on the calling thread until the engine is stopped.
    // Returns 1 after a run, 0 when the configuration was refused or the run failed.
    virtual int start(const std::string& startConfig, TunBuilderBase* builder, SocketCallback socketCallback) = 0;
    // Any thread: stops the running engine (its event loop ends, start() returns).
    virtual void requestStop() = 0;
    // Once, before the first start: installs the log line callback and the event callbacks.
    virtual void initial(LogCallback logCallback) = 0;
    virtual bool pause() = 0;
    virtual bool resume(const std::string& localAddress) = 0;
    // Checks and applies the divert configuration; false when it was refused.
    virtual bool startDivert(const std::string& divertConfig) = 0;
    // The last call: empties the client and the engine-wide singletons.
    virtual void deInitial() = 0;
    virtual ConnectInfo getConnectInfo() = 0;
    virtual void switchCn2Download(bool on) = 0;
    virtual void addProcessDivert(const std::string& text) = 0;
    virtual void delProcessDivert(const std::string& text) = 0;
    virtual void postGameOperations(const std::string& text) = 0;
    virtual void reservedOperation() = 0;
    // Named commands with untyped arguments ("waitingToStop", "dnsRequestDispatch", ...).
    virtual void registerCallback(const char* name, void** args, uint64_t count) = 0;
};

// Settings of the engine that come from the process hosting it.
struct EngineOptions {
    // The control objects, processors and tun client of the modes; null: the built-in ones.
    std::shared_ptr<EngineParts> parts;
    // The local management socket (a Unix datagram socket that root and the group may use);
    // empty: none.
    std::string managementSocketPath;
    std::string managementGroup;
    // The users the install recorded, trusted beside root and the management group on the
    // engine's loopback listeners.
    std::vector<uid_t> trustedUsers;
    // The divert RPC receiver's socket (root and the management group may send to it); empty: none.
    std::string divertRpcSocketPath;
    // The host the engine resolves once at start to learn whether name resolution works; empty:
    // no probe.
    std::string dnsProbeHost = "www.example.com";
    // The configuration store the tun device changes the DNS settings through (the resolver file
    // and the state directory); each run makes its own store over them.
    platform::ConfigStoreSettings systemStore;
    // Whether the tun device is opened with offloads where the kernel has them (large TCP
    // segments read and written); off: one packet per read and write. Never in mode 1, whose
    // packets may go into a relay tunnel as they are.
    bool tunOffload = true;
    // What the relay control sessions of each run share (CA bundle, path password, ...).
    ControlSettings control;
};

// The caller owns the client.
VpnClientBase* createVpnClient(UploadEventCallback eventCallback);
VpnClientBase* createVpnClient(UploadEventCallback eventCallback, EngineOptions options);

// The name of the divert driver of a client mode: 6 "nfs", 7 "hook", 8 "vpn", 9 "wfp",
// 13 "ntkernel", anything else "Unknown".
const char* divertDriverName(int kind);

} // namespace kvproxy
