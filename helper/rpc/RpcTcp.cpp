// The hand-over TCP input: opening header, first-bytes sniffing, then the stream.
#include "rpc/RpcTcp.h"

#include <algorithm>

#include "common/ClientConfigure.h"
#include "common/FarloLog.h"
#include "http/RequestSniffer.h"
#include "protocol/ProtocolFilter.h"
#include "rpc/RpcHeader.h"

namespace kvproxy {

namespace {

constexpr uint8_t kProtocolTcp = 6;

} // namespace

RpcTcp::RpcTcp(const Endpoint& destination, SetupCallback setup, uint32_t gameId, uint8_t isGame)
    : StreamInput(kLogTexts), m_setup(std::move(setup)), m_destination(destination), m_gameId(gameId), m_isGame(isGame)
{
}

void RpcTcp::begin(std::shared_ptr<Socket> socket)
{
    // The socket must be in place first: the timer is built from m_socket's own executor, so its
    // expiry is delivered by the same io_context that completes the reads.
    setSocket(std::move(socket));
    m_firstDataTimer =
        std::make_shared<AsioTimer>(static_cast<boost::asio::io_context&>(m_socket->get_executor().context()));
}

void RpcTcp::start(std::shared_ptr<Socket> socket, SetupCallback setup)
{
    m_setup = std::move(setup);
    m_started = true;
    // The state is settled before the first read is issued because onBytes branches on it. A
    // subclass whose headerSize() is 0 starts directly in the flow state.
    m_state = headerSize() > 0 ? State::kHeader : State::kFlow;
    begin(std::move(socket));
    readNext();
}

void RpcTcp::startRelay(std::shared_ptr<Socket> socket)
{
    // start() and startSniffing() set the same flag, so an announced connection can be given its
    // socket once; a later call leaves the running stream as it is.
    if (m_started) {
        KV_LOG_ERROR("out put remote is null, wrong session");
        return;
    }
    m_started = true;
    m_state = State::kFlow;
    begin(std::move(socket));
    // The callback may call setCreateSessionCallback, and the wait below depends on that: without
    // a session-creation callback waitForFirstData() returns at once.
    if (!m_setup || !m_setup(m_destination, peer()->port(), m_gameId, m_isGame)) {
        refuse();
        return;
    }
    waitForFirstData(); // a client that waits for the far side to speak first is not left waiting
    readNext();
}

void RpcTcp::startSniffing(std::shared_ptr<Socket> socket, CreateSessionCallback callback)
{
    m_createSession = std::move(callback);
    m_started = true;
    m_state = State::kFlow;
    begin(std::move(socket));
    waitForFirstData();
    readNext();
}

size_t RpcTcp::headerSize() const
{
    return RpcHeader::kSize;
}

RpcTcp::HeaderVerdict RpcTcp::takeHeader(const uint8_t* bytes)
{
    const std::optional<RpcHeader> header = readRpcHeader(bytes, RpcHeader::kSize);
    // Used for the log line alone: the source port sits in the upper 16 bits and the protocol in
    // the lower ones, so port 50000 gives 50000 * 65536 + 6 = 3276800006.
    const uint32_t key = static_cast<uint32_t>(peer()->port()) << 16 | kProtocolTcp;
    if (!header || header->action != RpcHeader::kHeaderOnce) {
        KV_LOG_ERROR("recv unrecognise rpc action:%u key:%u", header ? header->action : 0U, key);
        // An unknown action does not end the connection. onBytes stays in the header state and
        // reads the bytes that follow as another header.
        return HeaderVerdict::kSkipped;
    }
    // A header with game id 0 stands for the configured game; the members are filled before the
    // set-up callback runs, as they are its arguments.
    m_gameId = header->gameId != 0 ? header->gameId : Singleton<ClientConfigure>::instance()->m_gameId;
    m_isGame = header->isGame;
    m_destination = Endpoint(boost::asio::ip::address_v4(header->address), header->port);
    if (!m_setup || !m_setup(m_destination, peer()->port(), m_gameId, m_isGame)) {
        return HeaderVerdict::kRefused;
    }
    return HeaderVerdict::kAccepted;
}

void RpcTcp::onBytes(const BufferPtr& buffer)
{
    if (m_state == State::kRefused) {
        close();
        return;
    }
    // The header may arrive in pieces: its bytes are collected, never more than one header.
    while (m_state == State::kHeader) {
        const size_t size = headerSize();
        // With a 16-byte header and reads of 10 and then 20 bytes, the first read gives 10 and
        // waits for more; the second gives min(6, 20) = 6 and leaves 14 bytes for the stream.
        const size_t take = std::min(size - m_header.size(), buffer->size());
        m_header.append(reinterpret_cast<const char*>(buffer->data()), take);
        buffer->advance(take);
        if (m_header.size() < size) {
            readNext();
            return;
        }
        const HeaderVerdict verdict = takeHeader(reinterpret_cast<const uint8_t*>(m_header.data()));
        // Emptied whatever the verdict: after a skipped header the next one is collected from
        // zero, and onReadEnded takes leftover bytes here as a header cut short.
        m_header.clear();
        if (verdict == HeaderVerdict::kRefused) {
            refuse();
            return;
        }
        if (verdict == HeaderVerdict::kAccepted) {
            m_state = State::kFlow;
            waitForFirstData(); // counted from the header, whether stream bytes came with it or not
            if (buffer->size() > 0) {
                KV_LOG_DEBUG("tcp delay, gameid:%d, remote:%s:%d", static_cast<int>(m_gameId),
                             m_destination.address().to_string().c_str(), m_destination.port());
            }
        }
        // Bytes left over go round the loop as a new header after a skip, or leave it as stream
        // bytes after an acceptance. With none left, another read has to be asked for or the
        // connection would stall.
        if (buffer->empty()) {
            readNext();
            return;
        }
    }
    takeFlowBytes(buffer);
}

// Routes stream bytes by how far the flow has got: sniffed while its session has not been asked
// for, uploaded once the session exists, held in between. The session is checked again afterwards
// because sniff() may have had it created during the call; then startRead() takes over, and
// otherwise reading continues only while less than 64 KiB is held.
void RpcTcp::takeFlowBytes(const BufferPtr& buffer)
{
    if (!m_sessionRequested && m_createSession) {
        waitForFirstData(); // counted from the latest read
        sniff(buffer);
    } else if (hasSession()) {
        uploadTcp(buffer, nullptr); // the output's progress reads on
        return;
    } else {
        holdBytes(buffer); // the session is still being made (a name resolved first)
    }
    if (hasSession()) {
        startRead();
    } else if (heldBytes() < kHoldLimit) {
        readNext();
    }
}

void RpcTcp::sniff(const BufferPtr& buffer)
{
    // Held before anything is examined, since requestSession() below may create the session within
    // this call and the session needs the stream from its first byte.
    holdBytes(buffer);
    if (!m_sniffer) {
        m_sniffer = std::make_unique<RequestSniffer>(kSniffLimit);
    }
    m_sniffed += buffer->size();
    const SniffedRequest& sniffed =
        m_sniffer->feed(std::string_view(reinterpret_cast<const char*>(buffer->data()), buffer->size()));
    // A protocol rule match settles the flow even while the HTTP and TLS sniffers are undecided.
    // The host is not taken from the sniffer on this path.
    const std::string ruler = Singleton<ProtocolFilter>::instance()->matchProtocol(buffer, kProtocolTcp);
    if (!ruler.empty()) {
        KV_LOG_DEBUG("rpc tcp protocol filter name %s", ruler.c_str());
        requestSession(ruler);
        return;
    }
    KV_LOG_DEBUG("http parse result:%d parsed length:%d buffer size:%d", sniffed.httpResult,
                 static_cast<int>(sniffed.httpParsed), static_cast<int>(m_sniffed));
    if (sniffed.tlsTried) {
        KV_LOG_DEBUG("The buffer is not a http request, will be resolved with tls.");
    }
    if (!sniffed.decided) {
        if (sniffed.tlsTried) {
            KV_LOG_DEBUG("The buffer is a tls client hello request and not be resolved completely, the sni may be %s.",
                         m_host.c_str());
        } else {
            KV_LOG_DEBUG("The buffer is a http request and not resolve completely, the host may be %s.",
                         m_host.c_str());
        }
        // The bytes stay held and takeFlowBytes() reads on; more data, the timer or the end of the
        // stream will settle the flow.
        return;
    }
    m_host = sniffed.host;
    m_hostPort = sniffed.port;
    if (sniffed.protocol == "http") {
        KV_LOG_DEBUG("The buffer is a http request and resolved completely, the host is %s", m_host.c_str());
    } else if (sniffed.protocol == "tls") {
        KV_LOG_DEBUG("The buffer is a tls client hello request and resolved completely, the sni is %s.",
                     m_host.c_str());
    }
    requestSession(sniffed.protocol);
}

// Sniffing, the timeout and the end of the stream all lead here, and the first to arrive wins. The
// flag is raised before the callback is called, so a call made from inside it does nothing.
void RpcTcp::requestSession(std::string protocol)
{
    if (m_sessionRequested || m_closed) {
        return;
    }
    m_sessionRequested = true;
    if (m_firstDataTimer) {
        // A wait cancelled here ends with an error, which onFirstDataTimeout ignores; if its
        // handler was already queued, the raised flag stops it.
        m_firstDataTimer->cancel();
    }
    m_sniffer.reset();
    const CreateSessionCallback callback = m_createSession; // the call may replace it
    callback(m_host, protocol, std::static_pointer_cast<RpcTcp>(shared_from_this()));
}

void RpcTcp::waitForFirstData()
{
    // close() halts the timer, and the halted check keeps a read completing later from arming it
    // again.
    if (m_sessionRequested || !m_createSession || !m_firstDataTimer || m_firstDataTimer->isHalted()) {
        return;
    }
    m_firstDataTimer->expires_after(AsioClock::duration(kFirstDataTicks));
    // A weak pointer, so that a pending wait does not keep the connection object alive.
    std::weak_ptr<StreamInput> weak = weak_from_this();
    m_firstDataTimer->async_wait([weak](const boost::system::error_code& error) {
        if (auto self = weak.lock()) {
            std::static_pointer_cast<RpcTcp>(self)->onFirstDataTimeout(error);
        }
    });
}

void RpcTcp::onFirstDataTimeout(const boost::system::error_code& error)
{
    if (error || m_sessionRequested || m_closed) {
        return;
    }
    // The first bytes settled nothing in time: the flow goes on with what is known.
    requestSession(std::string());
    // True when the callback created the session at once, and the held bytes can go to it now.
    if (hasSession()) {
        startRead();
    }
}

void RpcTcp::onReadEnded()
{
    if (m_state != State::kFlow) {
        if (m_state == State::kHeader && !m_header.empty()) {
            logLine(m_texts->headerCut, static_cast<int>(m_header.size()));
        }
        close(); // the client left before its flow was named
        return;
    }
    // The client ended before the sniffing settled. A session is still asked for, with an empty
    // protocol, so that the bytes already held can reach it.
    if (!m_sessionRequested && m_createSession) {
        requestSession(std::string());
        if (hasSession()) {
            startRead();
        }
        return;
    }
    if (hasSession()) {
        StreamInput::onReadEnded();
    }
    // else: the end goes up once the session, still being made, took the kept bytes (startRead)
}

void RpcTcp::refuse()
{
    // Set before closing, so that bytes delivered by a read still under way are met by the refused
    // check in onBytes and not taken for a header or stream data.
    m_state = State::kRefused;
    close();
}

void RpcTcp::close()
{
    // Absent when close() comes before begin() has made the timer.
    if (m_firstDataTimer) {
        m_firstDataTimer->halt();
    }
    StreamInput::close();
}

} // namespace kvproxy
