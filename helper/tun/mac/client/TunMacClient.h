// The tun client: its start captures the tun settings from the options, makes the share-mode
// address alias when the options ask for one, opens and configures the device through the set-up
// object, and starts the packet I/O; its stop takes all of it down again. Runs on the engine thread.
#pragma once

#include <boost/asio/io_context.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/netif/InterfaceConfig.h"
#include "platform/netif/IpForwarding.h"
#include "platform/store/ConfigStore.h"
#include "tun/Frame.h"
#include "tun/SessionStats.h"
#include "tun/TunIO.h"
#include "tun/client/TunProp.h"
#include "tun/mac/TunMacSetup.h"
#include "tun/mac/client/TunClient.h"

namespace kvproxy::TunMac {

class Client;

// The tun client's configuration and factory.
class ClientConfig : public TunClientFactory {
public:
    TunProp::Config m_tunProp;
    int m_nParallelReads = 8;
    // Open the device with offloads where the kernel has them (large TCP segments both ways).
    bool m_offload = false;
    std::shared_ptr<const Frame> m_frame;
    RCPtr<SessionStats> m_stats;
    // The system configuration store; the Linux store with its default settings when null.
    std::shared_ptr<platform::ConfigStore> m_store;
    // net.ipv4.ip_forward, switched on while the tunnel is shared.
    std::string m_ipForwardingPath = platform::kIpForwardingPath;
    // Where the DNS settings find the system's resolver services (systemd-resolved, nscd).
    SystemResolverSettings m_resolver;

    // TunClientFactory
    TunClientPtr newClient(boost::asio::io_context& io, TunClientParent& parent) override;
    void finalize(bool) override {}

    std::shared_ptr<platform::ConfigStore> store();
};

class Client : public TunClient {
public:
    Client(boost::asio::io_context& io, RCPtr<ClientConfig> config, TunClientParent& parent);
    ~Client() override;

    // TunClient
    void start(const OptionList& options, const IP::Addr& serverAddress) override;
    void stop() override;
    bool sendPacket(BufferAllocatedType& packet) override;
    std::string tunName() const override;
    std::string vpnIp4() const override;
    std::string vpnIp6() const override;
    std::string vpnGateway4() const override;
    std::string vpnGateway6() const override;

    // Adds the share subnet's gateway address to the machine's interface named by the
    // "share_params" option and switches IP forwarding on (each written down in the store's
    // change journal first; a change that cannot be written down is not made). True only when
    // both are in place; false without such an option.
    // Throws option_error when the option's words are missing or not an interface name,
    // addresses and a netmask.
    bool create_share_ip_alias(const OptionList& options);

private:
    void startSteps(const OptionList& options, const IP::Addr& serverAddress);
    void removeShareAlias();

    boost::asio::io_context& m_io;
    RCPtr<TunPersist> m_tunPersist;
    RCPtr<ClientConfig> m_config;
    TunClientParent& m_parent;
    RCPtr<TunIO> m_impl;
    bool m_halt = false;
    TunProp::State m_state;
    RCPtr<Setup> m_tunSetup;
    // The share address this client added to the local network's interface, and its entry in the
    // store's change journal; removed at stop.
    struct ShareAlias {
        platform::AddressChange change;
        std::string entry;
    };
    std::optional<ShareAlias> m_shareAlias;
    // IP forwarding as it was before the share alias switched it on, and the journal entry that
    // says so; restored at stop.
    struct SavedForwarding {
        bool before = false;
        std::string entry;
    };
    std::optional<SavedForwarding> m_savedIpForwarding;
};

} // namespace kvproxy::TunMac
