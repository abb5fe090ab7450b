// Engine bridge: the engine client's owner, its callbacks, and the tun builder that forwards to
// the delegate.
#include "shell/KVProxyClient.h"

#include <cstdio>

#include "session/RelayTunnels.h"
#include "shell/ShellLog.h"

namespace kvshell {

// Relays the engine's events, log lines and tunnel settings to a delegate held by weak pointer,
// and passes control calls the other way to the engine client. A run blocks in start(), which
// initialises the client if needed and gives the engine this object as its tun builder. The
// settings the engine then makes are translated where needed, an IPv4 prefix length becoming a
// dotted mask, and the delegate decides whether each forwarded one succeeds. The mutex covers the
// initialised flag alone, not the engine calls that follow a look at it.
std::string dottedMask(unsigned prefixLength)
{
    if (prefixLength > 32) {
        return std::string();
    }
    // Shifting a 32-bit value by 32 is undefined, so prefix 0 is handled apart and gives 0.0.0.0.
    // For 20 the shift is 12, the mask 0xFFFFF000 and the text 255.255.240.0.
    const uint32_t mask = prefixLength == 0 ? 0 : 0xFFFFFFFFu << (32 - prefixLength);
    char text[16];
    std::snprintf(text, sizeof(text), "%u.%u.%u.%u", mask >> 24, (mask >> 16) & 0xFF, (mask >> 8) & 0xFF, mask & 0xFF);
    return text;
}

KVProxyClient::KVProxyClient(std::weak_ptr<KVVPNClientDelegate> delegate, kvproxy::EngineOptions options)
    : m_delegate(std::move(delegate))
{
    // Made in the body, after m_delegate is set, so an event raised during creation already finds
    // it. The callback captures this, so it must not be called once this object is gone.
    m_client.reset(
        kvproxy::createVpnClient([this](kvproxy::UploadEvent& event) { onEvent(event); }, std::move(options)));
}

bool KVProxyClient::isInitialized() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_initialized;
}

void KVProxyClient::setInitialized(bool initialized)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_initialized = initialized;
}

void KVProxyClient::init()
{
    if (isInitialized()) {
        return;
    }
    m_client->initial([this](const std::string& line) { onLog(line); });
    setInitialized(true);
}

int KVProxyClient::start(const std::string& startConfig)
{
    if (!isInitialized()) {
        init();
    }
    // The engine is given a raw pointer to this object, so the caller must hold a reference until
    // the call returns.
    return m_client->start(startConfig, this, socketProtect());
}

kvproxy::VpnClientBase::SocketCallback KVProxyClient::socketProtect()
{
    return kvproxy::protectedSocketCallback();
}

void KVProxyClient::disconnect()
{
    m_client->requestStop();
}

int KVProxyClient::pause()
{
    return isInitialized() ? (m_client->pause() ? 1 : 0) : 0;
}

int KVProxyClient::resume(const std::string& address)
{
    return isInitialized() ? (m_client->resume(address) ? 1 : 0) : 0;
}

bool KVProxyClient::startCn2(const std::string& divertConfig)
{
    return isInitialized() && m_client->startDivert(divertConfig);
}

void KVProxyClient::deInitial()
{
    if (!isInitialized()) {
        return;
    }
    m_client->deInitial();
    setInitialized(false);
}

kvproxy::ConnectInfo KVProxyClient::getConnectInfo()
{
    return isInitialized() ? m_client->getConnectInfo() : kvproxy::ConnectInfo();
}

void KVProxyClient::onEvent(kvproxy::UploadEvent& event)
{
    // Locking keeps the delegate alive for the call. A strong member would make a cycle, since the
    // adapter that serves as delegate also owns this object.
    if (std::shared_ptr<KVVPNClientDelegate> delegate = m_delegate.lock()) {
        if (event.eventName == "ADDITIONAL_NODE_UPLOAD") {
            delegate->clientPingData(event.message);
        } else {
            // The cast makes the code unsigned before it widens to the delegate's int64_t: -1
            // arrives as 4294967295.
            delegate->clientEventName(event.eventName, static_cast<uint32_t>(event.code), event.message);
        }
    }
    shellLog("eventName = %s, eventMsg = %s", event.eventName.c_str(), event.message.c_str());
}

void KVProxyClient::onLog(const std::string& line)
{
    if (std::shared_ptr<KVVPNClientDelegate> delegate = m_delegate.lock()) {
        delegate->clientLogMessage(line);
    }
}

bool KVProxyClient::tun_builder_begin()
{
    if (std::shared_ptr<KVVPNClientDelegate> delegate = m_delegate.lock()) {
        delegate->resetSettings();
    }
    // True even without a delegate; the settings that need one then answer false.
    return true;
}

