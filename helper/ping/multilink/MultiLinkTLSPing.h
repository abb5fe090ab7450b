// The TLS form of a multi-link game's "tunnel" ping line, used where the line's relay port is the
// TLS one: the kind 5 probes travel over a TLS connection to the relay, one at a time (a probe
// handed over while another is being written waits behind it, at most kMaxWaiting of them; further
// ones are dropped with a line now and then), and the bytes of each completed read
// go back to the line's session as one unscrambled reply. A probe handed over before the
// connection is up waits (the latest one only). Made with make_shared and init; its pending
// operations hold it. Engine thread only.
#pragma once

#include <deque>
#include <memory>

#include <boost/asio/io_context.hpp>

#include "common/DropReport.h"
#include "session/OutputTransportBase.h"
#include "session/TLSHandshake.h"

namespace kvproxy {

class MultiLinkTLSPing : public OutputTransportBase, public std::enable_shared_from_this<MultiLinkTLSPing> {
public:
    // Probes waiting for the stream, at most.
    static constexpr size_t kMaxWaiting = 16;

    // Opens (IPv4), binds to the configured local address, protects and starts connecting.
    // Throws boost::system::system_error when a synchronous step fails.
    void init(boost::asio::io_context& io, const std::shared_ptr<EndPointAdapter>& destination);

    // OutputTransportBase
    size_t sendMsg(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& remote) override;
    size_t recvMsg(const BufferPtr&) override { return 0; }
    void asyncSend(const BufferPtr& buffer, Completion completion) override;
    void asyncRecvMsg(const BufferPtr& buffer, Completion completion) override;
    void readData(const BufferPtr& buffer) override;
    void onOpened() override {}
    void switchBasicFlow(bool) override {}
    void cancel() override;
    void close() override;
    int nativeHandle() override { return m_handshake ? m_handshake->nativeHandle() : -1; }
    std::string keyText() override { return std::string(); }
    EndPointAdapter getEndPoint() override { return EndPointAdapter(0, 0, 0, "", 0, 0); }
    bool isConnected() override { return false; }

private:
    void onConnect(const boost::system::error_code& error);
    void write(const BufferPtr& buffer);
    void writeNext();
    void onSent(const BufferPtr& buffer, const boost::system::error_code& error, size_t bytes);
    void onRead(const BufferPtr& buffer, const boost::system::error_code& error, size_t bytes);
    void cancelSession();

    std::shared_ptr<TLSHandshake> m_handshake;
    bool m_tlsConnected = false;
    BufferPtr m_pendingProbe;
    std::deque<BufferPtr> m_writes; // the front one is being written
    DropReport m_drops{"tls ping line queue (probes)"};
};

} // namespace kvproxy
