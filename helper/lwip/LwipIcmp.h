// The captured side of one ICMP exchange (an application's pings) on the gateway's stack: owns
// the exchange's raw PCB (keyed to the echo identifier, bound to the pinged address, connected to
// the application), hands every message from the application to the session (a few wait while
// the output refuses) and sends the output's messages back through the PCB, which stamps the
// application's identifier and the pinged address on them. Closing lets go of the PCB at once, as
// the UDP transport does: the application's next echo then reaches the listener and opens a new
// exchange instead of meeting a closed one. Engine thread only.
#pragma once

#include <cstddef>
#include <deque>
#include <string>

#include "lwip/raw.h"
#include "session/InputTransportBase.h"

namespace kvproxy {

class LwipIcmp : public InputTransportBase {
public:
    static constexpr size_t kCacheLimit = 5;

    // Takes ownership of `pcb` and registers its receive callback.
    LwipIcmp(struct raw_pcb* pcb, std::string divertType);
    ~LwipIcmp() override;
    LwipIcmp(const LwipIcmp&) = delete;
    LwipIcmp& operator=(const LwipIcmp&) = delete;

    // InputTransportBase
    size_t sendMsg(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& endpoint) override;
    size_t uploadTcp(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& endpoint) override;
    size_t uploadUdp(const BufferPtr&, const std::shared_ptr<EndPointAdapter>&) override { return 0; }
    void close() override;
    void shutdown() override { close(); }
    std::string text() const override { return std::string(); }
    void startRead() override;

    static u8_t rawRecvFuncCallback(void* arg, struct raw_pcb* pcb, struct pbuf* p, const ip_addr_t* addr);

    size_t waiting() const { return m_cacheBuffers.size(); }

private:
    size_t drain(Session& session);
    void releasePcb();

    struct raw_pcb* m_rawPcb; // none once closed
    std::deque<BufferPtr> m_cacheBuffers;
};

} // namespace kvproxy
