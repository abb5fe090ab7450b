// The registry of identifier-keyed pings: the link detectors start TCP and UDP pings under numbers
// of their own choosing, all on one io_context and reporting through the one callback the registry
// was made with, and stop them by number. Engine thread only.
#pragma once

#include <map>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>

#include "ping/proxy/PingKinds.h"
#include "ping/proxy/TcpPing.h"
#include "ping/proxy/UdpPing.h"

namespace proxyPing {

class PingProxy {
public:
    PingProxy(std::shared_ptr<boost::asio::io_context> io, PingCallback callback);
    // Stops every ping still registered: TCP first, then UDP.
    ~PingProxy();

    // Creates, registers (replacing, unstopped, a ping under the same number) and starts a ping
    // of the type; any other type does nothing.
    void startPing(int id, const std::string& address, PINGTYPE type, unsigned port);
    void stopTcpPing(int id);
    void stopUdpPing(int id);

    size_t tcpPings() const { return m_tcpPings.size(); }
    size_t udpPings() const { return m_udpPings.size(); }

private:
    std::shared_ptr<boost::asio::io_context> m_ioContext;
    std::map<int, std::shared_ptr<TcpPing>> m_tcpPings;
    std::map<int, std::shared_ptr<UdpPing>> m_udpPings;
    PingCallback m_callback;
};

} // namespace proxyPing
