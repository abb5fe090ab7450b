// The VPN mode's TCP output: connect, both data directions, half-close and the ways it ends.
#include "lwip/LwipOutputTcp.h"

#include <algorithm>

#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>

#include "common/FarloLog.h"
#include "common/Singleton.h"
#include "lwip/LwipStack.h"
#include "lwip/PbufBuffer.h"
#include "lwip/PcbConnection.h"
#include "lwip/PcbWrite.h"
#include "lwip/pbuf.h"

namespace kvproxy {

namespace {

// The argument serves only as a key and is not dereferenced, so a stale one simply finds nothing.
// The returned shared pointer keeps the transport alive through the callback, even if the registry
// entry is erased meanwhile.
std::shared_ptr<LwipOutputTcp> lookUp(void* arg)
{
    auto& registry = Singleton<LwipStack>::instance()->registry;
    auto found = registry.find(static_cast<struct tcp_pcb*>(arg));
    return found != registry.end() ? found->second : nullptr;
}

} // namespace

LwipOutputTcp::LwipOutputTcp(std::shared_ptr<boost::asio::io_context> io, const EndPointAdapter& remote,
                             const EndPointAdapter& local, ConnectedCallback connected)
    : m_ioContext(std::move(io)), m_connectedCallback(std::move(connected)), m_localEndPoint(local)
{
    m_endpoint = remote;
    m_mtu = 1500;
    m_typeName = "local";
}

LwipOutputTcp::~LwipOutputTcp()
{
    KV_LOG_DEBUG("LwipOutputTcp::~LwipOutputTcp m_isConnected:%d, m_tcpPcb:%p", m_isConnected.load() ? 1 : 0,
                 static_cast<void*>(m_tcpPcb));
    close();
}

// Needs an object already owned by a shared_ptr, so it cannot be called from the constructor. True
// means only that the connect has started; m_isConnected stays false until netifConnected runs.
bool LwipOutputTcp::netifConnect(struct netif* netif)
{
    const std::string remoteText = m_endpoint.addressPortText();
    struct tcp_pcb* pcb = netif != nullptr ? tcp_new() : nullptr;
    if (pcb == nullptr) {
        KV_LOG_ERROR("tcp new failed,netif:%p, remote:%s", static_cast<void*>(netif), remoteText.c_str());
        return false;
    }
    // The entry is made before the connect starts, because the callbacks find the transport only
    // through it. It is also an owning reference: the transport lives at least until the entry is
    // erased.
    Singleton<LwipStack>::instance()->registry[pcb] = shared_from_this();
    m_connectingPcb = pcb;
    // The connection itself is the callback argument. lwIP's error callback receives no PCB, only
    // this argument, so it is what lets tcpErrCallback find the entry.
    tcp_arg(pcb, pcb);
    // A refused or unanswered connect ends the flow (and the registry entry) through this too.
    tcp_err(pcb, tcpErrCallback);
    KV_LOG_DEBUG("netifConnect pcb:%p, remote:%s local:%s", static_cast<void*>(pcb), remoteText.c_str(),
                 m_localEndPoint.addressPortText().c_str());
    // IPv4 only: an IPv6 text converts to no address.
    const err_t error = connectFromNetif(pcb, netif, m_endpoint.addressText(), m_endpoint.port(),
                                         m_localEndPoint.port(), netifTcpConnected);
    if (error == ERR_OK) {
        return true;
    }
    KV_LOG_ERROR("netifConnect error:%u,remote:%s", static_cast<unsigned>(static_cast<uint8_t>(error)),
                 remoteText.c_str());
    // Erasing the entry may drop a reference the object depends on; self holds it until the
    // return.
    auto self = shared_from_this();
    m_connectingPcb = nullptr;
    Singleton<LwipStack>::instance()->registry.erase(pcb);
    closePcb(pcb);
    return false;
}

// Both pointers are cleared along with the flag, so a later close() finds nothing to release and
// does not touch the aborted connection. Unsent data is discarded.
void LwipOutputTcp::abandon(struct tcp_pcb* pcb)
{
    m_isConnected = false;
    m_pending.clear();
    abortPcb(pcb);
    m_tcpPcb = nullptr;
    m_connectingPcb = nullptr;
    postToSession([](Session& session) { session.abortFlow(); }, "abandon");
}

// ---- the stack's callbacks ---------------------------------------------------------------------

err_t LwipOutputTcp::netifTcpConnected(void* arg, struct tcp_pcb* pcb, err_t)
{
    std::shared_ptr<LwipOutputTcp> self = lookUp(arg);
    if (!self) {
        KV_LOG_ERROR("netifTcpConnected tcp accept message is null %p", static_cast<void*>(pcb));
        return ERR_ARG;
    }
    self->netifConnected(pcb);
    return ERR_OK;
}

// Moves the connection from m_connectingPcb to m_tcpPcb. close() relies on this split: a connected
// PCB is closed, one still connecting is aborted.
err_t LwipOutputTcp::netifConnected(struct tcp_pcb* pcb)
{
    m_isConnected = true;
    m_tcpPcb = pcb;
    m_connectingPcb = nullptr;
    hookConnected(pcb, tcpRecvCallback, tcpSentCallback, tcpErrCallback);
    KV_LOG_DEBUG("netifConnected pcb:%p", static_cast<void*>(pcb));
    std::weak_ptr<LwipOutputTcp> weak = shared_from_this();
    postToSession(
        [weak](Session& session) {
            // An exception leaving a posted handler would come out of the io_context's run call;
            // here it ends just this session.
            try {
                session.startInputRead();
            } catch (const boost::system::system_error& error) {
                KV_LOG_ERROR("LwipOutputTcp flush Cache Buffer failed, message:%s", error.what());
                session.cancel();
            }
        },
        "connected");
    // This runs directly inside the stack's callback, ahead of the session call above, which is
    // only queued.
    if (m_connectedCallback) {
        return m_connectedCallback(pcb);
    }
    return ERR_OK;
}

err_t LwipOutputTcp::tcpRecvCallback(void* arg, struct tcp_pcb* pcb, struct pbuf* p, err_t)
{
    std::shared_ptr<LwipOutputTcp> self = lookUp(arg);
    if (!self) {
        KV_LOG_ERROR("tcp receive callback client is null %p", static_cast<void*>(pcb));
        // The pbuf is freed and ERR_OK returned together: on another result lwIP would keep the
        // pbuf as refused data and deliver it again.
        if (p != nullptr) {
            pbuf_free(p);
        }
        return ERR_OK;
    }
    self->tcpRecvFuncCallback(pcb, p);
    return ERR_OK;
}

void LwipOutputTcp::tcpRecvFuncCallback(struct tcp_pcb* pcb, struct pbuf* p)
{
    // lwIP signals the far side's end of sending with a null pbuf. The notice is posted like the
    // data before it, so the session handles that data first. The upload direction may still be
    // open; the session is cancelled here only if it has ended too.
    if (p == nullptr) {
        KV_LOG_DEBUG("LwipOutputTcp close tcp client, releaseSession, m_tcpPcb:%p, p:%p", static_cast<void*>(m_tcpPcb),
                     static_cast<void*>(p));
        m_remoteFinished = true;
        postToSession([](Session& session) { session.onOutputFinished(); }, "remote end");
        if (m_uploadFinished) {
            postToSession([](Session& session) { session.cancel(); }, "both ends");
        }
        return;
    }
    if (!m_isConnected) {
        pbuf_free(p);
        return;
    }
    BufferPtr buffer = pbufToBuffer(p);
    // The handler holds the transport until the data is delivered, and recvMsg checks the
    // connection again because it may have closed in between. The receive window is not reopened
    // here; continueRead does that once the client has taken the bytes.
    if (pcb != nullptr && pcb == m_tcpPcb && buffer) {
        auto self = shared_from_this();
        boost::asio::post(*m_ioContext, [self, buffer] { self->recvMsg(buffer); });
    } else {
        KV_LOG_ERROR("tcp receive message but pcb block not equal");
    }
    pbuf_free(p);
}

err_t LwipOutputTcp::tcpSentCallback(void* arg, struct tcp_pcb* pcb, uint16_t)
{
    std::shared_ptr<LwipOutputTcp> self = lookUp(arg);
    if (!self) {
        KV_LOG_ERROR("tcp send callback client is null %p", static_cast<void*>(pcb));
        return ERR_OK;
    }
    // Acknowledged data made room: what waits goes on from the loop.
    if (!self->m_pending.empty() && !self->m_sendRestPosted) {
        self->m_sendRestPosted = true;
        boost::asio::post(*self->m_ioContext, [self] { self->sendRest(); });
    }
    return ERR_OK;
}

void LwipOutputTcp::tcpErrCallback(void* arg, err_t error)
{
    std::shared_ptr<LwipOutputTcp> self = lookUp(arg);
    if (!self) {
        KV_LOG_ERROR("tcp receive error callback client is null");
        return;
    }
    // The stack has freed the connection already, a connecting one too.
    Singleton<LwipStack>::instance()->registry.erase(static_cast<struct tcp_pcb*>(arg));
    self->tcpErrFuncCallback(error);
}

// The pointers are only forgotten, not closed, since the connection no longer exists. With the
// flag down as well, a later close() does nothing to it.
void LwipOutputTcp::tcpErrFuncCallback(err_t error)
{
    KV_LOG_DEBUG("recv tcp %p error:%d", static_cast<void*>(m_tcpPcb), static_cast<int>(error));
    m_isConnected = false;
    m_tcpPcb = nullptr;
    m_connectingPcb = nullptr;
    m_pending.clear();
    postToSession([](Session& session) { session.abortFlow(); }, "connection error");
}

// ---- data --------------------------------------------------------------------------------------

size_t LwipOutputTcp::sendMsg(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>&)
{
    if (!m_isConnected || m_tcpPcb == nullptr || !buffer) {
        return 0;
    }
    if (!m_pending.empty()) {
        // The connection's send buffer is full and a buffer waits already: the client's input
        // keeps this one until the far side acknowledged enough (sendRest).
        m_refused = true;
        return 0;
    }
    const size_t total = buffer->size();
    const size_t written = writeToPcb(buffer);
    if (written == total) {
        if (auto session = m_session.lock()) {
            session->onOutputSent(total, buffer);
        }
        return total;
    }
    // If 600 of 1000 bytes fit, 400 remain in the buffer while the pair keeps 1000. The caller
    // gets 1000 now, and onOutputSent reports 1000 once, when the last byte has been written.
    buffer->advance(written);
    KV_LOG_DEBUG("send buffer size:%u true send size:%u failed, this:%p m_tcpPcb:%p",
                 static_cast<unsigned>(buffer->size()), static_cast<unsigned>(written), static_cast<void*>(this),
                 static_cast<void*>(m_tcpPcb));
    // The session counts the buffer as taken; the rest goes out as the far side acknowledges.
    m_pending.emplace_back(buffer, total);
    return total;
}

size_t LwipOutputTcp::writeToPcb(const BufferPtr& buffer)
{
    bool pushFailed = false;
    const size_t written = writeCopyToPcb(m_tcpPcb, buffer, pushFailed);
    if (pushFailed) {
        KV_LOG_ERROR("LwipOutputTcp output cache failed %p", static_cast<void*>(m_tcpPcb));
    }
    return written;
}

void LwipOutputTcp::sendRest()
{
    // Cleared before writing, so an acknowledgement that arrives later can post the next round.
    m_sendRestPosted = false;
    while (m_isConnected && m_tcpPcb != nullptr && !m_pending.empty()) {
        std::pair<BufferPtr, size_t>& front = m_pending.front();
        const size_t written = writeToPcb(front.first);
        if (written < front.first->size()) {
            front.first->advance(written);
            return; // the next acknowledgement goes on
        }
        // The entry is moved out and popped before the session is told. front refers into the
        // deque, and a sendMsg made from onOutputSent would be refused if the finished entry were
        // still there.
        const std::pair<BufferPtr, size_t> done = std::move(front);
        m_pending.pop_front();
        if (auto session = m_session.lock()) {
            session->onOutputSent(done.second, done.first);
        }
    }
    // The flag is reset before reading resumes, because the resumed input may fill the send buffer
    // and be refused again.
    if (m_refused && m_pending.empty()) {
        m_refused = false;
        if (auto session = m_session.lock()) {
            session->startInputRead();
        }
    }
    // An end of upload that had to wait for the pending data can go out now.
    shutdownIfFinished();
}

size_t LwipOutputTcp::recvMsg(const BufferPtr& buffer)
{
    std::shared_ptr<Session> session = m_session.lock();
    if (!m_isConnected || !session) {
        KV_LOG_ERROR("LwipOutputTcp recv Msg  failed, share session is released or is not Connected");
        return 0;
    }
    session->sendToInput(buffer, nullptr, std::string());
    return 0;
}

void LwipOutputTcp::readData(const BufferPtr& buffer)
{
    if (buffer) {
        continueRead(static_cast<uint32_t>(buffer->size()), buffer);
    }
}

void LwipOutputTcp::continueRead(uint32_t length, const BufferPtr&)
{
    // The client took `length` bytes: the far side may send that much more.
    while (m_tcpPcb != nullptr && length > 0) {
        const uint16_t part = static_cast<uint16_t>(std::min<uint32_t>(length, 0xFFFF));
        tcp_recved(m_tcpPcb, part);
        length -= part;
    }
}

// ---- ending ------------------------------------------------------------------------------------

void LwipOutputTcp::finishUpload()
{
    if (!m_isConnected) {
        OutputTransportBase::finishUpload();
        return;
    }
    m_finishPending = true;
    shutdownIfFinished();
}

// Called from finishUpload and after each sendRest; it acts once, when the end was requested and
// nothing waits.
void LwipOutputTcp::shutdownIfFinished()
{
    if (!m_finishPending || !m_pending.empty() || m_tcpPcb == nullptr) {
        return;
    }
    m_finishPending = false;
    m_uploadFinished = true;
    // The arguments close the sending direction only, so replies still arrive. If the far side has
    // already finished, this was the last open direction and the session is cancelled.
    tcp_shutdown(m_tcpPcb, 0, 1);
    if (m_remoteFinished) {
        postToSession([](Session& session) { session.cancel(); }, "both ends");
    }
}

void LwipOutputTcp::cancel()
{
    KV_LOG_DEBUG("LwipOutputTcp::cancel m_isConnected:%d, m_tcpPcb:%p", m_isConnected.load() ? 1 : 0,
                 static_cast<void*>(m_tcpPcb));
    close();
}

// May be called repeatedly, and the destructor calls it too. Nothing on this path uses
// shared_from_this, which would throw during destruction; weak_from_this().lock() just gives null
// there.
void LwipOutputTcp::close()
{
    KV_LOG_DEBUG("LwipOutputTcp::close m_isConnected:%d, m_tcpPcb:%p", m_isConnected.load() ? 1 : 0,
                 static_cast<void*>(m_tcpPcb));
    m_pending.clear();
    if (m_isConnected.exchange(false)) {
        releasePcb(true);
    } else if (m_connectingPcb != nullptr) {
        // A flow that ends before its connect completes takes the connect with it.
        struct tcp_pcb* pcb = m_connectingPcb;
        m_connectingPcb = nullptr;
        auto self = weak_from_this().lock();
        Singleton<LwipStack>::instance()->registry.erase(pcb);
        abortPcb(pcb);
    }
}

void LwipOutputTcp::releasePcb(bool closeIt)
{
    if (m_tcpPcb == nullptr) {
        return;
    }
    struct tcp_pcb* pcb = m_tcpPcb;
    m_tcpPcb = nullptr;
    // The registry may hold the last reference: keep the object until the end of this call.
    auto self = weak_from_this().lock();
    // Erased before the connection is closed, so a callback fired during the close finds no
    // transport.
    Singleton<LwipStack>::instance()->registry.erase(pcb);
    if (closeIt) {
        closePcb(pcb);
    } else {
        unhookPcb(pcb);
    }
}

// The session is looked up when the handler runs, not when it is posted, so a session that ended
// meanwhile is skipped. The text in what is kept as a bare pointer and must outlive the handler;
// the callers pass literals.
void LwipOutputTcp::postToSession(std::function<void(Session&)> call, const char* what)
{
    if (!m_ioContext) {
        return;
    }
    auto self = shared_from_this();
    boost::asio::post(*m_ioContext, [self, call = std::move(call), what] {
        if (auto session = self->m_session.lock()) {
            call(*session);
        } else {
            KV_LOG_ERROR("tcp session is not exist.");
            KV_LOG_DEBUG("lwip tcp output: %s with no session", what);
        }
    });
}

} // namespace kvproxy
