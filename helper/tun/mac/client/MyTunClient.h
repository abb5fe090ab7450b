// The engine client's tun input's side of the tun client: it makes the client's configuration
// and the client, and passes the client's callbacks on to the tun input: IPv4 packets only, and
// errors until the first fatal one. Lives on the engine thread, held by the tun input.
#pragma once

#include <boost/asio/io_context.hpp>

#include <memory>
#include <string>

#include "tun/mac/client/TunMacClient.h"

namespace kvproxy {

class MyTunClient : public TunClientParent {
public:
    // What the tun input implements.
    class Parent {
    public:
        virtual ~Parent() = default;
        // One IPv4 packet read from the device, in a buffer of its own that the callee keeps.
        virtual void onTunPacket(const BufferPtr& packet) = 0;
        virtual void onTunError(int code, const std::string& text, bool fatal) = 0;
        virtual void onTunConnected(TunClient& client) = 0;
    };

    // `parent` outlives this object.
    MyTunClient(std::shared_ptr<boost::asio::io_context> io, Parent& parent);
    ~MyTunClient() override;
    MyTunClient(const MyTunClient&) = delete;
    MyTunClient& operator=(const MyTunClient&) = delete;

    // The configuration start() uses: session name "just for the test", MTU 1500, layer 3,
    // 8 parallel reads, this wrapper's frame and statistics; the tun input may change it first.
    TunMac::ClientConfig& config() { return *m_config; }
    // Makes the client from the configuration and starts it; failures arrive at onTunError.
    void start(const OptionList& options, const IP::Addr& serverAddress);
    // Stops the client (its device and settings go down); the client stays until destruction.
    void stop();
    // Null before start().
    TunClient* tunClient() const { return m_tunClient.get(); }
    const SessionStats& stats() const { return *m_stats; }

    // TunClientParent
    void onTunPacket(const BufferPtr& packet) override;
    void onTunError(int code, const std::string& text, bool fatal) override;
    void onTunConnected() override;

private:
    std::shared_ptr<boost::asio::io_context> m_io; // first in, last out: the client's I/O runs on it
    std::shared_ptr<const Frame> m_frame;
    RCPtr<SessionStats> m_stats;
    RCPtr<TunMac::ClientConfig> m_config;
    TunClientPtr m_tunClient;
    bool m_errorForwarded = false;
    Parent& m_parent;
};

} // namespace kvproxy
