// Stand-ins for the flow sessions' outputs and the message hub, for tests and benchmarks of the
// gateway: the hub answers each new flow with an output the test controls. The "local" outputs
// open real sockets to the flow's destination (in whatever namespace the engine thread is), the
// ICMP output answers echo requests itself, the sink takes everything. Engine thread only.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/BufferManager.h"
#include "client/IntermediaryBase.h"
#include "session/FlowSession.h"
#include "session/OutputTransportBase.h"
#include "session/StreamEnds.h"
#include "support/InertTransport.h"

namespace kvtest {

using kvproxy::BufferPtr;
using kvproxy::EndPointAdapter;
using kvproxy::FlowSession;

inline BufferPtr copyToBuffer(const uint8_t* data, size_t size)
{
    BufferPtr buffer =
        kvproxy::Singleton<kvproxy::BufferManager>::instance()->allocateSized(static_cast<uint32_t>(size));
    buffer->append(data, size);
    return buffer;
}

inline int nextHandle()
{
    static std::atomic<int> handle{1};
    return handle++;
}

// Base of the stand-ins: a unique table key, the flow's remote end and the session.
class StandInOutput : public InertTransport {
public:
    explicit StandInOutput(const EndPointAdapter& remote)
        : m_handle(nextHandle()), m_source(std::make_shared<EndPointAdapter>(remote))
    {
        m_endpoint = remote;
    }
    int nativeHandle() override { return m_handle; }

protected:
    std::shared_ptr<kvproxy::Session> session() const { return m_session.lock(); }

