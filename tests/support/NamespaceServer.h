// A Python server a namespace test runs beside itself in one of its namespaces, ready once it
// accepts TCP connections on its loopback port there.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/BackgroundProcess.h"
#include "support/Eventually.h"
#include "support/NetNamespace.h"

namespace kvtest {

// Starts the Python `program` in `ns` and waits until 127.0.0.1:`port` accepts a connection
// there; none when it never does. The server is stopped when the returned object goes.
inline std::unique_ptr<BackgroundProcess> serveInNamespace(const NetNamespace& ns, const std::string& program,
                                                           uint16_t port)
{
    auto server = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{"ip", "netns", "exec", ns.name(), "python3", "-c", program});
    const std::string probe = "import socket;socket.create_connection(('127.0.0.1'," + std::to_string(port) + "))";
    if (!eventually([&] { return ns.exec({"python3", "-c", probe}).status == 0; })) {
        return nullptr;
    }
    return server;
}

} // namespace kvtest
