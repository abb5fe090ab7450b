// What the gateway's TCP transport reads in the bytes an application sends: the host name of
// its first request (HTTP Host or TLS server name) before the flow is decided, and the rewriting
// of every HTTP request's Host when the flow goes to a replacement host.
#include "client/BufferManager.h"
#include "common/FarloLog.h"
#include "http/HostRewriter.h"
#include "http/RequestSniffer.h"
#include "lwip/LwipTcp.h"
#include "protocol/ProtocolFilter.h"

namespace kvproxy {

void LwipTcp::classifyFirstBytes(const BufferPtr& segment)
{
    const std::string rulerName = Singleton<ProtocolFilter>::instance()->matchProtocol(segment, 6);
    if (!rulerName.empty()) {
        requestSession(rulerName);
        return;
    }
    if (!m_sniffer) {
        m_sniffer = std::make_unique<RequestSniffer>(kSniffLimit);
    }
    const SniffedRequest& sniffed =
        m_sniffer->feed(std::string_view(reinterpret_cast<const char*>(segment->data()), segment->size()));
    if (!sniffed.decided) {
        m_resolved = false;
        KV_LOG_DEBUG("Re-read the packets if not resolved, this is %p", static_cast<void*>(this));
        return;
    }
    m_host = sniffed.host;
    KV_LOG_DEBUG("The buffer has been resolved, will create tcp session. this is %p", static_cast<void*>(this));
    requestSession(sniffed.protocol);
}

BufferPtr LwipTcp::rewriteSegment(const BufferPtr& segment)
{
    if (!m_rewriter) {
        m_rewriter = std::make_unique<HostRewriter>(m_cdnHost);
    }
    const std::string out =
        m_rewriter->feed(std::string_view(reinterpret_cast<const char*>(segment->data()), segment->size()));
    if (out.empty()) {
        return BufferPtr();
    }
    BufferPtr buffer = Singleton<BufferManager>::instance()->allocateSized(static_cast<uint32_t>(out.size()));
    buffer->append(out.data(), out.size());
    return buffer;
}

} // namespace kvproxy
