// The HTTP filter's local TCP client: connect, both data directions, the half-closes and the ways
// the connection ends.
#include "http/LwipLocalTcp.h"

#include <algorithm>

#include <boost/system/system_error.hpp>

#include "common/ClientConfigure.h"
#include "common/FarloLog.h"
#include "lwip/PbufBuffer.h"
#include "lwip/PcbConnection.h"
#include "lwip/PcbWrite.h"
#include "lwip/ip_addr.h"
#include "lwip/netif.h"
#include "lwip/pbuf.h"

namespace kvproxy {

LwipLocalTcp::LwipLocalTcp(const EndPointAdapter& endpoint, ConnectedCallback connected)
    : m_connectedCallback(std::move(connected))
{
    m_endpoint = endpoint;
    m_mtu = 1500;
    m_typeName = "local";
}

LwipLocalTcp::~LwipLocalTcp()
{
    // The stack holds a bare pointer to this object as its callback argument, so the connection
    // must be let go before the members are destroyed. No shared_ptr owns the object by now, so
    // close must not call shared_from_this.
    close();
    m_sendCache.clear();
}

bool LwipLocalTcp::netifConnect(const boost::asio::ip::tcp::endpoint& remote, uint16_t localPort, struct netif* netif)
{
    // Without an interface no control block is allocated, so this failure leaves nothing to
    // release.
    struct tcp_pcb* pcb = netif != nullptr ? tcp_new() : nullptr;
    if (pcb == nullptr) {
        KV_LOG_ERROR("tcp new failed");
        return false;
    }
    tcp_arg(pcb, this);
    // A refused or unanswered connect reaches the flow through the error callback.
    tcp_err(pcb, tcpErrCallback);
    // IPv4 only: an IPv6 address converts to 255.255.255.255, which is refused.
    const std::string remoteText = remote.address().to_string();
    const ClientConfig& config = Singleton<ClientConfigure>::instance()->defaultConfig();
    KV_LOG_DEBUG("netifConnect gw:%s local:%s remote:%s port:%u", config.m_vip4Gw.c_str(), ipaddr_ntoa(&netif->ip_addr),
                 remoteText.c_str(), static_cast<unsigned>(localPort));
    const err_t error = connectFromNetif(pcb, netif, remoteText, remote.port(), localPort, netifTcpConnected);
    if (error == ERR_OK) {
        // Kept apart from m_tcpPcb until the connect completes: sendMsg cannot write to it yet,
        // but close can still abort it.
        m_connectingPcb = pcb;
        return true;
    }
    KV_LOG_ERROR("netifConnect error:%u", static_cast<unsigned>(static_cast<uint8_t>(error)));
    // No member holds the block on this path, so close would never find it; it has to be released
    // here.
    closePcb(pcb);
    return false;
}

// ---- the stack's callbacks ---------------------------------------------------------------------

err_t LwipLocalTcp::netifTcpConnected(void* arg, struct tcp_pcb* pcb, err_t)
{
    KV_LOG_DEBUG("netifTcpConnected called!!");
    if (arg == nullptr) {
        KV_LOG_ERROR("tcp accept message is null");
        return ERR_ARG;
    }
    return static_cast<LwipLocalTcp*>(arg)->tcpAccept(pcb);
}

err_t LwipLocalTcp::tcpAccept(struct tcp_pcb* pcb)
{
    KV_LOG_DEBUG("LwipLocalTcp::tcpAccept called");
    // The session's calls below may drop its last reference to this transport.
    auto self = shared_from_this();
    // The flag and m_tcpPcb are set before the session starts reading, because sendMsg takes
    // nothing until both are in place. Clearing m_connectingPcb leaves the connection with a
    // single holder, so close treats it as connected.
    m_isConnected = true;
    m_tcpPcb = pcb;
    m_connectingPcb = nullptr;
    hookConnected(pcb, tcpRecvCallback, tcpSentCallback, tcpErrCallback);
    if (auto session = m_session.lock()) {
        try {
            // This runs inside a callback of the stack, which is C code that an exception must not
            // unwind through; a system_error ends the session here instead.
            session->startInputRead();
        } catch (const boost::system::system_error& error) {
            KV_LOG_ERROR("send tcp msg failed, message:%s", error.what());
            releaseSession();
        }
    }
    return m_connectedCallback(pcb) ? 1 : ERR_OK;
}

err_t LwipLocalTcp::tcpRecvCallback(void* arg, struct tcp_pcb* pcb, struct pbuf* p, err_t)
{
    if (arg == nullptr) {
        KV_LOG_ERROR("tcp receive callback client is null");
        if (p != nullptr) {
            pbuf_free(p);
        }
        return ERR_OK;
    }
    return static_cast<LwipLocalTcp*>(arg)->tcpRecvFuncCallback(pcb, p);
}

err_t LwipLocalTcp::tcpRecvFuncCallback(struct tcp_pcb* pcb, struct pbuf* p)
{
    auto self = shared_from_this();
    if (p == nullptr) {
        // The far side ended its sending direction: the client gets its end once what it was
        // handed went out, and may still send.
        KV_LOG_DEBUG("lwip close local tcp client:%p", static_cast<void*>(this));
        m_ends.peerEnded(m_session);
        return ERR_OK;
    }
    // Data that arrives after close is dropped. ERR_OK tells the stack that the pbuf was taken
    // over, so it has to be freed here.
    if (!m_isConnected) {
        pbuf_free(p);
        return ERR_OK;
    }
    // On the ERR_MEM returns the pbuf is not freed, since it still belongs to the stack; freeing
    // it as well would release it twice.
    if (pcb != m_tcpPcb) {
        KV_LOG_ERROR("tcp receive message but pcb block not equal");
        return ERR_MEM;
    }
    BufferPtr buffer = pbufToBuffer(p);
    if (!buffer) {
        KV_LOG_ERROR("lwip local tcp receive message failed contruct buffer failed");
        return ERR_MEM;
    }
    if (recvMsg(buffer) == 0) {
        return ERR_MEM; // the stack keeps the data and offers it again
    }
    // Freed only once recvMsg has queued the bytes. The receive window is not opened here:
    // flushCache does that, by what the session took.
    pbuf_free(p);
    return ERR_OK;
}

err_t LwipLocalTcp::tcpSentCallback(void* arg, struct tcp_pcb*, uint16_t)
{
    if (arg == nullptr) {
        KV_LOG_ERROR("tcp send callback client is null");
        return ERR_OK;
    }
    return static_cast<LwipLocalTcp*>(arg)->tcpSentFuncCallback();
}

err_t LwipLocalTcp::tcpSentFuncCallback()
{
    KV_LOG_DEBUG("tcpSentFuncCallback called!");
    // Only a write that fell short asks for a restart; other acknowledgements need no action. The
    // flag is cleared before startInputRead, because a write that falls short during that call
    // sets it again, and clearing it afterwards would lose that.
    if (m_sendBlocked) {
        // Acknowledged data made room: the input offers what it holds again.
        m_sendBlocked = false;
        auto self = shared_from_this();
        if (auto session = m_session.lock()) {
            session->startInputRead();
        }
    }
    return ERR_OK;
}

void LwipLocalTcp::tcpErrCallback(void* arg, err_t error)
{
    if (arg == nullptr) {
        KV_LOG_ERROR("tcp receive error callback client is null");
        return;
    }
    static_cast<LwipLocalTcp*>(arg)->tcpErrFuncCallback(error);
}

void LwipLocalTcp::tcpErrFuncCallback(err_t error)
{
    KV_LOG_DEBUG("recv lwip local tcp error:%d", static_cast<int>(error));
    auto self = shared_from_this();
    // The stack has freed the connection already, a connecting one too.
    m_isConnected = false;
    // Both pointers are cleared before the session is told, so a close that follows from abortFlow
    // finds no connection and does not release freed memory.
    m_tcpPcb = nullptr;
    m_connectingPcb = nullptr;
    if (auto session = m_session.lock()) {
        session->abortFlow();
    } else {
        KV_LOG_ERROR("lwip tcp error callback failed, share binder is released");
    }
}

// ---- data --------------------------------------------------------------------------------------

size_t LwipLocalTcp::sendMsg(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>&)
{
    if (!m_isConnected || m_tcpPcb == nullptr || !buffer) {
        KV_LOG_TRACE("send http local message failed, tcp socket is null");
        return 0;
    }
    const size_t written = writeToPcb(buffer);
    // With 1460 bytes offered and room for 1000, 1000 is returned, onOutputSent is not called, and
    // the input resumes from tcpSentFuncCallback. Only a buffer written whole is reported as sent.
    if (written != buffer->size()) {
        KV_LOG_ERROR("send buffer size:%u true send size:%u failed", static_cast<unsigned>(buffer->size()),
                     static_cast<unsigned>(written));
        m_sendBlocked = true;
    } else if (auto session = m_session.lock()) {
        // Copied into the stack: the input may read on.
        session->onOutputSent(written, buffer);
    }
    return written;
}

size_t LwipLocalTcp::writeToPcb(const BufferPtr& buffer)
{
    bool pushFailed = false;
    const size_t written = writeCopyToPcb(m_tcpPcb, buffer, pushFailed);
    // A failed push is only logged; the count returned is still what the write took, so the caller
    // does not offer those bytes twice.
    if (pushFailed) {
        KV_LOG_ERROR("lwip tcp output cache failed");
    }
    return written;
}

size_t LwipLocalTcp::recvMsg(const BufferPtr& buffer)
{
    size_t queued = 0;
    // With kCacheLimit at 5, a fourth buffer is accepted and a fifth is refused with 0, which
    // tcpRecvFuncCallback turns into ERR_MEM.
    if (buffer && m_sendCache.size() < kCacheLimit - 1) {
        m_sendCache.push_back(buffer);
        queued = buffer->size();
    }
    // Runs after a refusal too, so the cache can drain before the stack offers the refused data
    // again.
    flushCache();
    return queued;
}

void LwipLocalTcp::flushCache()
{
    std::shared_ptr<Session> session = m_session.lock();
    if (!session || m_sendCache.empty()) {
        return;
    }
    // Counts the buffers taken whole, which are erased together after the loop. With 1000 and 500
    // bytes cached and the session taking 1000, then 200, the window opens by 1200, one buffer
    // goes and 300 bytes stay at the front.
    size_t whole = 0;
    for (const BufferPtr& buffer : m_sendCache) {
        const size_t size = buffer->size();
        const size_t taken = session->sendToInput(buffer, nullptr, std::string());
        if (taken == 0) {
            break;
        }
        const size_t opened = std::min(taken, size);
        // Tested on each pass, because close and the error callback both clear m_tcpPcb.
        if (m_tcpPcb != nullptr) {
            // tcp_recved takes a 16-bit length; without the limit, 65536 would be cut to 0.
            tcp_recved(m_tcpPcb, static_cast<uint16_t>(std::min<size_t>(opened, 0xFFFF)));
        }
        if (taken < size) {
            buffer->advance(taken); // the rest stays first
            break;
        }
        ++whole;
    }
    m_sendCache.erase(m_sendCache.begin(), m_sendCache.begin() + static_cast<std::ptrdiff_t>(whole));
}

// ---- ending ------------------------------------------------------------------------------------

void LwipLocalTcp::finishUpload()
{
    // Only the sending direction is shut below, so data from the far side keeps arriving until its
    // own end reaches m_ends through peerEnded.
    if (!m_isConnected || m_tcpPcb == nullptr) {
        OutputTransportBase::finishUpload();
        return;
    }
    // Everything taken was copied into the stack already: the FIN goes behind it.
    tcp_shutdown(m_tcpPcb, 0, 1);
    m_ends.uploadEnded(m_session);
}

void LwipLocalTcp::releaseSession()
{
    if (auto session = m_session.lock()) {
        // The connection is let go before the session is cancelled, so a close that cancel leads
        // to finds nothing left to do.
        close();
        session->cancel();
    } else {
        KV_LOG_ERROR("tcp session is not exist.");
    }
    m_isConnected = false;
}

void LwipLocalTcp::close()
{
    // The exchange lets one call alone take the connected path, so repeated calls, the
    // destructor's included, do no harm. In both branches the member is cleared before the block
    // is released, so a nested call cannot reach it again.
    if (m_isConnected.exchange(false)) {
        struct tcp_pcb* pcb = m_tcpPcb;
        m_tcpPcb = nullptr;
        if (pcb != nullptr) {
            closePcb(pcb);
        }
    } else if (m_connectingPcb != nullptr) {
        // A flow that ends before its connect completes takes the connect with it.
        struct tcp_pcb* pcb = m_connectingPcb;
        m_connectingPcb = nullptr;
        abortPcb(pcb);
    }
}

} // namespace kvproxy
