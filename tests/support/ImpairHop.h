// The impairing UDP hop (tests/relay/impair_hop.py) run beside a test: datagrams to port() reach
// the target with the loss, delay, reordering and duplication asked for, and the answers come back
// the same way. Stopped when the object goes away.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/BackgroundProcess.h"

namespace kvtest {

struct ImpairSettings {
    double loss = 0; // probability per datagram and direction
    double delayMs = 0;
    double jitterMs = 0;
    double reorder = 0;
    double duplicate = 0;
    int seed = 1;
    int dropEveryUp = 0;               // also drop every Nth datagram toward the target (0: none)
    std::string address = "127.0.0.1"; // the hop listens on it and sends to the target there
};

class ImpairHop {
public:
    ImpairHop(uint16_t targetPort, const ImpairSettings& settings);
    ~ImpairHop();
    ImpairHop(const ImpairHop&) = delete;
    ImpairHop& operator=(const ImpairHop&) = delete;

    uint16_t port() const { return m_port; }
    // A counter such as "up_forwarded", "down_dropped" (0 when not counted yet).
    int64_t counter(const std::string& name);
    // Changes an impairment while the hop runs ("loss", "delay", ...); true when taken.
    bool set(const std::string& name, double value);

private:
    // One control-socket command and its answer line.
    std::string command(const std::string& line);

    std::string m_folder;
    std::string m_address; // where the hop and its control socket listen
    uint16_t m_port = 0;
    uint16_t m_controlPort = 0;
    std::unique_ptr<BackgroundProcess> m_process;
};

} // namespace kvtest