    int m_handle;
    // The remote end as a datagram's source.
    std::shared_ptr<EndPointAdapter> m_source;
};

// Takes everything (or at most `limit` bytes a call) and confirms it at once.
class SinkOutput : public StandInOutput {
public:
    SinkOutput(const EndPointAdapter& remote, size_t limit) : StandInOutput(remote), m_limit(limit) {}
    size_t sendMsg(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>&) override
    {
        const size_t taken = std::min(buffer->size(), m_limit);
        m_taken += taken;
        if (auto s = session()) {
            s->onOutputSent(taken, buffer);
        }
        return taken;
    }
    size_t taken() const { return m_taken; }

private:
    size_t m_limit;
    size_t m_taken = 0;
};

// Takes what it is given and then fails, as a relay tunnel that breaks: its session is cancelled
// on the next turn of the loop, and nothing comes back.
class BreakingOutput : public StandInOutput, public std::enable_shared_from_this<BreakingOutput> {
public:
    BreakingOutput(boost::asio::io_context& io, const EndPointAdapter& remote) : StandInOutput(remote), m_io(io) {}
    size_t sendMsg(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>&) override
    {
        auto self = shared_from_this();
        boost::asio::post(m_io, [self] {
            if (auto s = self->session()) {
                s->cancel();
            }
            self->m_broke = true;
        });
        return buffer->size();
    }
    // Its session has been cancelled.
    bool broke() const { return m_broke; }

private:
    boost::asio::io_context& m_io;
    bool m_broke = false;
};

// How a test's hub makes the output of a flow.
using MakeOutput = std::function<std::shared_ptr<kvproxy::OutputTransportBase>(EndPointAdapter&)>;

// Outputs for flows whose DNS questions (UDP) get no answer: a question goes to an output that
// takes it and says nothing, or, with `breaks`, to one that fails (kept in `broken`); every other
// flow gets the output `other` makes.
inline MakeOutput unansweredQuestions(boost::asio::io_context& io, bool breaks, std::shared_ptr<BreakingOutput>& broken,
                                      MakeOutput other)
{
    return [&io, breaks, &broken, other](EndPointAdapter& remote) -> std::shared_ptr<kvproxy::OutputTransportBase> {
        if (remote.transportProtocol() != 17) {
            return other(remote);
        }
        if (breaks) {
            return broken = std::make_shared<BreakingOutput>(io, remote);
        }
        return std::make_shared<SinkOutput>(remote, SIZE_MAX);
    };
}

// A direct TCP connection to the flow's destination; one write and one read in flight.
class DirectTcpOutput : public StandInOutput, public std::enable_shared_from_this<DirectTcpOutput> {
public:
    DirectTcpOutput(boost::asio::io_context& io, const EndPointAdapter& remote, size_t limit)
        : StandInOutput(remote), m_socket(io), m_limit(limit)
    {
    }
    void start()
    {
        auto self = shared_from_this();
        m_socket.async_connect(m_endpoint.tcpEndpoint(), [self](const boost::system::error_code& error) {
            if (error) {
                if (auto s = self->session()) {
                    s->cancel();
                }
                return;
            }
            self->m_open = true;
            self->readNext();
            if (auto s = self->session()) {
                s->startInputRead();
            }
        });
    }
    size_t sendMsg(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>&) override
    {
        if (!m_open || m_writing || m_closed) {
            return 0;
        }
        const size_t n = std::min(buffer->size(), m_limit);
        m_out.assign(buffer->data(), buffer->data() + n);
        m_writing = true;
        auto self = shared_from_this();
        boost::asio::async_write(m_socket, boost::asio::buffer(m_out),
                                 [self, buffer](const boost::system::error_code& error, size_t written) {
                                     self->m_writing = false;
                                     auto s = self->session();
                                     if (error || !s) {
                                         return;
                                     }
                                     s->onOutputSent(written, buffer);
                                     if (self->m_finishPending) {
                                         self->finishUpload();
                                     }
                                     s->startInputRead();
                                 });
        return n;
    }
    // The input wrote out what was read last: read on.
    void continueRead(uint32_t, const BufferPtr&) override { readNext(); }
    void readNext()
    {
        if (!m_open || m_reading || m_closed) {
            return;
        }
        m_reading = true;
        auto self = shared_from_this();
        m_socket.async_read_some(boost::asio::buffer(m_in), [self](const boost::system::error_code& error, size_t n) {
            self->m_reading = false;
            auto s = self->session();
            if (!s) {
                return;
            }
            if (error) {
                if (error == boost::asio::error::eof) {
                    self->m_ends.peerEnded(self->m_session);
                } else if (error != boost::asio::error::operation_aborted) {
                    s->cancel();
                }
                return;
            }
            BufferPtr data = copyToBuffer(self->m_in.data(), n);
            // The input reports onInputSent (and so readNext) once all of it went out.
            s->sendToInput(data, nullptr, std::string());
        });
    }
    void finishUpload() override
    {
        if (m_writing) {
            m_finishPending = true;
            return;
        }
        m_finishPending = false;
        boost::system::error_code ignored;
        m_socket.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
        m_ends.uploadEnded(m_session);
    }
    void cancel() override { close(); }
    void close() override
    {
        m_closed = true;
        boost::system::error_code ignored;
        m_socket.close(ignored);
    }

private:
    boost::asio::ip::tcp::socket m_socket;
    size_t m_limit;
    bool m_open = false;
    bool m_writing = false;
    bool m_reading = false;
    bool m_closed = false;
    bool m_finishPending = false;
    // As the real outputs do: the far side's end goes to the client, and the flow ends once both
    // directions ended.
    kvproxy::StreamEnds m_ends;
    std::vector<uint8_t> m_out;
    std::array<uint8_t, 16384> m_in{};
};

// A UDP socket connected to the flow's destination.
class DirectUdpOutput : public StandInOutput, public std::enable_shared_from_this<DirectUdpOutput> {
public:
    DirectUdpOutput(boost::asio::io_context& io, const EndPointAdapter& remote) : StandInOutput(remote), m_socket(io) {}
    void start()
    {
        boost::system::error_code error;
        m_socket.connect(m_endpoint.udpEndpoint(), error);
        m_ok = !error;
        receive();
    }
    size_t sendMsg(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>&) override
    {
        boost::system::error_code error;
        const size_t n = m_ok ? m_socket.send(boost::asio::buffer(buffer->data(), buffer->size()), 0, error) : 0;
        return error ? 0 : n;
    }
    void cancel() override { close(); }
    void close() override
    {
        boost::system::error_code ignored;
        m_socket.close(ignored);
    }

private:
    void receive()
    {
        if (!m_ok) {
            return;
        }
        auto self = shared_from_this();
        m_socket.async_receive(boost::asio::buffer(m_in), [self](const boost::system::error_code& error, size_t n) {
            auto s = self->session();
            if (error || !s) {
                return;
            }
            s->sendToInput(copyToBuffer(self->m_in.data(), n), self->m_source, std::string());
            self->receive();
        });
    }

    boost::asio::ip::udp::socket m_socket;
    bool m_ok = false;
    std::array<uint8_t, 65536> m_in{};
};

// Echoes a TCP flow's bytes back on the next turn of the event loop, and ends its side once
// the client ended its own (a far side that answers a half-close); the flow ends once the client
// got every echo.
class EchoTcpOutput : public StandInOutput, public std::enable_shared_from_this<EchoTcpOutput> {
public:
    EchoTcpOutput(boost::asio::io_context& io, const EndPointAdapter& remote) : StandInOutput(remote), m_io(io) {}
    size_t sendMsg(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>&) override
    {
        auto self = shared_from_this();
        BufferPtr echo = copyToBuffer(buffer->data(), buffer->size());
        const size_t taken = buffer->size();
        ++m_undelivered;
        boost::asio::post(m_io, [self, echo, buffer, taken] {
            if (auto s = self->session()) {
                s->onOutputSent(taken, buffer);
                s->sendToInput(echo, nullptr, std::string());
            }
        });
        return taken;
    }
    // The client got an echo whole.
    void continueRead(uint32_t, const BufferPtr&) override
    {
        --m_undelivered;
        endIfDone();
    }
    void finishUpload() override
    {
        auto self = shared_from_this();
        boost::asio::post(m_io, [self] {
            self->m_ended = true;
            if (auto s = self->session()) {
                s->onOutputFinished();
            }
            self->endIfDone();
        });
    }

private:
    void endIfDone()
    {
        auto s = session();
        if (m_ended && m_undelivered == 0 && s) {
            s->cancel();
        }
    }

