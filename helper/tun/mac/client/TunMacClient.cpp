// Start and stop of the tun client, and the share-mode alias.
#include "tun/mac/client/TunMacClient.h"

#include <sys/socket.h>

#include <cerrno>

#include <sstream>
#include <stdexcept>

#include "common/EngineThread.h"
#include "common/FarloLog.h"
#include "tun/StrError.h"
#include "tun/mac/ErrorCode.h"
#include "tun/mac/InterfaceName.h"

namespace kvproxy::TunMac {

namespace {

constexpr int kStartFailed = 17;
constexpr size_t kMaxShareArgLength = 256;

std::string addressText(const IP::Addr& address)
{
    if (!address.defined() || (address.isIPv4() && address.ipv4Value() == 0) ||
        (address.isIPv6() && address.ipv6Value().isZero())) {
        return std::string();
    }
    return address.toString();
}

// One argument of "share_params": present, one line, at most 256 characters.
const std::string& shareArg(const Option& option, size_t index)
{
    option.minArgs(index + 1);
    option.validateArg(index, kMaxShareArgLength);
    return option.get(index);
}

} // namespace

TunClientPtr ClientConfig::newClient(boost::asio::io_context& io, TunClientParent& parent)
{
    if (!m_frame) {
        m_frame = Frame::forTun(1500);
    }
    return makeRc<Client>(io, RCPtr<ClientConfig>(this), parent);
}

std::shared_ptr<platform::ConfigStore> ClientConfig::store()
{
    if (!m_store) {
        m_store = platform::makeLinuxConfigStore(platform::ConfigStoreSettings());
    }
    return m_store;
}

Client::Client(boost::asio::io_context& io, RCPtr<ClientConfig> config, TunClientParent& parent)
    : m_io(io), m_config(std::move(config)), m_parent(parent)
{
}

Client::~Client()
{
    stop();
}

void Client::start(const OptionList& options, const IP::Addr& serverAddress)
{
    kvproxy::assertEngineThread();
    if (m_impl) {
        return;
    }
    m_halt = false;
    KV_LOG_INFO("TunPersist: short-term connection scope");
    m_tunPersist = makeRc<TunPersist>(false);
    try {
        startSteps(options, serverAddress);
    } catch (const std::exception& error) {
        m_tunPersist->close();
        if (m_tunSetup) {
            // A start that failed after the set-up must not leave its routes and DNS settings
            // behind until this client is destroyed.
            std::ostringstream log;
            m_tunSetup->destroy(log);
            if (!log.str().empty()) {
                KV_LOG_INFO("%s", log.str().c_str());
            }
        }
        stop();
        int code = kStartFailed;
        if (const auto* coded = dynamic_cast<const ExceptionCode*>(&error); coded != nullptr && coded->code() != 0) {
            code = static_cast<int>(coded->type());
        }
        m_parent.onTunError(code, error.what(), true);
    }
}

void Client::startSteps(const OptionList& options, const IP::Addr& serverAddress)
{
    KV_LOG_INFO("TunPersist: new tun context");
    // A run that ended without its tear-down (a crash) left its DNS settings, its routes through
    // other interfaces, its share address and IP forwarding in place: they go before anything
    // else, so even a start that fails does not keep them, and the set-up finds the machine's own.
    std::vector<std::string> restored;
    if (m_config->store()->restoreLeftovers(&restored)) {
        KV_LOG_INFO("TunPersist: restored the system settings that an earlier run left behind");
        for (const std::string& line : restored) {
            KV_LOG_INFO("TunPersist:   %s", line.c_str());
        }
    }
    m_parent.onPreTunConfig();
    TunBuilderCapture capture;
    TunProp::configure(capture, &m_state, serverAddress, m_config->m_tunProp, options, false);
    if (capture.m_mtu == 0) {
        capture.m_mtu = 1500;
    }
    KV_LOG_INFO("CAPTURED OPTIONS: %s", capture.toString().c_str());

    m_tunSetup = makeRc<Setup>(m_config->store(), m_config->m_resolver);
    Setup::Config setupConfig;
    setupConfig.iface_name = m_state.m_ifaceName;
    setupConfig.layer = m_config->m_tunProp.m_layer;
    setupConfig.offload = m_config->m_offload;
    // Share mode is asked for by its option: a share that is not made fails the start, rather than a
    // start that tells the other device to use a gateway that is not there.
    if (options.getIndexPtr("share_params") != nullptr && !create_share_ip_alias(options)) {
        throw std::runtime_error("share mode: the share address or IP forwarding could not be set up");
    }

    std::ostringstream log;
    ScopedFD device;
    try {
        device.reset(m_tunSetup->establish(capture, &setupConfig, log));
    } catch (...) {
        KV_LOG_INFO("%s", log.str().c_str());
        throw;
    }
    KV_LOG_INFO("%s", log.str().c_str());

    // Linux gives bare packets: the stream frames them as utun does.
    TunScopedStream stream(m_io, device, true, setupConfig.offload);
    KV_LOG_INFO("tun device %s: %s", setupConfig.iface_name.c_str(),
                setupConfig.offload ? "large TCP segments both ways (offloads on)" : "one packet at a time");
    m_state.m_ifaceName = setupConfig.iface_name;
    m_state.m_tunPrefix = setupConfig.tun_prefix;
    m_tunPersist->setStream(std::move(stream));
    m_tunPersist->setTeardown(m_tunSetup);

    // The batch of written packets cuts large segments at the device's MTU.
    if (m_config->m_frame->mtu() != static_cast<size_t>(capture.m_mtu)) {
        m_config->m_frame = Frame::forTun(capture.m_mtu);
    }
    m_impl = makeRc<TunIO>(m_io, m_state.m_ifaceName, true, m_state.m_tunPrefix, m_parent, m_config->m_frame,
                           m_config->m_stats, std::make_unique<TunStreamAdaptor>(m_tunPersist));
    m_impl->queueRead();
    m_parent.onTunConnected();
}

bool Client::create_share_ip_alias(const OptionList& options)
{
    const Option* option = options.findLast("share_params");
    if (option == nullptr) {
        KV_LOG_ERROR("opt get share_params failed");
        return false;
    }
    const std::string& iface = shareArg(*option, 1);
    const std::string& gatewayText = shareArg(*option, 2);
    const std::string& deviceText = shareArg(*option, 3);
    const std::string& maskText = shareArg(*option, 4);
    // The words name the interface and the addresses the alias is made of: each must be what it
    // says it is.
    if (!isSafeInterfaceName(iface)) {
        throw option_error("share_params: not an interface name: " + iface);
    }
    const IP::Addr gateway = IP::Addr::fromString(gatewayText, "share_params gateway", IP::Addr::V4);
    const IP::Addr device = IP::Addr::fromString(deviceText, "share_params device", IP::Addr::V4);
    const IP::Addr mask = IP::Addr::fromString(maskText, "share_params netmask", IP::Addr::V4);
    const unsigned prefixLength = mask.prefixLen();
    KV_LOG_INFO("create_share_ip_alias shareGatewayIp: %s shareDeviceIp %s shareSubnetMask %s",
                gateway.toString().c_str(), device.toString().c_str(), mask.toString().c_str());

    platform::AddressChange alias;
    alias.family = AF_INET;
    alias.interfaceName = iface;
    alias.address = gateway.toString();
    alias.prefixLength = prefixLength;
    const std::string aliasText = alias.address + "/" + std::to_string(prefixLength) + " dev " + iface;
    platform::ChangeJournal* const journal = m_config->store()->changeJournal();
    // Both changes outlive a killed process: each is written down first, so the next run (or the
    // service's stop action) takes it back; one that cannot be written down is not made.
    std::string aliasEntry;
    if (journal != nullptr && (aliasEntry = journal->recordAddress(alias)).empty()) {
        KV_LOG_ERROR("add share address %s: not added, it cannot be written down in %s: %s", aliasText.c_str(),
                     journal->directory().c_str(), strerror_str(errno).c_str());
        return false;
    }
    const int error = platform::changeAddress(true, alias);
    KV_LOG_INFO("add share address %s: %s", aliasText.c_str(), error == 0 ? "done" : strerror_str(error).c_str());
    // Only an address this client added is removed again: one that was there before stays.
    if (error == 0) {
        m_shareAlias = ShareAlias{alias, aliasEntry};
    } else {
        if (journal != nullptr) {
            journal->forget(aliasEntry);
        }
        if (error != EEXIST) {
            return false;
        }
    }

    const std::optional<bool> forwarding = platform::readIpForwarding(m_config->m_ipForwardingPath);
    if (forwarding == true) {
        KV_LOG_INFO("run ip forwarding cmd result :%d ", 0);
        return true;
    }
    std::string forwardingEntry;
    if (forwarding && journal != nullptr &&
        (forwardingEntry = journal->recordForwarding(m_config->m_ipForwardingPath, *forwarding)).empty()) {
        KV_LOG_ERROR("ip forwarding: not switched on, it cannot be written down in %s: %s",
                     journal->directory().c_str(), strerror_str(errno).c_str());
        return false;
    }
    const bool switched = platform::writeIpForwarding(true, m_config->m_ipForwardingPath);
    KV_LOG_INFO("run ip forwarding cmd result :%d ", switched ? 0 : -1);
    if (switched && forwarding) {
        m_savedIpForwarding = SavedForwarding{*forwarding, forwardingEntry};
    } else if (journal != nullptr) {
        journal->forget(forwardingEntry);
    }
    return switched;
}

void Client::removeShareAlias()
{
    platform::ChangeJournal* const journal = m_config->store()->changeJournal();
    if (m_shareAlias) {
        const platform::AddressChange& alias = m_shareAlias->change;
        const int error = platform::changeAddress(false, alias);
        KV_LOG_INFO("remove share address %s/%u: %s", alias.address.c_str(), alias.prefixLength,
                    error == 0 ? "done" : strerror_str(error).c_str());
        // Gone already (or with its interface): nothing is left to undo either.
        if (journal != nullptr && (error == 0 || error == EADDRNOTAVAIL || error == ENODEV)) {
            journal->forget(m_shareAlias->entry);
        }
        m_shareAlias.reset();
    }
    if (m_savedIpForwarding) {
        const bool restored = platform::writeIpForwarding(m_savedIpForwarding->before, m_config->m_ipForwardingPath);
        KV_LOG_INFO("restore ip forwarding to %d result :%d ", m_savedIpForwarding->before ? 1 : 0, restored ? 0 : -1);
        if (journal != nullptr && restored) {
            journal->forget(m_savedIpForwarding->entry);
        }
        m_savedIpForwarding.reset();
    }
}

void Client::stop()
{
    kvproxy::assertEngineThread();
    removeShareAlias();
    if (m_halt) {
        return;
    }
    m_halt = true;
    if (m_impl) {
        m_impl->stop();
    }
    m_tunPersist.reset();
}

bool Client::sendPacket(BufferAllocatedType& packet)
{
    kvproxy::assertEngineThread();
    return m_impl ? m_impl->write(packet) : false;
}

std::string Client::tunName() const
{
    return m_impl ? m_impl->name() : std::string("UNDEF_TUN");
}

std::string Client::vpnIp4() const
{
    return addressText(m_state.m_vpnIp4Addr);
}

std::string Client::vpnIp6() const
{
    return addressText(m_state.m_vpnIp6Addr);
}

std::string Client::vpnGateway4() const
{
    return addressText(m_state.m_vpnIp4Gw);
}

std::string Client::vpnGateway6() const
{
    return addressText(m_state.m_vpnIp6Gw);
}

} // namespace kvproxy::TunMac
