// The stack's diagnostics as engine log lines, its random numbers from the engine's source.
#include "lwip/StackPort.h"

#include "common/EngineThread.h"
#include "common/FarloLog.h"
#include "common/SystemInfo.h"
#include "lwip/port.h"

namespace kvproxy {

namespace {

// Levels other than error and warning, including values the enum may gain, are logged as debug.
FarloLog::Level logLevelOf(enum lwip_diag_level level)
{
    switch (level) {
    case LWIP_DIAG_ERROR:
        return FarloLog::Err;
    case LWIP_DIAG_WARN:
        return FarloLog::Warn;
    default:
        return FarloLog::Debug;
    }
}

bool diagEnabled(enum lwip_diag_level level)
{
    // Uses the same mapping as diagWrite, so the level asked about is the level the line is
    // written at.
    return Singleton<FarloLog>::instance()->enabled(logLevelOf(level));
}

void diagWrite(enum lwip_diag_level level, const char* line)
{
    FarloLog* log = Singleton<FarloLog>::instance();
    switch (logLevelOf(level)) {
    case FarloLog::Err:
        // The line is passed as an argument, not as the format, so a percent sign in it is printed
        // as it stands.
        log->error("stack", 0, "%s", line);
        break;
    case FarloLog::Warn:
        log->warn("stack", 0, "%s", line);
        break;
    default:
        log->debug("stack", 0, "%s", line);
        break;
    }
}

} // namespace

void wireStackPort()
{
    // Both hooks go in together as one pair.
    lwip_port_set_diag({diagEnabled, diagWrite});
    lwip_port_set_rand(randomU32);
    lwip_port_set_core_check(onEngineThread);
}

} // namespace kvproxy
