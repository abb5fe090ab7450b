// "deepCheck": hands the flow a nested dispatcher that judges each of its later packets.
#pragma once

#include <memory>
#include <utility>

#include "dispatcher/Dispatcher.h"
#include "dispatcher/proxy/Outbound.h"

namespace dispatcher {

class DeepCheckOutbound : public Outbound {
public:
    explicit DeepCheckOutbound(std::shared_ptr<Dispatcher> nested = nullptr) : m_dispatcher(std::move(nested)) {}

    void handle(const OutboundContextPtr& context) override
    {
        context->nextDispatcher = m_dispatcher;
        context->flags |= OUTBOUND_DEEP_CHECK;
    }

    const std::shared_ptr<Dispatcher>& nested() const { return m_dispatcher; }

private:
    std::shared_ptr<Dispatcher> m_dispatcher;
};

} // namespace dispatcher
