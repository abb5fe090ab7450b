// What the engine bridge (KVProxyClient) calls on its delegate: the engine's events, errors, log
// lines and reports, and the tun-builder settings it is asked to apply. The adapter implements
// the client group; the tun-builder group answers false unless a delegate applies settings.
#pragma once

#include <cstdint>
#include <string>

namespace kvshell {

class KVVPNClientDelegate {
public:
    virtual ~KVVPNClientDelegate() = default;

    // Client group: called on the thread that raised them (the engine thread, or the start thread
    // during the start).
    virtual void clientEventName(const std::string& name, int64_t code, const std::string& message) = 0;
    virtual void clientErrorName(const std::string& name, bool fatal, const std::string& message) = 0;
    virtual void clientLogMessage(const std::string& line) = 0;
    virtual void clientMutiTunnelData(const std::string& text) = 0;
    virtual void clientPingData(const std::string& text) = 0;
    virtual void tick() = 0;
    virtual void resetSettings() = 0;

    // Tun-builder group.
    virtual bool setRemoteAddress(const std::string& address) { return false; }
    virtual bool addIPV4Address(const std::string& address, const std::string& mask, const std::string& gateway)
    {
        return false;
    }
    virtual bool addIPV6Address(const std::string& address, unsigned prefixLength, const std::string& gateway)
    {
        return false;
    }
    virtual bool addIPV4Route(const std::string& address, const std::string& mask, bool exclude) { return false; }
    virtual bool addIPV6Route(const std::string& address, unsigned prefixLength, bool exclude) { return false; }
    virtual bool addDNS(const std::string& address) { return false; }
    virtual bool addSearchDomain(const std::string& domain) { return false; }
    virtual bool addProxyBypassHost(const std::string& host) { return false; }
    virtual bool setMTU(int mtu) { return false; }
    virtual bool setProxyAutoConfigurationURL(const std::string& url) { return false; }
    // protocol 0 HTTP, 1 HTTPS.
    virtual bool setProxyServer(const std::string& host, int port, int protocol) { return false; }
};

} // namespace kvshell
