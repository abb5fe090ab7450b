// Tun input: option text, share subnet, device reports and the packet paths.
#include "client/TunInput.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "client/BufferManager.h"
#include "client/InputManager.h"
#include "common/AddressText.h"
#include "common/ClientConfigure.h"
#include "common/EventUpLoad.h"
#include "common/FarloLog.h"
#include "common/InterfaceQuery.h"
#include "common/RouteTable.h"
#include "common/SystemInfo.h"
#include "common/options/OptionTextBuilder.h"
#include "ping/IcmpProbeMarker.h"
#include "platform/netif/InterfaceConfig.h"
#include "tun/StrError.h"
#include "tun/mac/InterfaceName.h"

namespace kvproxy {

namespace {

// Starts a tun device from a text of options and carries packets between it and the input manager.
// initial builds the text from the configured addresses, adds the share directive in share mode,
// and has the factory make the device. The device answers later through onTunConnected or
// onTunError, which pass the outcome to the manager as JSON. In share mode generateShareParams
// fills the share fields that the option text and, later, reportShareStart read.
constexpr size_t kOptionTextMax = 1023;
// These defaults are in host byte order, unlike the configured addresses; tunAddressesFrom
// converts them with htonl.
constexpr uint32_t kDefaultAddress = 0x0A0A0A02; // 10.10.10.2
constexpr uint32_t kDefaultGateway = 0x0A0A0A01; // 10.10.10.1
constexpr uint32_t kDefaultMask = 0xFFFFFF00;

std::string dotted(uint32_t networkOrder)
{
    return ipv4ToString(ntohl(networkOrder));
}

int prefixOf(const std::string& mask)
{
    in_addr address{};
    if (inet_pton(AF_INET, mask.c_str(), &address) != 1) {
        return 32;
    }
    return __builtin_popcount(ntohl(address.s_addr));
}

// Puts a JSON text into a packet buffer, so that reports can travel the same way as packets.
BufferPtr jsonBuffer(const std::string& text)
{
    BufferPtr buffer = Singleton<BufferManager>::instance()->allocateFrame();
    if (text.size() > buffer->tailroom()) {
        // The text does not fit into a pool frame, so a buffer of its own is made with room for
        // the frame's offset plus the text. The old frame's offset is read before reset lets that
        // frame go.
        buffer.reset(new BufferAllocatedType(buffer->offset() + text.size(), 0));
        buffer->initHeadroom(BufferManager::kHeadroom);
    }
    buffer->append(text.data(), text.size());
    return buffer;
}

} // namespace

TunAddresses tunAddressesFrom(uint32_t tunIp, uint32_t tunMask, uint32_t tunGW)
{
    TunAddresses addresses{};
    addresses.address = tunIp != 0 ? tunIp : htonl(kDefaultAddress);
    addresses.mask = tunMask != 0 ? tunMask : htonl(kDefaultMask);
    addresses.gateway = tunMask != 0 ? tunGW : htonl(kDefaultGateway);
    return addresses;
}

std::string buildTunStartOptions(const std::string& dnsServer, const std::string& gateway, const std::string& address,
                                 const std::string& mask, const std::string& tunName)
{
    // Each value is a word of its own directive: one that is not a plain word (a comma or a blank
    // in a name from the start document) leaves its directive out rather than adding others.
    OptionTextBuilder options(kOptionTextMax);
    if (!options.add({"dhcp-option", "DNS", dnsServer})) {
        KV_LOG_ERROR("tun option dns server left out:%s", dnsServer.c_str());
    }
    if (!options.add({"route-gateway", gateway})) {
        KV_LOG_ERROR("tun option gateway left out:%s", gateway.c_str());
    }
    options.add({"topology", "subnet"});
    if (!options.add({"ifconfig", address, mask})) {
        KV_LOG_ERROR("tun option ifconfig left out:%s %s", address.c_str(), mask.c_str());
    }
    options.add({"peer-id", "12014848"});
    for (const char* route : {"6.6.6.6/32", "1.0.0.0/8", "2.0.0.0/7", "4.0.0.0/6", "8.0.0.0/5", "16.0.0.0/4",
                              "32.0.0.0/3", "64.0.0.0/2", "128.0.0.0/1"}) {
        options.add({"route", route});
    }
    if (!tunName.empty()) {
        // The name check comes first, so a name that fails it never reaches the builder.
        if (isSafeInterfaceName(tunName) && options.add({"dev", tunName})) {
            KV_LOG_DEBUG("add option dev name:%s", tunName.c_str());
        } else {
            KV_LOG_ERROR("tun name is not an interface name, left out");
        }
    }
    KV_LOG_DEBUG("start option:%s", options.text().c_str());
    return options.text();
}

std::string appendShareParams(const std::string& options, const std::string& ifName, const std::string& gatewayIp,
                              const std::string& clientIp, const std::string& netmask)
{
    // A value the machine does not have (no default interface yet) stays empty, as it always
    // did; any other value must be one plain word.
    std::string directive = "share_params";
    for (const std::string* value : {&ifName, &gatewayIp, &clientIp, &netmask}) {
        if (!value->empty() && !OptionTextBuilder::isPlainWord(*value)) {
            KV_LOG_ERROR("share params left out:%s %s %s %s", ifName.c_str(), gatewayIp.c_str(), clientIp.c_str(),
                         netmask.c_str());
            return options;
        }
        directive += " " + *value;
    }
    return (options + "," + directive).substr(0, kOptionTextMax);
}

ShareSubnet chooseShareSubnet(const std::string& defaultGateway)
{
    ShareSubnet subnet{"10.5.0.1", "10.5.0.2", "255.255.255.0"};
    if (!defaultGateway.empty() && isSameNetwork(defaultGateway, subnet.gatewayIp, subnet.netmask)) {
        subnet = ShareSubnet{"10.6.0.1", "10.6.0.2", "255.255.255.0"};
    }
    return subnet;
}

TunInput::TunInput(InputManager* manager, std::shared_ptr<boost::asio::io_context> ioContext, TunDeviceFactory factory)
    : m_inputManager(manager), m_ioContext(std::move(ioContext)), m_factory(std::move(factory))
{
}

bool TunInput::initial(bool wfp)
{
    // Returning false here or below means that no device was started. True only means that the
    // start was asked for; its outcome comes through onTunConnected or onTunError.
    if (!m_factory) {
        KV_LOG_ERROR("no tun client is built into this engine");
        return false;
    }
    const ClientConfigure* config = Singleton<ClientConfigure>::instance();
    const TunAddresses addresses = tunAddressesFrom(config->m_tunIp, config->m_tunMask, config->m_tunGW);
    KV_LOG_INFO("start tun, ip:%u, mask:%u, gw:%u", addresses.address, addresses.mask, addresses.gateway);
    m_wfp = wfp;
    KV_LOG_INFO("is wfp:%d", m_wfp ? 1 : 0);

    std::string options = buildTunStartOptions(getDefaultDnsServer(), dotted(addresses.gateway),
                                               dotted(addresses.address), dotted(addresses.mask), config->m_tunName);
    if (m_shareMode) {
        // The result is not checked. When no interface is found, the share fields keep their
        // earlier values, which are empty on a first run, and the directive carries those.
        generateShareParams();
        options = appendShareParams(options, m_shareIfName, m_shareGatewayIp, m_shareClientIp, m_shareNetmask);
        KV_LOG_DEBUG("appendShareParamsToOpt:%s", options.c_str());
    }

    TunDeviceSettings settings;
    settings.sessionName = "just for the test";
    // The device gets a reference to this object as its parent, so this input must outlive it.
    m_tunClient = m_factory(m_ioContext, *this, settings);
    if (!m_tunClient) {
        KV_LOG_ERROR("tun client could not be made");
        return false;
    }
    // The share start is reported once the device is up: only then are the share address and the
    // forwarding in place (a share that cannot be made fails the device's start).
    m_tunClient->start(options, "192.168.5.1");
    return true;
}

bool TunInput::generateShareParams()
{
    ClientConfigure* config = Singleton<ClientConfigure>::instance();
    std::string ifName = config->m_bestIfName;
    std::string ifAddress = config->m_localaddress;
    std::string gateway;
    // The lookup runs only if the configuration lacks the name or the address, and then both are
    // found anew so that they belong to the same interface.
    if (ifName.empty() || ifAddress.empty()) {
        ifName = getDefaultNetIfName();
        gateway = getDefaultGateway();
        // Cleared so that an address from the configuration cannot pass for the result of the
        // lookup.
        ifAddress.clear();
        getIPAddressbyIfName(ifName, gateway, ifAddress);
        KV_LOG_INFO("generateShareParams bestIfName: %s bestIfGatewayIp: %s bestIfRouteIp:%s", ifName.c_str(),
                    gateway.c_str(), ifAddress.c_str());
        config->m_bestIfName = ifName;
        const uint32_t mode = config->m_mode;
        // Only these modes store the found address in the configuration; in the others it serves
        // this call alone.
        if (!ifAddress.empty() && (mode == 6 || mode == 8 || mode == 9 || mode == 10 || mode == 15)) {
            config->m_localaddress = ifAddress;
        }
    }
    if (ifAddress.empty() || ifName.empty()) {
        KV_LOG_INFO("create share ip alias can't get the bestIfIp  %s:%s", ifName.c_str(), ifAddress.c_str());
        return false;
    }
    const ShareSubnet subnet = chooseShareSubnet(gateway);
    if (interfaceHasAddress(ifName, subnet.gatewayIp)) {
        // An alias left by an earlier run would make the new one fail; take it away first.
        platform::AddressChange alias;
        alias.family = AF_INET;
        alias.interfaceName = ifName;
        alias.address = subnet.gatewayIp;
        alias.prefixLength = static_cast<unsigned>(prefixOf(subnet.netmask));
        // The first argument, false, asks for removal. A failure is only logged, and the share is
        // set up regardless.
        const int error = platform::changeAddress(false, alias);
        KV_LOG_INFO("remove the share address left before: %s/%u dev %s, result:%s", alias.address.c_str(),
                    alias.prefixLength, ifName.c_str(), error == 0 ? "done" : strerror_str(error).c_str());
    }
    // Reached only with an interface and an address at hand, so the configuration and the fields
    // below change together or not at all.
    config->m_shareClientIp = subnet.clientIp;
    config->m_shareGatewayIp = subnet.gatewayIp;
    config->m_shareNetmask = subnet.netmask;
    m_shareIfName = ifName;
    m_shareGatewayIp = subnet.gatewayIp;
    m_shareClientIp = subnet.clientIp;
    m_shareNetmask = subnet.netmask;
    KV_LOG_INFO("generateShareParams:%s,%s,%s", m_shareGatewayIp.c_str(), m_shareClientIp.c_str(),
                m_shareNetmask.c_str());
    return true;
}

void TunInput::reportShareStart()
{
    // The fields are empty when generateShareParams found no interface, and then there is no share
    // to report.
    if (m_shareClientIp.empty() || m_shareGatewayIp.empty() || m_shareNetmask.empty()) {
        return;
    }
    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer> writer(text);
    writer.StartObject();
    writer.Key("DeviceIp");
    writer.String(m_shareClientIp.c_str());
    writer.Key("GatewayIp");
    writer.String(m_shareGatewayIp.c_str());
    writer.Key("Mask");
    writer.String(m_shareNetmask.c_str());
    writer.Key("DNS");
    writer.String("6.6.6.6");
    writer.EndObject();
    Singleton<EventUpLoad>::instance()->upload(0, "REPORT_MAC_SHARE_START", text.GetString());
    KV_LOG_INFO("report mac share start:%s", text.GetString());
}

void TunInput::onTunConnected(TunDevice& client)
{
    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer> writer(text);
    writer.StartObject();
    // The values are copies made in this call, so the report shows the device as it is at the
    // moment it becomes ready.
    const std::pair<const char*, std::string> fields[] = {
        {"vip4", client.vpnIp4()},       {"vgw4", client.vpnGateway4()}, {"vip6", client.vpnIp6()},
        {"vgw6", client.vpnGateway6()},  {"tunName", client.tunName()},  {"tunIndex", client.deviceIndex()},
        {"tunGuid", client.deviceGuid()}};
    for (const auto& [key, value] : fields) {
        writer.Key(key);
        // The length is passed along, so the writer does not have to search for the end of the
        // text.
        writer.String(value.c_str(), static_cast<rapidjson::SizeType>(value.size()));
    }
    writer.EndObject();
    BufferPtr buffer = jsonBuffer(std::string(text.GetString(), text.GetSize()));
    m_inputManager->postTunConnected(buffer);
    if (m_shareMode) {
        reportShareStart();
    }
}

void TunInput::onTunError(int code, const std::string& message, bool fatal)
{
    // Errors that are not fatal end here, without a log line or a report to the manager.
    if (!fatal) {
        return;
    }
    KV_LOG_ERROR("tun set up error code %d, message:%s", code, message.c_str());
    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer> writer(text);
    writer.StartObject();
    writer.Key("errno");
    writer.Int(code);
    writer.Key("message");
    writer.String(message.c_str(), static_cast<rapidjson::SizeType>(message.size()));
    writer.EndObject();
    BufferPtr buffer = jsonBuffer(std::string(text.GetString(), text.GetSize()));
    m_inputManager->postTunError(buffer);
}

bool TunInput::isOwnProbe(const BufferPtr& buffer) const
{
    const size_t size = buffer->size();
    // 28 is a 20-byte IPv4 header plus the 8-byte ICMP header, and byte 9 of the IPv4 header is
    // the protocol, 1 for ICMP. The exact size is tested first, which keeps both the read of byte
    // 9 and the comparison below inside the packet. A probe with IP options would be longer and
    // does not match.
    if (size != 28 + kIcmpProbeMarker.size() || buffer->data()[9] != 1) {
        return false;
    }
    return std::equal(kIcmpProbeMarker.begin(), kIcmpProbeMarker.end(), buffer->data() + 28);
}

void TunInput::onTunPacket(BufferPtr& buffer)
{
    if (!buffer) {
        return;
    }
    // Without the flag, every packet goes to the manager and none is classified.
    if (!m_wfp) {
        m_inputManager->onInputPacket(buffer);
        return;
    }
    const bool local = m_inputManager->classify(buffer->data(), static_cast<uint32_t>(buffer->size())) == "local";
    // Local packets and the engine's own probes go back out through the device and never reach
    // onInputPacket. If the device is already gone, they are dropped.
    if (local || isOwnProbe(buffer)) {
        if (m_tunClient) {
            m_tunClient->sendPacket(buffer);
        }
        return;
    }
    m_inputManager->onInputPacket(buffer);
}

void TunInput::write(BufferPtr& buffer)
{
    // Without a device the packet is dropped silently, and a failed send is not reported to the
    // caller either.
    if (m_tunClient && buffer) {
        m_tunClient->sendPacket(buffer);
    }
}

void TunInput::stop()
{
    if (m_tunClient) {
        m_tunClient->stop();
    }
    // Stopped before it is released, so the device can take down its setup first; a second stop
    // finds no device and does nothing. The io context goes too, so initial needs a new input
    // object after this.
    m_tunClient.reset();
    m_ioContext.reset();
}

} // namespace kvproxy
