// Adapter between the tun input and the tun device layer's client wrapper.
#include "client/SystemTunDevice.h"

#include <exception>

#include "common/FarloLog.h"

namespace kvproxy {

namespace {

// The start failure code of the tun client (its own failed starts report the same).
constexpr int kTunStartFailed = 17;

} // namespace

// Adapts the tun layer's client wrapper to the device interface that the engine drives.
// Construction copies the settings into the wrapper's configuration, start parses the option text
// and the address and hands both over, and the wrapper's reports come back through the onTun
// methods, which pass them to the parent. Packets to send and the address queries go to the tun
// client that the wrapper holds at that moment, so each of them looks it up again and copes with
// there being none.
SystemTunDevice::SystemTunDevice(std::shared_ptr<boost::asio::io_context> io, TunDeviceParent& parent,
                                 const TunDeviceSettings& settings)
    : m_parent(parent), m_client(std::move(io), *this)
{
    TunMac::ClientConfig& config = m_client.config();
    config.m_tunProp.m_sessionName = settings.sessionName;
    config.m_tunProp.m_mtu = settings.mtu;
    config.m_nParallelReads = settings.count;
    config.m_offload = settings.offload;
    // Without a store in the settings, the configuration's own value stays in place instead of
    // being overwritten with null.
    if (settings.store) {
        config.m_store = settings.store;
    }
}

TunDeviceFactory SystemTunDevice::factory()
{
    return [](std::shared_ptr<boost::asio::io_context> io, TunDeviceParent& parent,
              const TunDeviceSettings& settings) -> std::shared_ptr<TunDevice> {
        return std::make_shared<SystemTunDevice>(std::move(io), parent, settings);
    };
}

void SystemTunDevice::start(const std::string& optionText, const std::string& ipv4)
{
    OptionList options;
    IP::Addr server;
    // Both texts are parsed before the client is touched, so a refused start leaves it unstarted.
    // The parent hears of the refusal inside this very call, before start returns.
    try {
        options = OptionList::fromPushedOptions(optionText);
        server = IP::Addr::fromString(ipv4);
    } catch (const std::exception& error) {
        KV_LOG_ERROR("tun start options refused: %s", error.what());
        m_parent.onTunError(kTunStartFailed, error.what(), true);
        return;
    }
    m_client.start(options, server);
}

void SystemTunDevice::stop()
{
    m_client.stop();
}

bool SystemTunDevice::sendPacket(BufferPtr& buffer)
{
    TunClient* client = m_client.tunClient();
    // False without a client or with an empty buffer pointer; both are checked before the buffer
    // is dereferenced.
    return client && buffer && client->sendPacket(*buffer);
}

std::string SystemTunDevice::tunName() const
{
    // The client is fetched on each call and not kept, because there may be none. The queries
    // below follow the same pattern and answer with an empty text then.
    TunClient* client = m_client.tunClient();
    return client ? client->tunName() : std::string();
}

std::string SystemTunDevice::vpnIp4() const
{
    TunClient* client = m_client.tunClient();
    return client ? client->vpnIp4() : std::string();
}

std::string SystemTunDevice::vpnIp6() const
{
    TunClient* client = m_client.tunClient();
    return client ? client->vpnIp6() : std::string();
}

std::string SystemTunDevice::vpnGateway4() const
{
    TunClient* client = m_client.tunClient();
    return client ? client->vpnGateway4() : std::string();
}

std::string SystemTunDevice::vpnGateway6() const
{
    TunClient* client = m_client.tunClient();
    return client ? client->vpnGateway6() : std::string();
}

std::string SystemTunDevice::deviceIndex() const
{
    TunClient* client = m_client.tunClient();
    return client ? client->tunIndex() : std::string();
}

std::string SystemTunDevice::deviceGuid() const
{
    TunClient* client = m_client.tunClient();
    return client ? client->tunGuid() : std::string();
}

void SystemTunDevice::onTunPacket(const BufferPtr& packet)
{
    // The parent takes a changeable reference to the pointer, while this one is const. A copy of
    // the pointer lets the parent reset or replace its own without touching the caller's.
    BufferPtr kept = packet;
    m_parent.onTunPacket(kept);
}

void SystemTunDevice::onTunError(int code, const std::string& text, bool fatal)
{
    m_parent.onTunError(code, text, fatal);
}

void SystemTunDevice::onTunConnected(TunClient& /*client*/)
{
    m_parent.onTunConnected(*this);
}

} // namespace kvproxy
