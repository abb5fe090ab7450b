// Traffic counters of one tun session. The tun packet I/O adds every packet it reads from and
// writes to the device. Counted on the engine thread; shared by pointer with the tun client.
#pragma once

#include <cstdint>
#include <string>

#include "common/RC.h"
#include "common/RCPtr.h"

namespace kvproxy {

class SessionStats : public RC<thread_safe_refcount> {
public:
    // Error kinds the packet I/O reports.
    enum Error { TUN_READ_ERROR = 14, TUN_WRITE_ERROR = 15, TUN_FRAME_ERROR = 16 };

    // Told of every I/O failure; the failure itself is logged where it happens.
    void error(Error, const std::string& = std::string()) {}

    uint64_t m_tunBytesIn = 0;
    uint64_t m_tunBytesOut = 0;
    uint64_t m_tunPacketsIn = 0;
    uint64_t m_tunPacketsOut = 0;
};

} // namespace kvproxy