bool KVProxyClient::tun_builder_set_remote_address(const std::string& address, bool /*ipv6*/)
{
    std::shared_ptr<KVVPNClientDelegate> delegate = m_delegate.lock();
    return delegate && delegate->setRemoteAddress(address);
}

bool KVProxyClient::tun_builder_set_session_name(const std::string& name)
{
    std::shared_ptr<KVVPNClientDelegate> delegate = m_delegate.lock();
    return delegate && delegate->setSessionName(name);
}

int KVProxyClient::tun_builder_establish()
{
    std::shared_ptr<KVVPNClientDelegate> delegate = m_delegate.lock();
    // The handle is asked for only after the delegate has established the tunnel; -1 tells the
    // engine there is none.
    if (!delegate || !delegate->establishTunnel()) {
        return -1;
    }
    return delegate->socketHandle();
}

void KVProxyClient::tun_builder_teardown(bool /*disconnect*/)
{
    if (std::shared_ptr<KVVPNClientDelegate> delegate = m_delegate.lock()) {
        delegate->resetSettings();
    }
}

bool KVProxyClient::tun_builder_add_address(const std::string& address, unsigned prefixLength,
                                            const std::string& gateway, bool ipv6, bool /*net30*/)
{
    std::shared_ptr<KVVPNClientDelegate> delegate = m_delegate.lock();
    if (!delegate) {
        return false;
    }
    // The engine's "UNSPEC" means no gateway, which the delegate is told with an empty string.
    const std::string via = gateway == "UNSPEC" ? std::string() : gateway;
    return ipv6 ? delegate->addIPV6Address(address, prefixLength, via)
                : delegate->addIPV4Address(address, dottedMask(prefixLength), via);
}

bool KVProxyClient::addRoute(const std::string& address, unsigned prefixLength, bool ipv6, bool exclude)
{
    std::shared_ptr<KVVPNClientDelegate> delegate = m_delegate.lock();
    if (!delegate) {
        return false;
    }
    // Ranges are left to the delegate: an IPv4 length of 33 reaches it as an empty mask, an IPv6
    // length as given.
    return ipv6 ? delegate->addIPV6Route(address, prefixLength, exclude)
                : delegate->addIPV4Route(address, dottedMask(prefixLength), exclude);
}

bool KVProxyClient::tun_builder_add_route(const std::string& address, unsigned prefixLength, int /*metric*/, bool ipv6)
{
    return addRoute(address, prefixLength, ipv6, false);
}

bool KVProxyClient::tun_builder_exclude_route(const std::string& address, unsigned prefixLength, int /*metric*/,
                                              bool ipv6)
{
    return addRoute(address, prefixLength, ipv6, true);
}

bool KVProxyClient::tun_builder_reroute_gw(bool ipv4, bool ipv6, unsigned /*flags*/)
{
    if (ipv4 && !addRoute("0.0.0.0", 0, false, false)) {
        return false;
    }
    if (ipv6) {
        return addRoute("::", 0, true, false);
    }
    return true;
}

bool KVProxyClient::tun_builder_add_dns_server(const std::string& address, bool /*ipv6*/)
{
    std::shared_ptr<KVVPNClientDelegate> delegate = m_delegate.lock();
    return delegate && delegate->addDNS(address);
}

bool KVProxyClient::tun_builder_add_search_domain(const std::string& domain)
{
    std::shared_ptr<KVVPNClientDelegate> delegate = m_delegate.lock();
    return delegate && delegate->addSearchDomain(domain);
}

bool KVProxyClient::tun_builder_add_proxy_bypass(const std::string& host)
{
    std::shared_ptr<KVVPNClientDelegate> delegate = m_delegate.lock();
    return delegate && delegate->addProxyBypassHost(host);
}

bool KVProxyClient::tun_builder_set_proxy_auto_config_url(const std::string& url)
{
    // A URL needs at least a scheme and something after it.
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos || scheme == 0 || scheme + 3 >= url.size()) {
        return false;
    }
    std::shared_ptr<KVVPNClientDelegate> delegate = m_delegate.lock();
    return delegate && delegate->setProxyAutoConfigurationURL(url);
}

bool KVProxyClient::tun_builder_set_proxy_http(const std::string& host, int port)
{
    std::shared_ptr<KVVPNClientDelegate> delegate = m_delegate.lock();
    return delegate && delegate->setProxyServer(host, port, 0);
}

bool KVProxyClient::tun_builder_set_proxy_https(const std::string& host, int port)
{
    std::shared_ptr<KVVPNClientDelegate> delegate = m_delegate.lock();
    return delegate && delegate->setProxyServer(host, port, 1);
}

bool KVProxyClient::tun_builder_set_mtu(int mtu)
{
    std::shared_ptr<KVVPNClientDelegate> delegate = m_delegate.lock();
    return delegate && delegate->setMTU(mtu);
}

} // namespace kvshell
