// Entry point of the helper daemon: run in the foreground it binds the service channel's socket
// itself; started by the service manager it takes the socket that manager passes.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "client/EngineWiring.h"
#include "platform/channel/SocketActivation.h"
#include "platform/channel/UserAccess.h"
#include "platform/store/ConfigStore.h"
#include "shell/ProxyConfigHelper.h"
#include "shell/ShellSettings.h"

int main(int argc, char** argv)
{
    std::vector<std::string> arguments(argv + 1, argv + argc);
    std::string error;
    std::optional<kvshell::ShellSettings> settings = kvshell::parseShellArguments(arguments, error);
    if (!settings) {
        std::fprintf(stderr, "%s\n%s\n", error.c_str(), kvshell::shellUsage().c_str());
        return 2;
    }
    if (settings->printVersion) {
        std::printf("%s\n", kvshell::kHelperVersion);
        return 0;
    }
    if (settings->restoreOnly) {
        // Run by the service manager once the helper has ended, however it ended: the machine
        // gets its own DNS servers, routes, addresses and IP forwarding back at once, not at the
        // helper's next start.
        std::vector<std::string> done;
        const bool restored = platform::makeLinuxConfigStore(settings->systemStore)->restoreLeftovers(&done);
        std::printf("%s\n", restored ? "restored the system settings the helper left" : "nothing to restore");
        for (const std::string& line : done) {
            std::printf("  %s\n", line.c_str());
        }
        return 0;
    }
    // The users who installed the helper may use it at once, before a new login puts them in its
    // group.
    std::string usersError;
    settings->channel.users = platform::readTrustedUserList(settings->usersFile, usersError);
    if (!usersError.empty() && ::access(settings->usersFile.c_str(), F_OK) == 0) {
        std::fprintf(stderr, "installing users not read: %s\n", usersError.c_str());
    }
    if (settings->grantOnly) {
        const bool granted = platform::grantUsers(settings->channel.socketPath, settings->channel.users, 06);
        std::printf("%s %zu installing user(s) access to %s%s\n", granted ? "gave" : "could not give",
                    settings->channel.users.size(), settings->channel.socketPath.c_str(),
                    granted ? "" : (std::string(": ") + std::strerror(errno)).c_str());
        return 0; // the socket stays usable by root and the group either way
    }
    std::optional<int> adopted;
    const std::vector<int> passed = platform::takeListenFds();
    if (!passed.empty()) {
        adopted = passed.front();
    }
    kvproxy::wireEngineServices();
    kvshell::ProxyConfigHelper helper(*settings);
    return helper.runResume(adopted);
}
