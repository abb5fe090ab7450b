/*
 * Sends one UDP flow over several links at once and merges what comes back into one stream of
 * datagrams. connect() makes a link for each hop entry, and a repeating timer polls the links
 * until each is connected or has given up; only then does the session start reading its input.
 * Outgoing datagrams get a header, are cut into fragments if too large, and go to the links in
 * m_links under the same sequence number. onRead() drops the later copies by that number,
 * reassembles fragments and hands the result to the session. Links that end are removed on a later
 * turn of the loop, and the flow's output is closed when no usable link is left.
 */
#include "multi_hop_session/MultiLinkTunnelUdp.h"

#include <sys/uio.h>

#include <boost/asio/post.hpp>

#include "client/BufferManager.h"
#include "common/AsioTimer.h"
#include "common/FarloLog.h"
#include "multi_hop_session/HopDataFrames.h"
#include "multi_hop_session/MultiLinkTLSSocket.h"
#include "multi_hop_session/MultiLinkUdpSocket.h"
#include "ratelimit/RateLimiterHandler.h"
#include "session/ControlSettings.h"
#include "udptunnel/UdpTunnel.h"

namespace kvproxy {

// An MTU of 1400 leaves 1387 payload bytes per fragment. An MTU of 13 or less gives 1, never 0,
// because packAndSend() divides by this value.
MultiLinkTunnelUdp::MultiLinkTunnelUdp(const EndPointAdapter& endpoint, uint32_t mtu,
                                       std::shared_ptr<const TlsClientSettings> tls)
    : m_flow(endpoint), m_fragmentPayload(mtu > hop::kFragmentHeaderSize ? mtu - hop::kFragmentHeaderSize : 1),
      m_tls(std::move(tls))
{
    m_endpoint = endpoint;
}

MultiLinkTunnelUdp::~MultiLinkTunnelUdp()
{
    if (m_rateLimiter) {
        m_rateLimiter->release();
    }
}

void MultiLinkTunnelUdp::connect(const std::shared_ptr<boost::asio::io_context>& io, const HopEntries& entries)
{
    m_io = io;
    m_rateLimiter = RateLimiterHandler::forTunnel(*io, m_flow);
    m_typeName = m_flow.divertType();
    // The tunnel owns the links and the links keep these callbacks, so a strong pointer here would
    // form a cycle and neither would be freed. shared_from_this() also means that the tunnel must
    // already be owned by a shared pointer.
    std::weak_ptr<MultiLinkTunnelUdp> weak = shared_from_this();
    m_checkTimer = std::make_shared<AsioTimer>(*io);
    for (const auto& [endpoint, record] : entries) {
        // A copy, because the steps below adjust the options for this link alone; what they leave
        // is what the connect message carries.
        PbOptionInfo option = record;
        bool queried = false;
        bool multiplexed = false;
        if (option.getField22() && !option.isLocked()) {
            // Asks whether this hop can use the multiplexed tunnel client. If so, field 25 takes
            // the place of field 22 in the options; `queried` remembers that the question was
            // asked, so that a no can be told from never having asked.
            m_multiplexed = UdpTunnel::instance()->invokeSync(endpoint->m_hopText, endpoint->addressText());
            if (m_multiplexed) {
                option.setField25(true);
                option.setField22(false);
            }
            multiplexed = m_multiplexed;
            queried = true;
        }
        if (option.isLocked()) {
            option.setField22(false);
            option.setField25(false);
            option.setField17And16(false, 0);
            option.setField15(false);
            multiplexed = false;
        }
        std::shared_ptr<MultiLinkSocketBase> link;
        std::shared_ptr<MultiLinkUdpSocket> udpLink;
        auto onReceive = [weak](const BufferPtr& buffer) {
            if (auto self = weak.lock()) {
                self->onRead(buffer);
            }
        };
        if (option.extraFlag3()) {
            // A fake-TCP link is made but never opened: it never becomes connected and carries
            // nothing.
            udpLink = std::make_shared<MultiLinkUdpSocket>();
            link = udpLink;
            udpLink->openFakeTcp(*io, endpoint, onReceive, [](uint32_t) {});
            KV_LOG_DEBUG("connect to fake tcp server, address:%s", endpoint->addressPortText().c_str());
        } else if (option.extraFlag4()) {
            auto tlsLink = std::make_shared<MultiLinkTLSSocket>(m_tls);
            link = tlsLink;
            // This changes the endpoint object that the entry points to, not a copy, so the
            // connect and the log line below both see the TLS port.
            endpoint->setPort(controlEnvironmentTlsPort());
            // Weak as well: the link stores this callback, and a strong pointer to itself would
            // keep it alive for good.
            std::weak_ptr<MultiLinkSocketBase> weakLink = link;
            tlsLink->open(
                *io, endpoint, onReceive,
                [weak, weakLink](uint32_t) {
                    if (auto self = weak.lock()) {
                        self->onLinkClosed(weakLink);
                    }
                },
                multiplexed);
            KV_LOG_DEBUG("connect to tls server, address:%s", endpoint->addressPortText().c_str());
        } else {
            udpLink = std::make_shared<MultiLinkUdpSocket>();
            link = udpLink;
            std::weak_ptr<MultiLinkSocketBase> weakLink = link;
            udpLink->open(
                *io, endpoint, onReceive,
                [weak, weakLink](uint32_t) {
                    if (auto self = weak.lock()) {
                        self->onLinkClosed(weakLink);
                    }
                },
                multiplexed);
            KV_LOG_DEBUG("connect to udp server, address:%s", endpoint->addressPortText().c_str());
        }
        // A link that asked for multiplexing and did not get it, or a locked one, falls back to
        // plain UDP. This has to come before the KCP choice below, which reads field 17 after it
        // has been cleared here.
        if ((queried && !multiplexed) || option.isLocked()) {
            option.setField22And27(false);
            option.setField22(false);
            option.setField22And26And16(false, 0);
            option.setField25(false);
            option.setField17And16(false, 0);
            option.setField15(false);
        }
        if (udpLink) {
            if (!option.isLocked() && queried && multiplexed) {
                udpLink->attachUdpTunnel(endpoint->m_hopText, endpoint);
            } else if (option.getField17()) {
                const uint32_t conv = option.getField16();
                // Reverses the byte order of the conversation number: 0x11223344 becomes
                // 0x44332211.
                const uint32_t reversed =
                    (conv >> 24) | ((conv >> 8) & 0xFF00u) | ((conv << 8) & 0xFF0000u) | (conv << 24);
                udpLink->enableKcp(reversed, static_cast<uint16_t>(option.getField9()));
            }
        }
        // Serialized last, so that the message contains the changes made above. If no frame can be
        // built the link still joins the set, but without a connect message; a TLS link then fails
        // as soon as its connection is up.
        if (BufferPtr first = hop::buildDataFrame(option.serialize())) {
            link->sendConnectMsg(first);
        }
        m_links.insert(link);
    }
    startConnectCheck();
}

uint16_t MultiLinkTunnelUdp::controlEnvironmentTlsPort()
{
    return controlEnvironment()->settings.tlsPort;
}

// Arms the timer for a single check; onConnectCheck() arms it again while a link is still
// undecided. A wait that ends with an error does nothing, and the weak pointer lets the tunnel go
// away while a check is pending.
void MultiLinkTunnelUdp::startConnectCheck()
{
    if (!m_checkTimer || m_checkTimer->isHalted()) {
        return;
    }
    m_checkTimer->expires_after(AsioClock::duration(kCheckTicks));
    std::weak_ptr<MultiLinkTunnelUdp> weak = shared_from_this();
    m_checkTimer->async_wait([weak](const boost::system::error_code& error) {
        if (error) {
            return;
        }
        if (auto self = weak.lock()) {
            self->onConnectCheck();
        }
    });
}

void MultiLinkTunnelUdp::onConnectCheck()
{
    bool done = true;
    // A copy: a link that gives up reports its end, which may change the set later.
    const auto links = m_links;
    // The loop does not stop at the first undecided link, because a link counts its own checks
    // towards giving up and has to be asked on each round. With no links the result is done.
    for (const auto& link : links) {
        if (!link->checkConnect()) {
            done = false;
        }
    }
    if (!done) {
        startConnectCheck();
        return;
    }
    // From here on the flow's input is read, so the slowest link sets the start: a TLS link
    // without a reply can hold it back for six checks.
    m_ready = true;
    if (auto session = m_session.lock()) {
        session->startInputRead();
    }
}

void MultiLinkTunnelUdp::onLinkClosed(const std::weak_ptr<MultiLinkSocketBase>& weakLink)
{
    // Handled on a later turn of the loop: the link reports from inside its own handlers. Each
    // report removes its own link, so reports that come together are all handled.
    std::weak_ptr<MultiLinkTunnelUdp> weak = shared_from_this();
    boost::asio::post(*m_io, [weak, weakLink] {
        auto self = weak.lock();
        // After close() the links are already closed and removed, so a report still waiting in the
        // loop has nothing to do.
        if (!self || self->m_closed) {
            return;
        }
        // The local pointer keeps the link alive after it leaves the set, so close() runs on a
        // live object. A second report of the same link finds nothing to erase and does not close
        // it again.
        if (auto link = weakLink.lock()) {
            if (self->m_links.erase(link) != 0) {
                link->close();
            }
        }
        // Disabled links stay in the set but do not count as usable. An empty set gives false, so
        // the end of the last link closes the flow's output.
        bool usable = false;
        for (const auto& link : self->m_links) {
            usable = usable || !link->isDisabled();
        }
        if (!usable) {
            self->closeFlowOutput();
        } else if (!self->m_ready) {
            // The check goes on for the links that are left.
            self->startConnectCheck();
        }
    });
}

void MultiLinkTunnelUdp::closeFlowOutput()
{
    try {
        if (auto session = m_session.lock()) {
            session->closeOutput(m_flow.divertType());
        }
    } catch (const std::bad_weak_ptr&) {
        KV_LOG_ERROR("udp session is not exist.");
    }
}

size_t MultiLinkTunnelUdp::sendMsg(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& remote)
{
    if (!buffer) {
        return 0;
    }
    try {
        if (m_rateLimiter && !m_rateLimiter->checkUpload(buffer)) {
            // A datagram that the limiter does not let through is reported as taken, since 0 would
            // tell the caller that it was not.
            return buffer->size();
        }
        return sendTo(buffer, remote);
    } catch (const boost::system::system_error& error) {
        KV_LOG_ERROR("send udp msg failed, message:%s", error.what());
        return 0;
    }
}

bool MultiLinkTunnelUdp::rewriteDestination(EndPointAdapter& destination) const
{
    if (destination.port() == 53) {
        destination.setIpv4Address("127.0.0.1");
    }
    return true;
}

bool MultiLinkTunnelICMP::rewriteDestination(EndPointAdapter& destination) const
{
    if (destination.addressText() == "10.10.10.1") {
        destination.setIpv4Address("127.0.0.1");
    }
    return true;
}

size_t MultiLinkTunnelUdp::sendTo(const BufferPtr& buffer, std::shared_ptr<EndPointAdapter> destination)
{
    if (!destination) {
        // A copy of the flow's endpoint, so that the rewrite below does not change m_flow. An
        // endpoint passed in by the caller is rewritten in place.
        destination = std::make_shared<EndPointAdapter>(m_flow);
    }
    rewriteDestination(*destination);
    if (destination->addressType() != EndPointAdapter::kIpv4) {
        // The datagram header has room for an IPv4 address only: nothing is taken (the hop
        // session gives IPv6 flows no multi-link tunnel in the first place).
        KV_LOG_DEBUG("multi link tunnel drops a datagram to %s: not IPv4", destination->addressText().c_str());
        return 0;
    }
    return packAndSend(buffer, *destination);
}

// Sends the datagram whole if it fits in m_fragmentPayload, else in pieces. With a payload of
// 1387, 3000 bytes leave as 1387, 1387 and 226.
size_t MultiLinkTunnelUdp::packAndSend(const BufferPtr& buffer, const EndPointAdapter& destination)
{
    const size_t size = buffer->size();
    if (size <= m_fragmentPayload && buffer->offset() < hop::kWholeHeaderSize) {
        // No room for the header in front: a copy that has it.
        BufferPtr copy = Singleton<BufferManager>::instance()->allocateSized(static_cast<uint32_t>(size));
        copy->append(buffer->data(), size);
        // The second call takes the path below, provided that allocateSized() leaves at least
        // kWholeHeaderSize bytes in front of the data.
        return packAndSend(copy, destination);
    }
    hop::DatagramHeader header;
    header.port = destination.port();
    header.address = destination.ipv4HostOrder();
    if (size <= m_fragmentPayload) {
        header.flag = hop::kWholeFlag;
        // Taken once per datagram and not once per link, so that the copies on all links carry the
        // same number and the receiver can tell them apart from new data.
        header.sequence = m_sequence.fetch_add(1);
        hop::writeDatagramHeader(header, false, buffer->prepend(hop::kWholeHeaderSize));
        // The header is taken off again right after this call, so a link that needs the bytes for
        // longer must copy them, as the TLS link does.
        sendToLinks(buffer);
        // The buffer goes back to the caller as it came. A datagram of no bytes counts as one
        // byte taken: 0 says it was not taken.
        buffer->advance(hop::kWholeHeaderSize);
        return size == 0 ? 1 : size;
    }
    // The fragment index is one byte: a datagram that needs more pieces cannot be cut here. It is
    // dropped as if sent, so the datagrams behind it do not wait for it.
    if ((size + m_fragmentPayload - 1) / m_fragmentPayload > 256) {
        KV_LOG_ERROR("multi link tunnel drops a datagram of %u bytes: more than 256 pieces of %u",
                     static_cast<unsigned>(size), static_cast<unsigned>(m_fragmentPayload));
        return size;
    }
    header.packetId = m_packetId.fetch_add(1);
    // One buffer serves all pieces and is emptied and filled again each time, which again depends
    // on links copying what they keep.
    BufferPtr fragment = Singleton<BufferManager>::instance()->allocateSized(
        static_cast<uint32_t>(hop::kFragmentHeaderSize + m_fragmentPayload));
    size_t offset = 0;
    // With exactly 256 pieces the index wraps to 0 after the last one; the loop still ends,
    // because it is `offset` that stops it.
    for (uint8_t index = 0; offset < size; ++index) {
        const size_t chunk = std::min<size_t>(m_fragmentPayload, size - offset);
        header.flag = offset + chunk >= size ? hop::kLastFragmentFlag : hop::kFragmentFlag;
        // Each piece has its own sequence number, so the receiver drops copies piece by piece; the
        // shared packetId is what ties the pieces together.
        header.sequence = m_sequence.fetch_add(1);
        header.index = index;
        uint8_t bytes[hop::kFragmentHeaderSize];
        hop::writeDatagramHeader(header, true, bytes);
        fragment->setSize(0);
        fragment->append(bytes, sizeof(bytes));
        fragment->append(buffer->data() + offset, chunk);
        sendToLinks(fragment);
        offset += chunk;
    }
    return size;
}

size_t MultiLinkTunnelUdp::sendToLinks(const BufferPtr& buffer)
{
    size_t result = 0;
    for (const auto& link : m_links) {
        try {
            // Each link overwrites the result, so the value returned is that of the last link
            // asked, not a sum.
            result = link->sendMsg(buffer);
        } catch (const boost::system::system_error& error) {
            KV_LOG_ERROR("multi link tunnel send udp msg failed, message:%s", error.what());
            break;
        }
    }
    return result;
}

void MultiLinkTunnelUdp::onRead(const BufferPtr& buffer)
{
    auto session = m_session.lock();
    if (!session) {
        KV_LOG_ERROR("multi link tunnel udp shared session is nullptr");
        return;
    }
    // Besides dropping what is too short for the smallest header, this makes sure that there is a
    // first byte for the log line below. A Short result after it means a fragment header or extra
    // bytes that were cut off.
    if (buffer->size() < hop::kWholeHeaderSize) {
        KV_LOG_ERROR("recv udp buffer error, size:%d", static_cast<int>(buffer->size()));
        return;
    }
    const hop::DatagramView view = hop::readDatagram({buffer->data(), buffer->size()});
    if (view.status == hop::DatagramView::Status::NotData) {
        KV_LOG_ERROR("recv invalid udp data., flag:%d, %d", static_cast<int>(static_cast<int8_t>(buffer->data()[0])),
                     0);
        return;
    }
    if (view.status == hop::DatagramView::Status::Short) {
        return;
    }
    // Comes before the rate limiter, so that the copies from other links are not charged to the
    // flow. Datagrams without the sequenced flag skip the window.
    if (view.sequenced && !m_window.accept(view.header.sequence)) {
        return; // a copy from another link, or an old one
    }
    if (m_rateLimiter && !m_rateLimiter->checkDownload(static_cast<uint32_t>(buffer->size()), buffer)) {
        return;
    }
    // The source is the far address from the header, not the relay's, so the session sees the
    // datagram as coming from the host that the flow talks to.
    auto source = std::make_shared<EndPointAdapter>(view.header.address, view.header.port, m_flow.transportProtocol(),
                                                    m_flow.divertType(), 0, 0);
    // A datagram of no bytes is handed on too: games send them to keep their flows alive.
    BufferPtr datagram = buffer;
    if (view.status == hop::DatagramView::Status::Fragment) {
        datagram = readFragment(buffer, view);
    } else {
        buffer->advance(view.headerSize);
    }
    if (datagram) {
        session->sendToInput(datagram, source, m_flow.divertType());
    }
}

// Adds one piece to the store and returns the whole datagram once the store hands back a packet.
// An empty pointer means that pieces are still awaited or that the packet could not be put
// together, and onRead() then passes nothing on.
BufferPtr MultiLinkTunnelUdp::readFragment(const BufferPtr& buffer, const hop::DatagramView& view)
{
    const uint8_t* payload = buffer->data() + view.headerSize;
    const size_t length = buffer->size() - view.headerSize;
    auto packet =
        m_packets.addFragment(nullptr, 0, payload, length, view.header.packetId, view.header.index, view.last ? 1 : 0);
    if (!packet) {
        KV_LOG_DEBUG("(udp): this fragment packet, waiting reassembly");
        return BufferPtr();
    }
    const int32_t count = packet->fragmentCount();
    if (count < 1) {
        return BufferPtr();
    }
    // assemble() fills one entry per fragment through message.msg_iov, so the array must be sized
    // before the call. An entry that still has no base address means a missing piece, and the
    // packet is dropped.
    std::vector<iovec> parts(static_cast<size_t>(count));
    msghdr message{};
    message.msg_iov = parts.data();
    message.msg_iovlen = parts.size();
    if (packet->assemble(&message) != 0) {
        return BufferPtr();
    }
    size_t total = 0;
    for (const iovec& part : parts) {
        if (part.iov_base == nullptr) {
            return BufferPtr();
        }
        total += part.iov_len;
    }
    // Put together in the link's buffer when it has the room, else in one of the datagram's size
    // (the store takes up to the largest IP datagram, far more than a link's frame).
    BufferPtr datagram = buffer;
    if (buffer->capacity() >= BufferManager::kHeadroom + total) {
        // Reusing the link's buffer overwrites the fragment it brought, so the parts must not
        // point into it.
        buffer->initHeadroom(BufferManager::kHeadroom);
    } else {
        datagram = Singleton<BufferManager>::instance()->allocateSized(static_cast<uint32_t>(total));
    }
    for (const iovec& part : parts) {
        datagram->append(part.iov_base, part.iov_len);
    }
    return datagram;
}

// Passes the cancel on to the links but keeps them in the set and leaves the timer running;
// close() is what lets go of both.
void MultiLinkTunnelUdp::cancel()
{
    for (const auto& link : m_links) {
        link->cancel();
    }
}

void MultiLinkTunnelUdp::close()
{
    // Set first, so that reports already posted by links find the tunnel closed and leave the
    // flow's output alone.
    m_closed = true;
    for (const auto& link : m_links) {
        link->close();
    }
    m_links.clear();
    if (m_checkTimer) {
        m_checkTimer->halt();
        m_checkTimer.reset();
    }
    if (m_rateLimiter) {
        m_rateLimiter->release();
    }
}

// Returns the first positive handle among the links. A TLS link without a stream gives 0xFFFFFFFF,
// which becomes -1 and is passed over; with no links at all the answer is -1.
int MultiLinkTunnelUdp::nativeHandle()
{
    int handle = -1;
    for (const auto& link : m_links) {
        handle = static_cast<int>(link->linkId());
        if (handle > 0) {
            return handle;
        }
    }
    return handle;
}

} // namespace kvproxy
