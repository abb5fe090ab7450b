// Command line of the helper daemon.
#include "shell/ShellSettings.h"

#include <charconv>

namespace kvshell {

// Holds the usage text and the parser that lays command line options over the default settings.
// The parser goes through the arguments once, left to right: plain switches are handled first, and
// what remains is taken as an option with its value in the next argument. The first error ends it
// with a message and no settings; main.cpp then prints that message and the usage. A new option
// needs a branch in the parser and a mention in the usage text.
std::string shellUsage()
{
    return std::string("usage: ") + kHelperName +
           " [--foreground] [--version] [--restore] [--grant-access] [--users-file PATH] [--socket PATH] "
           "[--socket-mode OCTAL] [--group NAME]"
           " [--message-folder PATH] [--resolv-conf PATH] [--state-directory DIR] [--management-socket PATH]"
           " [--divert-rpc-socket PATH]"
           " [--dns-probe-host HOST]"
           " [--relay-ca-file PATH] [--relay-ca-path DIR]"
           " [--tun-offload on|off]";
}

std::optional<ShellSettings> parseShellArguments(const std::vector<std::string>& arguments, std::string& error)
{
    ShellSettings settings;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& option = arguments[i];
        if (option == "--foreground") {
            settings.foreground = true;
            continue;
        }
        if (option == "--version") {
            settings.printVersion = true;
            continue;
        }
        if (option == "--restore") {
            settings.restoreOnly = true;
            continue;
        }
        if (option == "--grant-access") {
            settings.grantOnly = true;
            continue;
        }
        // Only options with a value get this far, so an unknown word in last place ends here as
        // well.
        if (i + 1 >= arguments.size()) {
            error = "unknown option or missing value: " + option;
            return std::nullopt;
        }
        // The next argument is taken whatever it looks like, even if it starts with dashes. When
        // an option is repeated, the last value stays.
        const std::string& value = arguments[++i];
        if (option == "--socket") {
            settings.channel.socketPath = value;
        } else if (option == "--socket-mode") {
            unsigned mode = 0;
            const auto [end, failure] = std::from_chars(value.data(), value.data() + value.size(), mode, 8);
            // Base 8 reads "660" as 6*64 + 6*8 = 432, which is 0660. "68" stops at the 8 and fails
            // the end test, an empty value fails to parse, and "1000" is 512, above the limit of
            // 511.
            if (failure != std::errc() || end != value.data() + value.size() || mode > 0777) {
                error = "invalid socket mode: " + value;
                return std::nullopt;
            }
            settings.channel.socketMode = static_cast<mode_t>(mode);
        } else if (option == "--group") {
            // One option sets both groups, so the socket and the message folder stay open to the
            // same people.
            settings.channel.groupName = value;
            settings.messages.groupName = value;
        } else if (option == "--users-file") {
            settings.usersFile = value;
        } else if (option == "--message-folder") {
            settings.messages.path = value;
        } else if (option == "--resolv-conf") {
            settings.systemStore.resolvConfPath = value;
        } else if (option == "--state-directory") {
            settings.systemStore.stateDirectory = value;
        } else if (option == "--management-socket") {
            settings.managementSocketPath = value;
        } else if (option == "--divert-rpc-socket") {
            settings.divertRpcSocketPath = value;
        } else if (option == "--dns-probe-host") {
            settings.dnsProbeHost = value;
        } else if (option == "--relay-ca-file") {
            settings.relayCaFile = value;
        } else if (option == "--relay-ca-path") {
            settings.relayCaPath = value;
        } else if (option == "--tun-offload") {
            if (value != "on" && value != "off") {
                error = "invalid tun offload (on or off): " + value;
                return std::nullopt;
            }
            settings.tunOffload = value == "on";
        } else {
            error = "unknown option: " + option;
            return std::nullopt;
        }
    }
    return settings;
}

} // namespace kvshell
