// A relay transport that carries nothing: every call is accepted and does nothing. Stand-ins for
// tunnels that tests only count or inspect derive from it and add what they record.
#pragma once

#include <memory>

#include "session/OutputTransportBase.h"

namespace kvtest {

struct InertTransport : kvproxy::OutputTransportBase {
    size_t sendMsg(const kvproxy::BufferPtr&, const std::shared_ptr<kvproxy::EndPointAdapter>&) override { return 0; }
    size_t recvMsg(const kvproxy::BufferPtr&) override { return 0; }
    void asyncSend(const kvproxy::BufferPtr&, Completion) override {}
    void asyncRecvMsg(const kvproxy::BufferPtr&, Completion) override {}
    void readData(const kvproxy::BufferPtr&) override {}
    void onOpened() override {}
    void switchBasicFlow(bool) override {}
    void cancel() override {}
    void close() override {}
    int nativeHandle() override { return -1; }
    std::string keyText() override { return {}; }
    kvproxy::EndPointAdapter getEndPoint() override { return m_endpoint; }
};

} // namespace kvtest
