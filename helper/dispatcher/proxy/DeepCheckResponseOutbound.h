// "response" of the deep-check family: the packet is answered locally after a delay, either with
// itself ("echo") or with a built reply ("codAreaEcho").
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "dispatcher/proxy/Outbound.h"

namespace dispatcher {

class DeepCheckResponseOutbound : public Outbound {
public:
    DeepCheckResponseOutbound() = default;
    DeepCheckResponseOutbound(std::string type, uint32_t delay) : m_type(std::move(type)), m_delay(delay) {}

    void handle(const OutboundContextPtr& context) override;

    const std::string& type() const { return m_type; }
    uint32_t delay() const { return m_delay; }

private:
    std::string m_type;
    uint32_t m_delay = 0;
};

} // namespace dispatcher