    boost::asio::io_context& m_io;
    size_t m_undelivered = 0;
    bool m_ended = false;
};

// Echoes every datagram back to its flow on the next turn of the loop, as coming from the flow's
// remote end.
class EchoUdpOutput : public StandInOutput, public std::enable_shared_from_this<EchoUdpOutput> {
public:
    EchoUdpOutput(boost::asio::io_context& io, const EndPointAdapter& remote) : StandInOutput(remote), m_io(io) {}
    size_t sendMsg(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>&) override
    {
        BufferPtr echo = copyToBuffer(buffer->data(), buffer->size());
        auto self = shared_from_this();
        boost::asio::post(m_io, [self, echo] {
            if (auto s = self->session()) {
                s->sendToInput(echo, self->m_source, std::string());
            }
        });
        return buffer->size();
    }

private:
    boost::asio::io_context& m_io;
};

// Answers every ICMP echo request itself, on the next turn of the event loop.
class EchoIcmpOutput : public StandInOutput, public std::enable_shared_from_this<EchoIcmpOutput> {
public:
    EchoIcmpOutput(boost::asio::io_context& io, const EndPointAdapter& remote) : StandInOutput(remote), m_io(io) {}
    size_t sendMsg(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>&) override
    {
        if (buffer->size() < 8 || buffer->data()[0] != 8) {
            return buffer->size();
        }
        std::vector<uint8_t> reply(buffer->data(), buffer->data() + buffer->size());
        reply[0] = 0;
        reply[2] = reply[3] = 0;
        uint32_t sum = 0;
        for (size_t i = 0; i + 1 < reply.size(); i += 2) {
            sum += static_cast<uint32_t>(reply[i] << 8 | reply[i + 1]);
        }
        if (reply.size() & 1U) {
            sum += static_cast<uint32_t>(reply.back() << 8);
        }
        while (sum >> 16) {
            sum = (sum & 0xFFFF) + (sum >> 16);
        }
        reply[2] = static_cast<uint8_t>(~sum >> 8);
        reply[3] = static_cast<uint8_t>(~sum & 0xFF);
        auto self = shared_from_this();
        BufferPtr out = copyToBuffer(reply.data(), reply.size());
        boost::asio::post(m_io, [self, out] {
            if (auto s = self->session()) {
                s->sendToInput(out, nullptr, std::string());
            }
        });
        ++m_echoes;
        return buffer->size();
    }
    int echoes() const { return m_echoes; }

private:
    boost::asio::io_context& m_io;
    int m_echoes = 0;
};

// The message hub as the gateway sees it: packets for the device go to `writePacket`, each new
// flow gets the output `policy` chooses (the default: a direct one by protocol).
class StandInHub : public kvproxy::IntermediaryBase {
public:
    enum class Policy { kDirect, kSink, kNone };

    explicit StandInHub(boost::asio::io_context& io) : m_io(io) {}

    void onTunMessage(uint32_t type, BufferPtr& buffer, uint32_t) override
    {
        if (type == kvproxy::kTunPacketToInput && buffer && writePacket) {
            writePacket(buffer->data(), buffer->size());
        }
    }
    std::shared_ptr<kvproxy::OutputTransportBase> onDataMessage(EndPointAdapter& remote, EndPointAdapter& local,
                                                                uint32_t) override
    {
        if (record) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_flows.push_back(remote.addressPortText() + "/" + std::to_string(remote.transportProtocol()) + "/" +
                              remote.divertType());
        }
        if (makeOutput) {
            return makeOutput(remote);
        }
        switch (policy) {
        case Policy::kNone:
            return nullptr;
        case Policy::kSink:
            return std::make_shared<SinkOutput>(remote, takeLimit);
        case Policy::kDirect:
            break;
        }
        if (remote.transportProtocol() == 6) {
            auto output = std::make_shared<DirectTcpOutput>(m_io, remote, takeLimit);
            output->start();
            return output;
        }
        if (remote.transportProtocol() == 17) {
            auto output = std::make_shared<DirectUdpOutput>(m_io, remote);
            output->start();
            return output;
        }
        return std::make_shared<EchoIcmpOutput>(m_io, remote);
    }
    boost::asio::io_context& io() { return m_io; }
    std::vector<std::string> flows() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_flows;
    }

    std::function<void(const uint8_t*, size_t)> writePacket;
    // When set, makes every output instead of the policy.
    std::function<std::shared_ptr<kvproxy::OutputTransportBase>(EndPointAdapter&)> makeOutput;
    Policy policy = Policy::kDirect;
    size_t takeLimit = SIZE_MAX;
    bool record = true;

private:
    boost::asio::io_context& m_io;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_flows;
};

} // namespace kvtest
