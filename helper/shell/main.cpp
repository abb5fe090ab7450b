// Entry point of the helper daemon: run in the foreground it binds the service channel's socket
// itself; started by the service manager it takes the socket that manager passes.
#include <cstdio>
#include <string>
#include <vector>

#include "client/EngineWiring.h"
#include "platform/channel/SocketActivation.h"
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
        // gets its own DNS servers back at once, not at the helper's next start.
        const bool restored = platform::makeLinuxConfigStore(settings->systemStore)->restoreLeftovers();
        std::printf("%s\n", restored ? "restored the system settings the helper left" : "nothing to restore");
        return 0;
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
