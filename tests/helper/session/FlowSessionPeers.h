// Transports around a flow session for its tests: a client side that records what reaches it and
// plays a stream or datagram input (hands delivered stream data back, uploads through the
// session), and an output that takes what it is given and records its calls.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "session/FlowSession.h"
#include "session/InputTransportBase.h"
#include "session/OutputTransportBase.h"

namespace kvtest {

class ClientSide : public kvproxy::InputTransportBase {
public:
    explicit ClientSide(std::string divertType = "tunnel") { m_divertType = std::move(divertType); }

    size_t sendMsg(const kvproxy::BufferPtr& buffer, const std::shared_ptr<kvproxy::EndPointAdapter>& source) override
    {
        if (m_closed) {
            return 0;
        }
        datagrams.emplace_back(buffer->data(), buffer->data() + buffer->size());
        received.insert(received.end(), buffer->data(), buffer->data() + buffer->size());
        sources.push_back(source ? source->port() : 0);
        // A stream input has delivered the bytes: the output may read again into the buffer.
        if (auto session = std::dynamic_pointer_cast<kvproxy::FlowSession>(m_session.lock())) {
            session->onInputSent(static_cast<uint32_t>(buffer->size()), buffer);
        }
        return buffer->size();
    }
    size_t uploadUdp(const kvproxy::BufferPtr& buffer, const std::shared_ptr<kvproxy::EndPointAdapter>& remote) override
    {
        auto session = m_session.lock();
        return session ? session->sendToOutput(buffer, remote) : 0;
    }
    void close() override
    {
        m_closed = true;
        ++closes;
    }
    void shutdown() override { ++shutdowns; }
    void finish() override { ++finishes; }
    std::string text() const override { return ""; }
    void startRead() override { ++reads; }
    void sent(size_t bytes, const kvproxy::BufferPtr&) override { sentBytes += bytes; }

    std::vector<std::vector<uint8_t>> datagrams;
    std::vector<uint8_t> received;
    std::vector<uint16_t> sources;
    int reads = 0;
    int closes = 0;
    int shutdowns = 0;
    int finishes = 0;
    size_t sentBytes = 0;
};

class TakingOutput : public kvproxy::OutputTransportBase {
public:
    explicit TakingOutput(const kvproxy::EndPointAdapter& endpoint) { m_endpoint = endpoint; }

    size_t sendMsg(const kvproxy::BufferPtr& buffer, const std::shared_ptr<kvproxy::EndPointAdapter>&) override
    {
        ++sends;
        return refuse ? 0 : buffer->size();
    }
    size_t recvMsg(const kvproxy::BufferPtr&) override { return 0; }
    void asyncSend(const kvproxy::BufferPtr&, Completion) override {}
    void asyncRecvMsg(const kvproxy::BufferPtr&, Completion) override {}
    void readData(const kvproxy::BufferPtr&) override {}
    void continueRead(uint32_t, const kvproxy::BufferPtr&) override { ++continues; }
    void onOpened() override {}
    void switchBasicFlow(bool) override {}
    void finishUpload() override { ++uploadFinishes; }
    void cancel() override { ++cancels; }
    void close() override { ++closes; }
    int nativeHandle() override { return -1; }
    std::string keyText() override { return "udp:"; }
    kvproxy::EndPointAdapter getEndPoint() override { return m_endpoint; }

    bool refuse = false;
    int sends = 0;
    int continues = 0;
    int uploadFinishes = 0;
    int cancels = 0;
    int closes = 0;
};

} // namespace kvtest
