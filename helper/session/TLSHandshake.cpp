// The TLS byte-stream socket (see the header).
#include "session/TLSHandshake.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <openssl/ssl.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "common/FarloLog.h"
#include "common/TlsServerName.h"

namespace kvproxy {

namespace {

// A connect or handshake ended by our own cancel or close is no failure of the relay's: nothing
// is logged, reported or dropped from the server-name set.
bool passedOver(const boost::system::error_code& ec)
{
    return ec == boost::asio::error::operation_aborted;
}

} // namespace

// m_settings is declared before m_stream and so is initialised first: the stream's context is read
// through the member, as the moved-from parameter is empty by then. The settings must not be null.
TLSHandshake::TLSHandshake(boost::asio::io_context& io, std::shared_ptr<const TlsClientSettings> settings)
    : m_settings(std::move(settings)), m_stream(io, *m_settings->context)
{
}

TLSHandshake::~TLSHandshake() = default;

void TLSHandshake::asyncConnect(const Endpoint& peer, ConnectHandler handler)
{
    // Keeps the socket alive until the connect completes, even if its owner lets go of it;
    // shared_from_this throws when no shared_ptr owns the object.
    auto self = shared_from_this();
    auto& socket = m_stream.lowest_layer();
    if (!socket.is_open()) {
        boost::system::error_code ec;
        socket.open(peer.protocol(), ec);
        // Posted through handleConnect, so a failed open is reported like a failed connect and the
        // handler does not run inside this call.
        if (ec) {
            boost::asio::post(socket.get_executor(),
                              [self, ec, handler = std::move(handler)] { self->handleConnect(ec, handler); });
            return;
        }
    }
    socket.async_connect(peer, [self, handler = std::move(handler)](const boost::system::error_code& ec) {
        self->handleConnect(ec, handler);
    });
}

// Second step of asyncConnect. The caller's handler runs once for the whole sequence: here when
// the TCP connect failed, through fail when the name is refused, or from handleHandshake. A TCP
// connect that succeeds is not announced to it on its own.
void TLSHandshake::handleConnect(const boost::system::error_code& ec, const ConnectHandler& handler)
{
    if (passedOver(ec)) {
        handler(ec);
        return;
    }
    if (ec) {
        // No name has been chosen yet, so the event goes out without "SNI", and the server-name
        // set is left as it is.
        report(ec, kConnectFailed, "");
        handler(ec);
        return;
    }
    // Both the name to check and the name to announce must be set before async_handshake, which
    // builds the client's first message from them.
    const std::string name = chooseServerName();
    SSL* ssl = m_stream.native_handle();
    // A name the rule refuses, or one the library does not take, would leave the certificate's
    // name check off or wider than one host: the handshake fails with it instead.
    if (const char* fault = expectTlsPeerName(SSL_get0_param(ssl), name)) {
        KV_LOG_ERROR("TLS server name refused before the handshake, it %s: \"%s\"", fault,
                     tlsServerNameForLog(name).c_str());
        fail(boost::asio::error::invalid_argument, name, handler);
        return;
    }
    // A name the library will not announce would be checked but never sent: the relay could not
    // pick its certificate by it.
    if (SSL_set_tlsext_host_name(ssl, name.c_str()) != 1) {
        KV_LOG_ERROR("TLS server name not announced, the TLS library refused it: \"%s\"",
                     tlsServerNameForLog(name).c_str());
        fail(boost::asio::error::invalid_argument, name, handler);
        return;
    }
    // The handler is copied, not referenced: the reference belongs to the completion of the TCP
    // connect, which is gone by the time the handshake ends.
    m_stream.async_handshake(boost::asio::ssl::stream_base::client,
                             [self = shared_from_this(), handler](const boost::system::error_code& result) {
                                 self->handleHandshake(result, handler);
                             });
}

void TLSHandshake::handleHandshake(const boost::system::error_code& ec, const ConnectHandler& handler)
{
    // The caller hears the result before the name is dropped and the failure reported. The handler
    // may let go of the socket: the completion that called this still holds a strong reference, so
    // the members stay usable below.
    handler(ec);
    if (!ec || passedOver(ec)) {
        return;
    }
    // Read back from the TLS session instead of chosen again: the set may have changed since this
    // handshake began, and another name would be dropped in its place.
    const char* used = SSL_get_servername(m_stream.native_handle(), TLSEXT_NAMETYPE_host_name);
    dropServerName(ec, used == nullptr ? "" : used);
}

// The same order as in handleHandshake, but with the name passed in, because the TLS session may
// not have taken it.
void TLSHandshake::fail(const boost::system::error_code& ec, const std::string& name, const ConnectHandler& handler)
{
    handler(ec);
    dropServerName(ec, name);
}

void TLSHandshake::dropServerName(const boost::system::error_code& ec, const std::string& name)
{
    KV_LOG_ERROR("clean server name:%s, errorMsg:%s, error code:%d", tlsServerNameForLog(name).c_str(),
                 ec.message().c_str(), ec.value());
    cleanServerName(name);
    report(ec, kHandshakeFailed, name);
}

std::string TLSHandshake::chooseServerName() const
{
    // The set is sorted, so its smallest name is used until a handshake with it fails. With names
    // a and b, connects use a; after a failure a is erased and they use b; b then stays even if it
    // fails too. The default name serves only when the set is null or empty.
    const std::set<std::string>* names = m_settings->serverNames;
    return names == nullptr || names->empty() ? m_settings->defaultServerName : *names->begin();
}

void TLSHandshake::cleanServerName(const std::string& name)
{
    std::set<std::string>* names = m_settings->serverNames;
    // The last name stays: with nothing left to try, the next socket would announce nothing.
    if (names != nullptr && names->size() >= 2) {
        // Erasing a name that is no longer there changes nothing, so two sockets failing with the
        // same name cost the set one name, not two.
        names->erase(name);
    }
}

void TLSHandshake::report(const boost::system::error_code& ec, uint32_t tqCode, const std::string& serverName)
{
    // The callback is optional; without it the failure is only passed to the handler and, for a
    // handshake, logged.
    if (m_settings->reportEvent) {
        m_settings->reportEvent(0, "REPORT_USE_TLS_FAILED", buildFailureEvent(ec, tqCode, serverName));
    }
}

std::string TLSHandshake::buildFailureEvent(const boost::system::error_code& ec, uint32_t tqCode,
                                            const std::string& serverName)
{
    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer> writer(text);
    writer.StartObject();
    writer.Key("eventName");
    writer.String("REPORT_USE_TLS_FAILED");
    writer.Key("errorCode");
    // Error values are signed, so a negative one is written as its 32-bit unsigned form: -1
    // becomes 4294967295.
    writer.Uint(static_cast<uint32_t>(ec.value()));
    writer.Key("errorMessage");
    // The writer escapes quotes and control characters, so neither the message nor a refused
    // server name can break the JSON.
    writer.String(ec.message().c_str());
    writer.Key("TQErrorCode");
    writer.Uint(tqCode);
    if (!serverName.empty()) {
        writer.Key("SNI");
        writer.String(serverName.c_str());
    }
    writer.EndObject();
    return text.GetString();
}

void TLSHandshake::asyncWriteSome(boost::asio::const_buffer buffer, IoHandler handler)
{
    // The wrapper is there to hold self until the write completes. The buffer's bytes are not
    // copied here and must stay valid until then.
    m_stream.async_write_some(buffer, [self = shared_from_this(), handler = std::move(handler)](
                                          const boost::system::error_code& ec, std::size_t n) { handler(ec, n); });
}

void TLSHandshake::asyncWriteGathered(std::span<const boost::asio::const_buffer> buffers, IoHandler handler)
{
    // A lone buffer, or a front that fills a record by itself, goes out without a copy. The
    // handler's count then covers the front at most, and the caller offers the others again, as
    // StreamWriter does with what a short write left.
    if (buffers.size() == 1 || (!buffers.empty() && buffers.front().size() >= kGatherBytes)) {
        asyncWriteSome(buffers.front(), std::move(handler));
        return;
    }
    // The write refers to m_gathered until it completes, so only one gathered write may be under
    // way: a second would overwrite bytes still being sent. The copy stops when the record is
    // full: buffers of 1000, 2000 and 30000 bytes give 1000 + 2000 + 13384 = 16384, and the
    // remaining 16616 wait for a later write.
    m_gathered.resize(kGatherBytes);
    const std::size_t size = boost::asio::buffer_copy(boost::asio::buffer(m_gathered), buffers);
    asyncWriteSome(boost::asio::buffer(m_gathered.data(), size), std::move(handler));
}

void TLSHandshake::asyncReadSome(boost::asio::mutable_buffer buffer, IoHandler handler)
{
    m_stream.async_read_some(buffer, [self = shared_from_this(), handler = std::move(handler)](
                                         const boost::system::error_code& ec, std::size_t n) { handler(ec, n); });
}

void TLSHandshake::asyncReceive(boost::asio::mutable_buffer buffer, IoHandler handler)
{
    asyncReadSome(buffer, std::move(handler));
}

void TLSHandshake::asyncWait(boost::asio::socket_base::wait_type type, ConnectHandler handler)
{
    auto& socket = m_stream.lowest_layer();
    if (type > boost::asio::socket_base::wait_error) {
        boost::asio::post(socket.get_executor(),
                          [handler = std::move(handler)] { handler(boost::asio::error::invalid_argument); });
        return;
    }
    // This tells of TCP bytes, not of plaintext: a readable socket may hold only part of a record,
    // and data the TLS layer has already taken in does not count.
    socket.async_wait(type, std::move(handler));
}

void TLSHandshake::shutdown(boost::asio::socket_base::shutdown_type type)
{
    // Set once handleShutdown has run; from then on another shutdown does nothing.
    if (m_tcpShutDown) {
        return;
    }
    try {
        // Pending reads and writes end with operation_aborted before the close exchange starts.
        // cancel throws, for example on a socket that is not open, and the catch below then skips
        // the exchange.
        cancel();
        m_stream.async_shutdown(
            [self = shared_from_this(), type](const boost::system::error_code&) { self->handleShutdown(type); });
    } catch (const std::exception& e) {
        KV_LOG_DEBUG("tls shut down failed:%s, this:%p", e.what(), static_cast<void*>(this));
    }
}

// Runs whatever the result of the TLS exchange, also when close aborted it. The TCP socket may
// already be closed by then, so its error is ignored and the flag is set regardless.
void TLSHandshake::handleShutdown(boost::asio::socket_base::shutdown_type type)
{
    boost::system::error_code ignored;
    m_stream.lowest_layer().shutdown(type, ignored);
    m_tcpShutDown = true;
}

void TLSHandshake::bind(const Endpoint& local)
{
    // Throws on failure, where the plain form logs and returns.
    m_stream.lowest_layer().bind(local);
}

void TLSHandshake::close()
{
    if (!m_isOpen) {
        return;
    }
    if (!m_tcpShutDown) {
        shutdown(boost::asio::socket_base::shutdown_both);
    }
    // Closed at once: the close_notify exchange is not waited for, it completes aborted.
    boost::system::error_code ec;
    m_stream.lowest_layer().close(ec);
    // m_isOpen stays true after a failed close, so a later call tries again.
    if (ec) {
        KV_LOG_ERROR("tls close failed:%s, this:%p", ("close: " + ec.message()).c_str(), static_cast<void*>(this));
        return;
    }
    m_isOpen = false;
}

void TLSHandshake::cancel()
{
    // The aborted operations complete with operation_aborted, the one error passedOver lets
    // through without a report. Unlike the plain form, this throws on failure.
    m_stream.lowest_layer().cancel();
}

void TLSHandshake::open(const boost::asio::ip::tcp& protocol)
{
    m_stream.lowest_layer().open(protocol);
    m_isOpen = true;
}

int TLSHandshake::nativeHandle()
{
    auto& socket = m_stream.lowest_layer();
    return socket.is_open() ? socket.native_handle() : -1;
}

std::size_t TLSHandshake::write(boost::asio::const_buffer buffer)
{
    // Blocks until the whole buffer is written and throws on failure; the handshake must have
    // completed before.
    return boost::asio::write(m_stream, buffer);
}

void TLSHandshake::setNoDelay(bool on)
{
    if (on && !m_settings->noDelayAllowed) {
        KV_LOG_DEBUG("no delay is disabled");
        return;
    }
    m_stream.lowest_layer().set_option(boost::asio::ip::tcp::no_delay(on));
}

void TLSHandshake::connect(const Endpoint& peer)
{
    auto& socket = m_stream.lowest_layer();
    // Opened with the peer's address family unless the caller opened the socket before; open and
    // connect throw on failure.
    if (!socket.is_open()) {
        socket.open(peer.protocol());
    }
    socket.connect(peer);
}

std::size_t TLSHandshake::read(boost::asio::mutable_buffer buffer)
{
    boost::system::error_code ec;
    // The error form of read_some keeps a failure from throwing, unlike the plain form's read. It
    // blocks until some plaintext has arrived.
    const std::size_t n = m_stream.read_some(buffer, ec);
    return ec ? 0 : n;
}

Handshake::Endpoint TLSHandshake::remoteEndpoint()
{
    boost::system::error_code ec;
    Endpoint peer = m_stream.lowest_layer().remote_endpoint(ec);
    if (ec) {
        KV_LOG_ERROR("get remote endpoint failed:%s, this:%p", ("remote_endpoint: " + ec.message()).c_str(),
                     static_cast<void*>(this));
        return Endpoint(boost::asio::ip::address_v4::any(), 0);
    }
    return peer;
}

Handshake::Endpoint TLSHandshake::localEndpoint()
{
    boost::system::error_code ec;
    Endpoint local = m_stream.lowest_layer().local_endpoint(ec);
    if (ec) {
        KV_LOG_ERROR("get local endpoint failed:%s, this:%p", ("local_endpoint: " + ec.message()).c_str(),
                     static_cast<void*>(this));
        return Endpoint(boost::asio::ip::address_v4::any(), 0);
    }
    return local;
}

} // namespace kvproxy
