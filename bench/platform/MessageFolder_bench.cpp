// Cost of handing one log line to the app through the message folder, the price of every engine
// log line. Compared: a sync to disk per message (syncInterval 0, the folder's former behaviour)
// against the bounded interval the daemon uses (1 s: at most one sync per second). Measured on
// the file system of /tmp, wall time per message, 5 repetitions; the bound to meet is that a
// message costs far less than a new flow's set-up (tens of microseconds), which a sync (about a
// millisecond or more on a shared disk) does not.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "platform/channel/MessageFolder.h"

namespace {

void BM_MessageFolderLogLine(benchmark::State& state)
{
    char pattern[] = "/tmp/kv-bench-messages-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    const std::string root = pattern;
    {
        platform::MessageFolderSettings settings;
        settings.path = root + "/kProxyConfigHelperMessage";
        settings.groupName = "adm";
        settings.syncInterval = std::chrono::milliseconds(state.range(0));
        platform::MessageFolder folder(settings);
        std::string error;
        if (!folder.prepare(error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        const std::string line = "\"[2026-12-14 05:00:00.000] [proxy] [info] close match session:10.77.2.2:7002\"";
        for (auto _ : state) {
            if (!folder.write("kAccLogMessageNotification", line, error)) {
                state.SkipWithError(error.c_str());
                break;
            }
        }
    }
    std::system(("rm -rf " + root).c_str());
}
BENCHMARK(BM_MessageFolderLogLine)->Arg(0)->Arg(1000)->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(5);

} // namespace
