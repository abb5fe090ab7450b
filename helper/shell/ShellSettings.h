// The helper daemon's settings: where its sockets and message folder live, which group may use
// them, and the system files it reads. Defaults are the installed system's; tests and developers
// point them elsewhere on the command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/channel/MessageFolder.h"
#include "platform/channel/ServiceChannelServer.h"

namespace kvshell {

inline constexpr const char* kHelperName = "com.palvik.Quillmoor.helper";
// The version the app asks for with getVersion.
inline constexpr const char* kHelperVersion = "1.2.1";

struct ShellSettings {
    platform::ServiceChannelSettings channel;
    platform::MessageFolderSettings messages;
    std::string resolvConfPath = "/etc/resolv.conf";
    // The engine's local management socket; empty: none.
    std::string managementSocketPath = "/run/com.palvik.Quillmoor.helper.mgmt.sock";
    // The host the engine resolves once per start; empty: no probe.
    std::string dnsProbeHost = "www.example.com";
    bool foreground = false;
    bool printVersion = false;
};

// Reads "--foreground", "--version", "--socket PATH", "--socket-mode OCTAL", "--group NAME" (the
// group of the sockets and the message folder), "--message-folder PATH", "--resolv-conf PATH",
// "--management-socket PATH" (empty: none) and "--dns-probe-host HOST". None, with `error`,
// for anything else.
std::optional<ShellSettings> parseShellArguments(const std::vector<std::string>& arguments, std::string& error);

std::string shellUsage();

} // namespace kvshell
