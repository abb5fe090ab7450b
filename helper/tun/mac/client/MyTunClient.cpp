// Forwarding of the tun client's callbacks to the tun input.
#include "tun/mac/client/MyTunClient.h"

#include "common/FarloLog.h"

namespace kvproxy {

MyTunClient::MyTunClient(std::shared_ptr<boost::asio::io_context> io, Parent& parent)
    : m_io(std::move(io)), m_frame(Frame::forTun(1500)), m_stats(makeRc<SessionStats>()),
      m_config(makeRc<TunMac::ClientConfig>()), m_parent(parent)
{
    m_config->m_tunProp.m_sessionName = "just for the test";
    m_config->m_tunProp.m_mtu = 1500;
    m_config->m_tunProp.m_layer = Layer(Layer::OSI_LAYER_3);
    m_config->m_nParallelReads = 8;
    m_config->m_frame = m_frame;
    // The same object as m_stats, so stats() reads what the client's packet I/O was handed.
    m_config->m_stats = m_stats;
}

MyTunClient::~MyTunClient()
{
    // The client goes before the event loop its I/O is registered with.
    m_tunClient.reset();
    m_config.reset();
}

void MyTunClient::start(const OptionList& options, const IP::Addr& serverAddress)
{
    m_tunClient = m_config->newClient(*m_io, *this);
    // This can call onTunConnected() before it returns, so m_tunClient must already be assigned:
    // the callback hands it to the parent.
    m_tunClient->start(options, serverAddress);
}

void MyTunClient::stop()
{
    // Null until start(), so an earlier stop() does nothing.
    if (m_tunClient) {
        m_tunClient->stop();
    }
}

void MyTunClient::onTunPacket(const BufferPtr& packet)
{
    if (!packet || packet->empty()) {
        KV_LOG_ERROR("tun packet dropped: empty");
        return;
    }
    // The top four bits of the first byte are the IP version: 0x45 gives 4 and passes, 0x60 gives
    // 6 and is dropped unlogged.
    if ((packet->at(0) >> 4) != 4) {
        return; // the engine carries IPv4 only
    }
    m_parent.onTunPacket(packet);
}

void MyTunClient::onTunError(int code, const std::string& text, bool fatal)
{
    if (m_errorForwarded) {
        return;
    }
    m_parent.onTunError(code, text, fatal);
    // A non-fatal error leaves this false, so later errors still pass; after a fatal one it stays
    // true.
    m_errorForwarded = fatal;
}

void MyTunClient::onTunConnected()
{
    if (m_tunClient) {
        m_parent.onTunConnected(*m_tunClient);
    }
}

} // namespace kvproxy
