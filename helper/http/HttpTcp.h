// The client side of one connection the local HTTP-filter service makes back to the engine to hand
// a filtered flow over: a hand-over stream (rpc/RpcTcp) whose opening header is the 52-byte
// HTTP-service header. Engine thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "rpc/RpcTcp.h"

namespace kvproxy {

class HttpTcp : public RpcTcp {
public:
    // The header was read: (the flow's address and port as the header gives them, the service's
    // source port, the main game id, flag 1, the action text). True when the flow goes on.
    using HeaderCallback = std::function<bool(const Endpoint& flow, uint16_t sourcePort, uint32_t gameId, uint8_t flag,
                                              const std::string& action)>;

    // The hand-over stream's log lines, with the service header's own.
    static constexpr StreamLogTexts kLogTexts = [] {
        StreamLogTexts texts = RpcTcp::kLogTexts;
        texts.headerCut = {FarloLog::Err, "http tcp server bind request recv message failed, buffer size:%d"};
        return texts;
    }();

    HttpTcp() : RpcTcp(kLogTexts) {}

    void startWithHeader(std::shared_ptr<Socket> socket, HeaderCallback callback);

protected:
    size_t headerSize() const override;
    HeaderVerdict takeHeader(const uint8_t* header) override;

private:
    HeaderCallback m_headerCallback;
};

} // namespace kvproxy
