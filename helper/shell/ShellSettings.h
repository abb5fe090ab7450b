// The helper daemon's settings: where its sockets and message folder live, which group may use
// them, and the system files it reads. Defaults are the installed system's; tests and developers
// point them elsewhere on the command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/channel/MessageFolder.h"
#include "platform/channel/ServiceChannelServer.h"
#include "platform/store/ConfigStore.h"

namespace kvshell {

inline constexpr const char* kHelperName = "com.palvik.Quillmoor.helper";
// The version the app asks for with getVersion.
inline constexpr const char* kHelperVersion = "1.2.1";

struct ShellSettings {
    platform::ServiceChannelSettings channel;
    platform::MessageFolderSettings messages;
    // The resolver file the DNS queries read and the tun device changes, and the state directory
    // where the configuration store keeps its records and the resolver file's original.
    platform::ConfigStoreSettings systemStore;
    // The engine's local management socket; empty: none.
    std::string managementSocketPath = "/run/com.palvik.Quillmoor.helper.mgmt.sock";
    // Where the engine's divert RPC receiver listens when a divert document switches it on (root
    // and the group may send to it); empty: never.
    std::string divertRpcSocketPath = "/run/com.palvik.Quillmoor.helper.divert.sock";
    // The host the engine resolves once per start; empty: no probe.
    std::string dnsProbeHost = "www.example.com";
    // Where the relays' TLS certificates are checked against (both empty: the system's CA store).
    std::string relayCaFile;
    std::string relayCaPath;
    // The tun device with offloads where the kernel has them; off: one packet per read and write.
    bool tunOffload = true;
    bool foreground = false;
    bool printVersion = false;
    // The users who installed the helper, one user id a line, in a file only root may change: they
    // may use the helper besides root and the group (the install writes it).
    std::string usersFile = "/etc/com.palvik.Quillmoor.helper/users";
    // Only give those users access to the service channel's socket, then exit: run by the service
    // manager once it has made the socket, before any of them connects.
    bool grantOnly = false;
    // Only put back what a helper that ended without its tear-down (killed, crashed) left in the
    // system settings, then exit: the service unit's stop action.
    bool restoreOnly = false;
};

// Reads "--foreground", "--version", "--restore", "--grant-access", "--users-file PATH", "--socket PATH",
// "--socket-mode OCTAL", "--group NAME" (the group of the sockets and the message folder), "--message-folder PATH",
// "--resolv-conf PATH",
// "--state-directory DIR", "--management-socket PATH" (empty: none), "--divert-rpc-socket PATH" (empty: none),
// "--dns-probe-host HOST", "--relay-ca-file PATH", "--relay-ca-path DIR" and "--tun-offload on|off". None, with
// `error`, for anything else.
std::optional<ShellSettings> parseShellArguments(const std::vector<std::string>& arguments, std::string& error);

std::string shellUsage();

} // namespace kvshell
