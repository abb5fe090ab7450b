// What the output transports over the engine's own stack (the VPN mode's TCP, UDP and ICMP
// outputs, the HTTP filter's local TCP client) have alike: no socket of their own (native handle
// -1, no key text), no asynchronous sends or receives, nothing to do once opened or switched to
// the basic flow, and the end point they were made for as theirs.
#pragma once

#include <string>

#include "session/OutputTransportBase.h"

namespace kvproxy {

class StackOutputTransport : public OutputTransportBase {
public:
    void asyncSend(const BufferPtr&, Completion) override {}
    void asyncRecvMsg(const BufferPtr&, Completion) override {}
    void onOpened() override {}
    void switchBasicFlow(bool) override {}
    int nativeHandle() override { return -1; }
    std::string keyText() override { return std::string(); }
    EndPointAdapter getEndPoint() override { return m_endpoint; }
};

} // namespace kvproxy
