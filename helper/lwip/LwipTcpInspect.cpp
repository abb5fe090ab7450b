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
    // The segment is in the cache and m_resolved is set; what cannot be read whole yet clears it.
    const std::string rulerName = Singleton<ProtocolFilter>::instance()->matchProtocol(segment, 6);
    if (rulerName.empty()) {
        sniff(segment);
    }
    if (m_sessionRequested && m_resolved) {
        // The fall-back timer asked for the session before the request was whole: what waited
        // here goes on now.
        KV_LOG_WARN("This step indicates that the session has been created. Need to send the first receive buffer. %x",
                    static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)));
        startRead();
    }
    if (!m_sessionRequested && m_resolved && m_tcpSessionCallback) {
        KV_LOG_DEBUG("The buffer has been resolved, will create tcp session. this is %p", static_cast<void*>(this));
        std::string protocol = rulerName;
        if (m_sniffer && m_sniffer->result().decided && !m_sniffer->result().protocol.empty()) {
            protocol = m_sniffer->result().protocol;
        }
        requestSession(protocol);
    }
    if (!m_resolved) {
        KV_LOG_DEBUG("Re-read the packets if not resolved, this is %p", static_cast<void*>(this));
        if (m_sessionRequested) {
            // The flow is decided already: holding these bytes back until the request is whole
            // would stall a client that waits for an answer first.
            startRead();
        }
    }
}

void LwipTcp::sniff(const BufferPtr& segment)
{
    if (!m_sniffer) {
        m_sniffer = std::make_unique<RequestSniffer>(kSniffLimit);
    }
    const SniffedRequest& sniffed =
        m_sniffer->feed(std::string_view(reinterpret_cast<const char*>(segment->data()), segment->size()));
    if (sniffed.decided) {
        m_host = sniffed.host;
    }
    const void* self = static_cast<void*>(this);
    if (sniffed.httpResult == RequestParser::Complete) {
        KV_LOG_DEBUG("The buffer is a http request and resolved completely, the host is %s, this is %p", m_host.c_str(),
                     self);
    } else if (sniffed.httpResult == RequestParser::Error) {
        KV_LOG_DEBUG("The buffer is not a http request, will be resolved with tls. this is %p", self);
        if (sniffed.tlsTried && sniffed.tlsResult == RequestParser::Complete) {
            KV_LOG_DEBUG("The buffer is a tls client hello request and resolved completely, the sni is %s. this is %p",
                         m_host.c_str(), self);
        } else if (sniffed.tlsTried && !sniffed.decided) {
            KV_LOG_DEBUG("The buffer is a tls client hello request and not be resolved completely, the sni may be %s.",
                         m_host.c_str());
        }
    } else if (!sniffed.decided) {
        KV_LOG_DEBUG("The buffer is a http request and not resolve completely, the host may be %s. this is %p",
                     m_host.c_str(), self);
    }
    if (!sniffed.decided) {
        m_resolved = false;
    }
}

BufferPtr LwipTcp::rewriteSegment(const BufferPtr& segment)
{
    if (!m_rewriter) {
        m_rewriter = std::make_unique<HostRewriter>(m_cdnHost);
    }
    const std::string out =
        m_rewriter->feed(std::string_view(reinterpret_cast<const char*>(segment->data()), segment->size()));
    logRewriteSteps(m_rewriter->steps());
    if (out.empty()) {
        return BufferPtr();
    }
    BufferPtr buffer = Singleton<BufferManager>::instance()->allocateSized(static_cast<uint32_t>(out.size()));
    buffer->append(out.data(), out.size());
    return buffer;
}

void LwipTcp::logRewriteSteps(const std::vector<RewriteStep>& steps) const
{
    for (const RewriteStep& step : steps) {
        if (step.resumed) {
            KV_LOG_INFO("has half request object, need to parse with the half request.");
        }
        KV_LOG_DEBUG("http parse result:%d parsedLength:%d buffer size:%d", step.result,
                     static_cast<int>(step.consumed), static_cast<int>(step.offered));
        if (step.result == RequestParser::Incomplete) {
            KV_LOG_INFO("parsed inCompleted!");
            continue;
        }
        if (step.passedThrough) {
            KV_LOG_INFO("parsed error!");
            continue;
        }
        KV_LOG_INFO("http parse to request complete, parsedLength:%d", static_cast<int>(step.consumed));
        if (step.hostFound) {
            KV_LOG_DEBUG("find http header for Host:%s will replace to:%s", step.requestedHost.c_str(),
                         m_cdnHost.c_str());
        }
        if (step.remaining > 0) {
            KV_LOG_INFO("after parse completed request, and remaining bytes:%s need to continue parsing.",
                        std::to_string(step.remaining).c_str());
        }
    }
}

} // namespace kvproxy
