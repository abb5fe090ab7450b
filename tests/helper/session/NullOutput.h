// An output transport that carries nothing: every call of the interface does nothing. Test
// stand-ins derive from it and override only what their test looks at.
#pragma once

#include <memory>
#include <string>

#include "session/OutputTransportBase.h"

namespace kvtest {

struct NullOutput : kvproxy::OutputTransportBase {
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
    std::string keyText() override { return std::string(); }
    kvproxy::EndPointAdapter getEndPoint() override { return m_endpoint; }
};

} // namespace kvtest
