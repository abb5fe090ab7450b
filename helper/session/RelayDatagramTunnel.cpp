#include "session/RelayDatagramTunnel.h"

#include <chrono>
#include <cstring>

#include <boost/asio/ip/address.hpp>

#include "client/BufferManager.h"
#include "common/ClientConfigure.h"
#include "common/FarloLog.h"
#include "session/KcpUdpClient.h"
#include "session/RelayConnectHeader.h"
#include "session/RelayFraming.h"
#include "session/WholeDatagram.h"

namespace kvproxy {

namespace {

constexpr uint16_t kDnsPort = 53;

// One log line: its level and its printf format; a null format writes nothing.
struct TunnelLine {
    uint32_t level;
    const char* format;
};

// The lines each kind of tunnel writes.
struct TunnelTexts {
    TunnelLine notRegistered; // a datagram from the flow before the accept (registered flag)
    TunnelLine sendFailed;    // socket error on a send (reason)
    TunnelLine recvNoSocket;  // recvMsg without a socket
    TunnelLine asyncSendNoSocket;
    TunnelLine asyncRecvNoSocket;
    TunnelLine cancelFailed;     // (reason)
    TunnelLine readFailed;       // (error value, reason)
    TunnelLine sessionGone;      // a datagram came after the flow's session went
    TunnelLine shortDatagram;    // (size)
    TunnelLine wrongHead;        // (size, flags, address length)
    TunnelLine waitingFragments; // a fragment kept until its datagram is whole
    TunnelLine switchFlow;       // (relay address, relay port)
    TunnelLine switchFailed;     // (reason)
    TunnelLine reconnectFailed;  // (code, reason)
    TunnelLine frameFailed;      // the connect frame not sent (reason)
    TunnelLine reframeFailed;    // the connect frame on a new socket not sent (reason, tunnel)
    TunnelLine closeFailed;      // (reason)
    TunnelLine remoteUnknown;    // the relay endpoint not readable (reason)
    TunnelLine sessionMissing;   // the flow's session gone when it is to be cancelled
};

constexpr const char* kNoLine = nullptr;

const TunnelTexts kUdpTexts = {
    {FarloLog::Debug, "send message failed, udp socket is null %d"},
    {FarloLog::Err, "tunnel send udp msg failed, message:%s"},
    {FarloLog::Trace, "recv message failed, udp socket is null"},
    {FarloLog::Trace, "async send message failed, udp socket is null"},
    {FarloLog::Trace, "async recv message failed, udp socket is null"},
    {FarloLog::Err, "cancel udp socket failed:%s"},
    {FarloLog::Trace, "tunnel udp read message failed, error:%u message:%s"},
    {FarloLog::Debug, kNoLine},
    {FarloLog::Debug, "recv udp buffer error, size:%d"},
    {FarloLog::Debug, kNoLine},
    {FarloLog::Debug, "(udp): this fragment packet, waiting reassembly"},
    {FarloLog::Debug, kNoLine},
    {FarloLog::Err, "tunnel udp switch basic flow failed, message:%s"},
    {FarloLog::Debug, "udp session connect server failed, code:%d, message:%s"},
    {FarloLog::Err, "tunnel send udp msg failed, message:%s"},
    {FarloLog::Err, "tunnel connect send udp msg failed, message:%s, this:%p"},
    {FarloLog::Trace, "close tunnel udp failed, message:%s"},
    {FarloLog::Err, "tunnel udp get remote address failed, message:%s"},
    {FarloLog::Err, "udp session is not exist."},
};

const TunnelTexts kIcmpTexts = {
    {FarloLog::Trace, "send icmp message failed, udp socket is null"},
    {FarloLog::Err, "send icmp msg failed, message:%s"},
    {FarloLog::Trace, "recv icmp message failed, udp socket is null"},
    {FarloLog::Trace, "async send icmp message failed, udp socket is null"},
    {FarloLog::Trace, "async recv icmp message failed, udp socket is null"},
    {FarloLog::Err, "cancel icmp socket failed:%s"},
    {FarloLog::Debug, "tunnel icmp read message failed:%u, %s"},
    {FarloLog::Debug, "tunnel icmp shared session is nullptr"},
    {FarloLog::Debug, "recv icmp buffer error, size:%d"},
    {FarloLog::Debug, "wrong head, size:%d, flag:%d, headerlen:%d"},
    {FarloLog::Trace, "(icmp): this fragment packet, waiting reassembly"},
    {FarloLog::Debug, "tunnel icmp switch basic flow, remote:%s:%d"},
    {FarloLog::Err, "icmp switch basic flow failed, message:%s"},
    {FarloLog::Debug, "icmp session connect to server failed, code:%d, message:%s"},
    {FarloLog::Err, "TunnelICMPV2::fillSessionData, messgge:%s"},
    {FarloLog::Err, "send icmp msg failed, message:%s"},
    {FarloLog::Debug, "close icmp failed, message:%s"},
    {FarloLog::Err, "tunnel icmp get remote address failed, message:%s"},
    {FarloLog::Debug, kNoLine},
};

template <typename... Args> void writeAt(FarloLog* log, uint32_t level, const char* format, Args... args)
{
    const char* file = logFileName(__FILE__);
    switch (level) {
    case FarloLog::Trace:
        log->trace(file, __LINE__, format, args...);
        break;
    case FarloLog::Debug:
        log->debug(file, __LINE__, format, args...);
        break;
    case FarloLog::Info:
        log->info(file, __LINE__, format, args...);
        break;
    case FarloLog::Warn:
        log->warn(file, __LINE__, format, args...);
        break;
    default:
        log->error(file, __LINE__, format, args...);
        break;
    }
}

// Writes `line` with `args`: the formats are the tables' own, their arguments known at each call.
template <typename... Args> void say(const TunnelLine& line, Args... args)
{
    FarloLog* log = Singleton<FarloLog>::instance();
    if (line.format == nullptr || !log->enabled(line.level)) {
        return;
    }
    if constexpr (sizeof...(Args) == 0) {
        writeAt(log, line.level, "%s", line.format);
    } else {
        writeAt(log, line.level, line.format, args...);
    }
}

const TunnelTexts& textsOf(bool icmp)
{
    return icmp ? kIcmpTexts : kUdpTexts;
}

} // namespace

RelayDatagramTunnel::RelayDatagramTunnel(bool icmp, const OptionInfo& options, const EndPointAdapter& endpoint,
                                         uint32_t sessionId, BufferPtr token, uint16_t dnsPort,
                                         DirectSocketSettings settings)
    : m_icmp(icmp), m_settings(std::move(settings)), m_dnsPort(dnsPort), m_assignedId(relay::kNoAssignedId),
      m_reader(dnsPort)
{
    setRelayFlow(options, endpoint, sessionId, std::move(token));
    m_typeName = icmp ? "tunnel" : "local";
    const relay::TunnelOptions read = relay::readTunnelOptions(m_options);
    if (read.mtu) {
        m_mtu = *read.mtu;
    }
    if (read.outboundTag) {
        m_typeName = *read.outboundTag;
    }
    m_option8 = read.scrambleKey.has_value();
    m_keepSessionOnError = !icmp && read.keepSessionOnError;
    m_useKcp = icmp ? read.icmpKcp : read.kcp;
    // The relay answers for 10.10.10.1 on its own loopback.
    if (icmp && m_endpoint.addressText() == "10.10.10.1") {
        m_endpoint.setIpv4Address("127.0.0.1");
    }
}

RelayDatagramTunnel::~RelayDatagramTunnel()
{
    stopRegisterTimer();
}

void RelayDatagramTunnel::open(boost::asio::io_context& io, const udp::endpoint& relay)
{
    if (!m_icmp) {
        m_rateLimiter = RateLimiterHandler::forTunnel(io, m_endpoint);
    }
    m_socket = std::make_shared<udp::socket>(io);
    m_socket->open(relay.protocol());
    if (!m_settings.bindAddress.empty()) {
        m_socket->bind(udp::endpoint(boost::asio::ip::make_address(m_settings.bindAddress), 0));
    }
    if (m_settings.protect) {
        m_settings.protect(m_socket->native_handle(), m_endpoint.tag());
    }
    m_socket->connect(relay);
    m_remoteEndpoint = relay;
    if (m_icmp) {
        m_connected = true;
    }
    onOpened();
    fillSessionData();
    readData(BufferPtr());
    startRegisterTimer(io);
}

void RelayDatagramTunnel::fillSessionData(bool renewed)
{
    if (!m_socket) {
        return;
    }
    relay::ConnectFields fields = sessionFields(m_sessionId, m_sessionToken);
    fields.assignedId = m_assignedId;
    fields.endOfList = m_icmp;
    fields.options = m_options;
    BufferPtr buffer = connectFrame(fields);
    if (!buffer) {
        KV_LOG_ERROR("tunnel %s connect frame does not fit a frame buffer", kind());
        return;
    }
    boost::system::error_code error;
    m_socket->send(boost::asio::buffer(buffer->data(), buffer->size()), 0, error);
    if (error) {
        // The timer sends it again while the flow is not registered.
        if (renewed) {
            say(textsOf(m_icmp).reframeFailed, error.message().c_str(), static_cast<void*>(this));
        } else {
            say(textsOf(m_icmp).frameFailed, error.message().c_str());
        }
    }
}

void RelayDatagramTunnel::startRegisterTimer(boost::asio::io_context& io)
{
    stopRegisterTimer();
    m_registerTimer = std::make_shared<AsioTimer>(io);
    std::weak_ptr<RelayDatagramTunnel> weak = shared_from_this();
    m_registerTimer->async_wait_times(std::chrono::seconds(1), [weak] {
        auto self = weak.lock();
        if (!self || self->m_registered) {
            return;
        }
        self->fillSessionData();
    });
}

void RelayDatagramTunnel::stopRegisterTimer()
{
    if (m_registerTimer) {
        m_registerTimer->halt();
        m_registerTimer.reset();
    }
}

size_t RelayDatagramTunnel::sendMsg(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& remote)
{
    if (!m_socket || !m_registered || !buffer) {
        say(textsOf(m_icmp).notRegistered, static_cast<int>(m_registered.load()));
        return 0;
    }
    // Over the upload budget the datagram is dropped as if sent.
    if (m_rateLimiter && !m_rateLimiter->checkUpload(buffer)) {
        return buffer->size();
    }
    try {
        return packAndSend(buffer, m_icmp ? nullptr : remote);
    } catch (const BufferException& error) {
        KV_LOG_DEBUG("tunnel %s datagram dropped, message:%s", kind(), error.what());
        return 0;
    }
}

size_t RelayDatagramTunnel::packAndSend(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& remote)
{
    const EndPointAdapter& destination = remote ? *remote : m_endpoint;
    const bool dns = destination.port() == kDnsPort && !m_icmp;
    relay::DatagramHeader header;
    header.address = datagramAddress(destination, dns);
    if (remote && dns && m_dnsPort != 0) {
        header.address.port = m_dnsPort;
        const std::string tag = dnsTagFor(destination, m_gameId);
        uint8_t* front = buffer->prepend(relay::dnsTagSize(tag));
        relay::writeDnsTag(tag, {front, relay::dnsTagSize(tag)});
    }
    if (m_useKcp && m_kcpClient) {
        // KCP cuts the message itself: one header, never tunnel fragments.
        const size_t size = relay::datagramHeaderSize(header.address.ipv6);
        relay::writeDatagramHeader(header, {buffer->prepend(size), size});
        return m_kcpClient->send(buffer);
    }
    const auto plan = relay::planFragments(buffer->size(), m_mtu);
    if (!plan) {
        // Dropped as if sent, so the datagrams behind it do not wait for it.
        KV_LOG_ERROR("tunnel %s datagram of %u bytes cannot be cut to mtu %u, dropped", kind(),
                     static_cast<unsigned>(buffer->size()), static_cast<unsigned>(m_mtu));
        return buffer->size();
    }
    const size_t headerSize = relay::datagramHeaderSize(header.address.ipv6);
    if (plan->size() == 1) {
        relay::writeDatagramHeader(header, {buffer->prepend(headerSize), headerSize});
        return sendDatagram(buffer->data(), buffer->size());
    }
    // Fragments are built one after the other in one buffer: the header, then the piece.
    BufferPtr fragment = Singleton<BufferManager>::instance()->allocateSized(static_cast<uint32_t>(headerSize + m_mtu));
    header.group = m_fragmentGroup++;
    size_t sent = 0;
    for (const relay::FragmentPiece& piece : *plan) {
        header.flags = piece.flags;
        header.index = piece.index;
        fragment->setSize(headerSize + piece.length);
        relay::writeDatagramHeader(header, {fragment->data(), headerSize});
        std::memcpy(fragment->data() + headerSize, buffer->data() + piece.offset, piece.length);
        const size_t n = sendDatagram(fragment->data(), fragment->size());
        if (n == 0) {
            return 0;
        }
        sent += n - (headerSize - relay::kHeaderFixedSize);
    }
    return sent;
}

size_t RelayDatagramTunnel::sendDatagram(const uint8_t* bytes, size_t size)
{
    boost::system::error_code error;
    const size_t n = m_socket->send(boost::asio::buffer(bytes, size), 0, error);
    if (error == boost::asio::error::connection_refused) {
        // An earlier datagram found the relay's port closed (it is restarting, or gone): this
        // one is refused and waits in the flow's input; the flow itself stays, so its control
        // session can register it again once logged in anew (or its idle time ends it).
        KV_LOG_DEBUG("tunnel %s relay port closed, datagram kept back", kind());
        return 0;
    }
    if (error) {
        say(textsOf(m_icmp).sendFailed, error.message().c_str());
        if (!m_keepSessionOnError) {
            cancelSession();
        }
        return 0;
    }
    return n;
}

void RelayDatagramTunnel::readData(const BufferPtr& buffer)
{
    if (!m_socket) {
        return;
    }
    // Read whole whatever its size: a relay path with an MTU larger than a frame sends datagrams
    // longer than one, and a cut datagram would be delivered as if whole.
    auto self = shared_from_this();
    // A read of a socket replaced since (a registration on a new socket) ends with it.
    std::shared_ptr<udp::socket> socket = m_socket;
    asyncReceiveWhole(socket, buffer, [self, socket](const boost::system::error_code& error, const BufferPtr& frame) {
        if (socket == self->m_socket) {
            self->onRead(frame, error, frame->size());
        }
    });
}

void RelayDatagramTunnel::onRead(const BufferPtr& buffer, const boost::system::error_code& error, size_t bytes)
{
    if (error) {
        say(textsOf(m_icmp).readFailed, static_cast<unsigned>(error.value()), error.message().c_str());
        // A closed relay port (reported from an earlier datagram's ICMP answer) does not end the
        // reading either: the relay may be back in a moment.
        if ((error == boost::asio::error::would_block || error == boost::asio::error::connection_refused) && m_socket) {
            readData(buffer);
        }
        return;
    }
    if (m_session.expired()) {
        say(textsOf(m_icmp).sessionGone);
        return;
    }
    if (m_kcpClient) {
        // In KCP mode only the accept comes as a raw datagram; everything else is KCP's.
        const auto control = relay::readControlDatagram({buffer->data(), buffer->size()});
        if (!control || control->code != relay::kReplyAccepted) {
            m_kcpClient->input(buffer);
            readData(buffer);
            return;
        }
    }
    // Over the download budget a datagram is dropped; the relay's own control datagrams (its
    // accept, its close) always count.
    if (m_rateLimiter && !relay::readControlDatagram({buffer->data(), buffer->size()}) &&
        !m_rateLimiter->checkDownload(static_cast<uint32_t>(bytes), buffer)) {
        readData(buffer);
        return;
    }
    const relay::DatagramEvent event = m_reader.read({buffer->data(), buffer->size()});
    switch (event.kind) {
    case relay::DatagramEvent::Kind::Accepted:
        if (!m_registered) {
            onRegistered(event.assignedId);
        }
        break;
    case relay::DatagramEvent::Kind::Closed:
        m_registered = false;
        cancelSession();
        break;
    case relay::DatagramEvent::Kind::Deliver:
        deliver(event, buffer, m_icmp ? std::string() : m_endpoint.divertType());
        readData(BufferPtr()); // the input may keep the delivered buffer
        return;
    case relay::DatagramEvent::Kind::Dropped:
        if (event.dropReason == relay::DatagramView::Status::TooShort) {
            say(textsOf(m_icmp).shortDatagram, static_cast<int>(bytes));
        } else {
            say(textsOf(m_icmp).wrongHead, static_cast<int>(bytes),
                static_cast<int>(static_cast<int8_t>(buffer->data()[0])), static_cast<int>(buffer->data()[1]));
        }
        break;
    case relay::DatagramEvent::Kind::Waiting:
        say(textsOf(m_icmp).waitingFragments);
        break;
    case relay::DatagramEvent::Kind::OtherControl:
        break;
    }
    readData(buffer);
}

void RelayDatagramTunnel::onRegistered(uint32_t assignedId)
{
    startKcp();
    m_registered = true;
    m_assignedId = assignedId;
    stopRegisterTimer();
    if (auto session = m_session.lock()) {
        session->startInputRead();
    }
}

void RelayDatagramTunnel::startKcp()
{
    if (m_useKcp && !m_kcpClient) {
        m_kcpClient = std::make_shared<KcpUdpClient>(m_gameId);
    }
    if (!m_kcpClient) {
        return;
    }
    std::weak_ptr<RelayDatagramTunnel> weak = shared_from_this();
    const bool started = m_kcpClient->start(m_sessionId, m_socket, m_mtu, [weak](const BufferPtr& message) {
        if (auto self = weak.lock()) {
            self->onKcpData(message);
        }
    });
    if (!started) {
        // Without a conversation the flow goes on with plain datagrams.
        m_kcpClient->stop();
        m_kcpClient.reset();
    }
}

void RelayDatagramTunnel::onKcpData(const BufferPtr& message)
{
    if (m_session.expired()) {
        return;
    }
    if (m_rateLimiter && !m_rateLimiter->checkDownload(static_cast<uint32_t>(message->size()), message)) {
        return;
    }
    const relay::DatagramEvent event = m_reader.read({message->data(), message->size()}, false);
    if (event.kind == relay::DatagramEvent::Kind::Closed) {
        m_registered = false;
        cancelSession();
    } else if (event.kind == relay::DatagramEvent::Kind::Deliver) {
        deliver(event, message, std::string());
    } else if (event.kind == relay::DatagramEvent::Kind::Dropped) {
        KV_LOG_DEBUG("recv %s kcp message error, size:%d", kind(), static_cast<int>(message->size()));
    }
}

void RelayDatagramTunnel::deliver(const relay::DatagramEvent& event, const BufferPtr& buffer,
                                  const std::string& divertType)
{
    // The payload lies inside this buffer (a whole datagram) or in the reader's store (put
    // together from fragments); either way it becomes the content of the buffer handed on: this
    // one, or one of the datagram's size when the datagram is longer than this one's room. A
    // datagram of no bytes is handed on too (games send them to keep their flows alive).
    const size_t size = event.payload.size();
    BufferPtr datagram = buffer;
    const uint8_t* begin = buffer->data();
    const uint8_t* end = begin + buffer->size();
    if (event.payload.data() >= begin && event.payload.data() + size <= end) {
        buffer->advance(static_cast<size_t>(event.payload.data() - begin));
        buffer->setSize(size);
    } else if (buffer->capacity() >= BufferManager::kHeadroom + size) {
        buffer->initHeadroom(BufferManager::kHeadroom);
        buffer->append(event.payload.data(), size);
    } else {
        datagram = Singleton<BufferManager>::instance()->allocateSized(static_cast<uint32_t>(size));
        datagram->append(event.payload.data(), size);
    }
    auto session = m_session.lock();
    if (!session) {
        return;
    }
    if (m_icmp) {
        session->sendToInput(datagram, nullptr, divertType);
    } else {
        session->sendToInput(datagram, datagramSource(event.source, m_endpoint), divertType);
    }
}

void RelayDatagramTunnel::switchBasicFlow(bool tag)
{
    if (!m_socket) {
        return;
    }
    if (!m_icmp) {
        m_endpoint.setTag(tag ? 1 : 0);
    }
    say(textsOf(m_icmp).switchFlow, m_remoteEndpoint.address().to_string().c_str(),
        static_cast<int>(m_remoteEndpoint.port()));
    renewSocket(false);
}

bool RelayDatagramTunnel::registerAgain(uint32_t sessionId)
{
    if (!m_socket) {
        return false;
    }
    // The relay that accepted the flow is gone with its memory of it: no assigned id to keep, and
    // a KCP conversation starts over with the next accept.
    m_sessionId = sessionId;
    m_assignedId = relay::kNoAssignedId;
    if (m_kcpClient) {
        m_kcpClient->stop();
        m_kcpClient.reset();
    }
    KV_LOG_DEBUG("tunnel %s registers its flow again, session id:%u", kind(), static_cast<unsigned>(sessionId));
    renewSocket(true);
    return true;
}

void RelayDatagramTunnel::renewSocket(bool sameLink)
{
    try {
        m_registered = false;
        boost::asio::io_context& io = static_cast<boost::asio::io_context&>(m_socket->get_executor().context());
        m_socket->close();
        m_socket = std::make_shared<udp::socket>(io);
        m_socket->open(m_remoteEndpoint.protocol());
        // A flow that changes link is not bound to the local address: the protect function puts
        // the new socket on the link its tag names, which that address may not belong to.
        if (sameLink && !m_settings.bindAddress.empty()) {
            m_socket->bind(udp::endpoint(boost::asio::ip::make_address(m_settings.bindAddress), 0));
        }
        if (m_settings.protect) {
            m_settings.protect(m_socket->native_handle(), m_endpoint.tag());
        }
        // The completion holds the tunnel, so it can never run on a freed one.
        auto self = shared_from_this();
        m_socket->async_connect(m_remoteEndpoint,
                                [self](const boost::system::error_code& error) { self->onReconnect(error); });
    } catch (const boost::system::system_error& error) {
        say(textsOf(m_icmp).switchFailed, error.what());
    }
}

void RelayDatagramTunnel::onReconnect(const boost::system::error_code& error)
{
    if (error) {
        say(textsOf(m_icmp).reconnectFailed, error.value(), error.message().c_str());
        cancelSession();
        return;
    }
    fillSessionData(true);
    readData(BufferPtr());
    if (m_socket) {
        // Sent again every second until accepted: after a switch to a new socket as after a relay
        // restart, one lost frame or accept must not leave the flow unregistered for good.
        startRegisterTimer(static_cast<boost::asio::io_context&>(m_socket->get_executor().context()));
    }
}

size_t RelayDatagramTunnel::recvMsg(const BufferPtr& buffer)
{
    if (!m_socket) {
        say(textsOf(m_icmp).recvNoSocket);
        return 0;
    }
    return m_socket->receive(boost::asio::buffer(buffer->data(), buffer->capacity() - buffer->offset()));
}

void RelayDatagramTunnel::asyncSend(const BufferPtr& buffer, Completion completion)
{
    if (!m_socket) {
        say(textsOf(m_icmp).asyncSendNoSocket);
        return;
    }
    m_socket->async_send(
        boost::asio::buffer(buffer->data(), buffer->size()),
        [buffer, completion](const boost::system::error_code& error, size_t bytes) { completion(error, bytes); });
}

void RelayDatagramTunnel::asyncRecvMsg(const BufferPtr& buffer, Completion completion)
{
    if (!m_socket) {
        say(textsOf(m_icmp).asyncRecvNoSocket);
        return;
    }
    m_socket->async_receive(
        boost::asio::buffer(buffer->data(), buffer->capacity() - buffer->offset()),
        [buffer, completion](const boost::system::error_code& error, size_t bytes) { completion(error, bytes); });
}

void RelayDatagramTunnel::cancel()
{
    stopRegisterTimer();
    if (m_socket) {
        boost::system::error_code error;
        m_socket->cancel(error);
        if (error) {
            say(textsOf(m_icmp).cancelFailed, error.message().c_str());
        }
    }
    if (m_kcpClient) {
        m_kcpClient->cancelTimer();
    }
}

void RelayDatagramTunnel::close()
{
    if (m_socket && m_registered) {
        const auto notice = relay::closeNotice();
        if (m_kcpClient) {
            BufferPtr buffer = Singleton<BufferManager>::instance()->allocateSized(notice.size());
            buffer->append(notice.data(), notice.size());
            m_kcpClient->send(buffer);
        } else {
            boost::system::error_code error;
            m_socket->send(boost::asio::buffer(notice), 0, error);
            if (error) {
                say(textsOf(m_icmp).closeFailed, error.message().c_str());
            }
        }
    }
    stopRegisterTimer();
    if (m_socket) {
        boost::system::error_code ignored;
        m_socket->close(ignored);
        m_socket.reset();
    }
    if (m_kcpClient) {
        m_kcpClient->stop();
        m_kcpClient.reset();
    }
    m_registered = false;
}

int RelayDatagramTunnel::nativeHandle()
{
    return m_socket ? static_cast<int>(m_socket->native_handle()) : -1;
}

std::string RelayDatagramTunnel::keyText()
{
    return socketKeyText("udp:", m_socket, textsOf(m_icmp).remoteUnknown.format);
}

void RelayDatagramTunnel::cancelSession()
{
    auto session = m_session.lock();
    if (!session) {
        say(textsOf(m_icmp).sessionMissing);
        return;
    }
    if (m_icmp) {
        session->cancel();
    } else {
        session->closeOutput(m_endpoint.divertType());
    }
}

} // namespace kvproxy
