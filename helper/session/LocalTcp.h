// The direct outbound of a TCP flow: a TCP connection of its own straight to the flow's
// destination, carrying the flow's byte stream unchanged both ways: what the client sent goes out
// in gathered writes (everything queued at once), what the destination sends is read a frame at a
// time, or up to 64 KiB at a time while the destination keeps the socket full. At most
// StreamWriter::kQueueLimit bytes wait for the destination: beyond, the client's bytes are refused
// and stay with the flow's input until the destination took some. Made by the local control object; owned
// by the flow's session.
#pragma once

#include <atomic>
#include <memory>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "session/DirectSocket.h"
#include "session/OutputTransportBase.h"
#include "session/StreamEnds.h"
#include "session/StreamWriter.h"

namespace kvproxy {

class LocalTcp final : public OutputTransportBase,
                       public std::enable_shared_from_this<LocalTcp>,
                       private StreamWriter::Sink {
public:
    // What a read takes at most while the destination keeps the socket full: as much as the
    // stack takes in one write. An idle or slow flow reads into a frame (BufferManager).
    static constexpr size_t kBulkReadBytes = 0xFFFF;

    LocalTcp() = default;

    // Opens the socket (IPv4 or IPv6 by the destination), lets `settings.protect` see it, binds it
    // to the bind address unless the flow goes to a local service, and starts the connect. Throws a
    // Boost system error when the socket cannot be opened or bound (the creator then closes the
    // transport and gives the flow none). Needs an owner holding it by shared pointer.
    void init(boost::asio::io_context& io, const EndPointAdapter& endpoint, const DirectSocketSettings& settings);

    // OutputTransportBase
    size_t sendMsg(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& remote) override;
    size_t recvMsg(const BufferPtr& buffer) override;
    void asyncSend(const BufferPtr& buffer, Completion completion) override;
    void asyncRecvMsg(const BufferPtr& buffer, Completion completion) override;
    void readData(const BufferPtr& buffer) override;
    void continueRead(uint32_t length, const BufferPtr& buffer) override;
    void onOpened() override {}
    void switchBasicFlow(bool) override {}
    void finishUpload() override;
    void cancel() override;
    void close() override;
    int nativeHandle() override;
    std::string keyText() override;
    EndPointAdapter getEndPoint() override { return m_endpoint; }

    // Client bytes taken and not yet written to the destination.
    size_t queuedBytes() const { return m_writes.queuedBytes(); }

private:
    // Tells the local-port callback the connected socket's port.
    void reportLocalPort();
    void onConnect(const boost::system::error_code& error);
    void onRead(const BufferPtr& buffer, const boost::system::error_code& error, size_t bytes);
    // StreamWriter::Sink
    void writeGathered(StreamWriter::Buffers buffers) override;
    void bufferWritten(const BufferPtr& buffer, size_t total) override;
    void writeFailed(const boost::system::error_code& error) override;
    void writesDrained() override;
    void roomAgain() override;
    void failSession();
    void shutdownSend();

    std::atomic<bool> m_ready{false};
    uint16_t m_reportedPort = 0;
    std::shared_ptr<boost::asio::ip::tcp::socket> m_socket;
    StreamWriter m_writes{*this};
    // The client half-closed: the socket's sending direction ends once m_writes drained.
    bool m_finishPending = false;
    // The last read filled its buffer: the next one reads up to kBulkReadBytes.
    bool m_bulkRead = false;
    StreamEnds m_ends;
};

} // namespace kvproxy
