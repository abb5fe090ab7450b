// Port set-up of the HTTP-filter service controller.
#include "http/SuperProxyStart.h"

#include "common/FarloLog.h"

namespace kvproxy {

bool SuperProxyStart::allocatePorts(uint32_t count)
{
    constexpr uint32_t kEnd = 65535; // exclusive
    const uint32_t available = kEnd - kFirstCandidatePort;
    if (count > available) {
        KV_LOG_ERROR("filter proxy start failed: `Available Tcp Port were empty!`");
        return false;
    }
    if (count >= 1) {
        m_firstPort = kFirstCandidatePort;
    }
    if (count >= 2) {
        m_secondPort = kFirstCandidatePort + 1;
    }
    return true;
}

bool SuperProxyStart::buildConfig(const std::string& /*divertText*/)
{
    return false;
}

void SuperProxyStart::start()
{
}

} // namespace kvproxy
