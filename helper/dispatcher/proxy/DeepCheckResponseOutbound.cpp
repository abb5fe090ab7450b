// The local answer of a packet under deep check.
#include "dispatcher/proxy/DeepCheckResponseOutbound.h"

#include "common/FarloLog.h"
#include "dispatcher/proxy/CodAreaReply.h"

namespace dispatcher {

// Compares the configured type exactly; other text, including the empty default, is only logged
// and leaves the context unchanged.
void DeepCheckResponseOutbound::handle(const OutboundContextPtr& context)
{
    if (m_type == "echo") {
        context->delay = m_delay;
        context->flags |= OUTBOUND_ECHO_RESPONSE;
        return;
    }
    if (m_type == "codAreaEcho") {
        context->delay = m_delay;
        context->flags |= OUTBOUND_COD_AREA_ECHO;
        // The request in buffer is the input and is replaced by the reply, or by null when it is
        // refused.
        context->buffer = buildCodAreaReply(context->buffer);
        return;
    }
    KV_LOG_WARN("deep check response,but resType is %s which we do not support", m_type.c_str());
}

} // namespace dispatcher
