// The HTTPS report client (see the header).
#include "ping/report/HttpClient.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <openssl/ssl.h>

#include "common/FarloLog.h"

namespace kvproxy {

namespace http = boost::beast::http;
using boost::asio::ip::tcp;

// Works by cutting the text from the left, scheme, then host, then path and query, and gives up at
// the first part that does not fit. For "host:8443/r?x=1" it returns https false, host "host",
// port "8443", path "/r" and query "x=1".
std::optional<HttpClient::UrlInfo> HttpClient::parseUrl(const std::string& url)
{
    if (url.empty()) {
        return std::nullopt;
    }
    UrlInfo info;
    std::string rest;
    if (url.rfind("https://", 0) == 0) {
        info.https = true;
        rest = url.substr(8);
    } else if (url.rfind("http://", 0) == 0) {
        rest = url.substr(7);
    } else if (url.find("://") != std::string::npos) {
        return std::nullopt;
    } else {
        rest = url;
    }
    // The first slash ends the host. No slash means no path and a slash at 0 means no host; both
    // are refused, so an accepted path holds at least "/".
    const size_t slash = rest.find('/');
    if (slash == std::string::npos || slash == 0) {
        return std::nullopt;
    }
    info.host = rest.substr(0, slash);
    info.port = info.https ? "443" : "80";
    // A port after the last colon, unless the colon sits inside an IPv6 literal's brackets.
    const size_t colon = info.host.rfind(':');
    if (colon != std::string::npos && info.host.find(']', colon) == std::string::npos) {
        const std::string port = info.host.substr(colon + 1);
        // The length and digit tests come before std::stoul on purpose: it would throw on empty or
        // non-numeric text, and five digits cannot overflow it. "99999" passes those tests and is
        // refused by the range test.
        if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
            std::stoul(port) == 0 || std::stoul(port) > 65535) {
            return std::nullopt;
        }
        info.port = port;
        info.host.resize(colon);
    }
    if (info.host.size() > 2 && info.host.front() == '[' && info.host.back() == ']') {
        info.host = info.host.substr(1, info.host.size() - 2);
    }
    // Reached for a host part such as ":80", which is empty once the port has been cut off.
    if (info.host.empty()) {
        return std::nullopt;
    }
    const std::string target = rest.substr(slash);
    const size_t question = target.find('?');
    // Without a "?" question is npos, and substr(0, npos) takes the whole target as the path.
    info.path = target.substr(0, question);
    info.query = question == std::string::npos ? "" : target.substr(question + 1);
    return info;
}

// Starts nothing: the steps use shared_from_this, which needs the owning shared_ptr that does not
// exist yet during construction.
HttpClient::HttpClient(boost::asio::io_context& io, TlsTrust trust)
    : m_ioContext(io), m_trust(std::move(trust)), m_resolver(io), m_limit(io)
{
}

// The exchange is a chain, resolve, connect, handshake, write, read, in which each completion
// starts the next step while m_limit runs beside it. Whichever of the two ends first takes the
// callback through finish.
void HttpClient::post(const std::string& url, const std::string& body, const std::string& credential, Callback callback)
{
    // Stored before the URL is looked at, because the early returns below report through finish,
    // which does nothing without a callback.
    m_callback = std::move(callback);
    const std::optional<UrlInfo> info = parseUrl(url);
    if (!info) {
        KV_LOG_ERROR("url invalid: %s", url.c_str());
        finish(Result{1, "url invalid"});
        return;
    }
    if (!info->https) {
        // The credential goes only to a server that proves to be the URL's host: never in the clear.
        KV_LOG_ERROR("report not sent: its url is not https");
        finish(Result{1, "url is not https"});
        return;
    }
    // Kept in a member because the later steps need the host after post has returned.
    m_url = *info;
    const bool defaultPort = m_url.port == "443";
    m_request = {};
    m_request.method(http::verb::post);
    m_request.target(m_url.path);
    m_request.version(11);
    // The port is named only when it is not the scheme's default: "host" for 443, "host:8443" for
    // 8443.
    m_request.set(http::field::host, defaultPort ? m_url.host : m_url.host + ":" + m_url.port);
    m_request.set(http::field::accept, "*/*");
    m_request.set(http::field::user_agent, "Boost.Beast/144");
    m_request.set(http::field::content_type, "application/json");
    m_request.set(http::field::connection, "close");
    m_request.set("Login-Credential", credential);
    m_request.body() = body;
    // Must follow the body assignment, since it derives the Content-Length header from the body's
    // size.
    m_request.prepare_payload();
    // One deadline for the whole chain from resolving to reading; no step has a limit of its own.
    m_limit.expires_after(kExchangeLimit);
    m_limit.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
        // A cancelled wait arrives with an error. The callback test covers the other case: an
        // expiry already queued when cancel was called still arrives without one, and must not
        // report a second time.
        if (!error && self->m_callback) {
            KV_LOG_ERROR("report exchange timed out: %s", self->m_url.host.c_str());
            boost::system::error_code ignored;
            self->m_resolver.cancel();
            if (self->m_sslStream) {
                self->m_sslStream->lowest_layer().close(ignored);
            }
            // An operation aborted by the cancel or close above completes later with an error and
            // goes through fail; by then finish finds the callback gone, so "timed out" stays the
            // only report.
            self->finish(Result{1, "timed out"});
        }
    });
    m_resolver.async_resolve(
        m_url.host, m_url.port,
        [self = shared_from_this()](const boost::system::error_code& error,
                                    const tcp::resolver::results_type& results) { self->onResolve(error, results); });
}

// The TLS context and stream are built here, once the name has resolved, so a failed lookup loads
// no certificates. The trust has to be in place before the connection starts.
void HttpClient::onResolve(const boost::system::error_code& error, const tcp::resolver::results_type& results)
{
    if (error) {
        fail("resolve", error);
        return;
    }
    auto connected = [self = shared_from_this()](const boost::system::error_code& e, const tcp::endpoint&) {
        self->onConnect(e);
    };
    boost::system::error_code setup;
    m_sslContext = std::make_unique<boost::asio::ssl::context>(boost::asio::ssl::context::tls_client);
    // A configured file or directory replaces the system's CAs; it is not added to them.
    if (m_trust.caFile.empty() && m_trust.caPath.empty()) {
        m_sslContext->set_default_verify_paths(setup);
    } else {
        if (!m_trust.caFile.empty()) {
            m_sslContext->load_verify_file(m_trust.caFile, setup);
        }
        // The second call would overwrite the error of the first, so it runs only when the first
        // succeeded.
        if (!setup && !m_trust.caPath.empty()) {
            m_sslContext->add_verify_path(m_trust.caPath, setup);
        }
    }
    if (setup) {
        fail("load trust", setup);
        return;
    }
    // The credential goes to this server only if it proves to be the URL's host.
    m_sslContext->set_verify_mode(boost::asio::ssl::verify_peer);
    // A stream takes its verify mode from the context when it is created, so the context has to be
    // fully set up before this line.
    m_sslStream = std::make_unique<boost::asio::ssl::stream<tcp::socket>>(m_ioContext, *m_sslContext);
    // verify_peer alone would accept a valid certificate issued for some other host; this adds the
    // comparison with the URL's host.
    m_sslStream->set_verify_callback(boost::asio::ssl::host_name_verification(m_url.host));
    // Sends the host name in the handshake (SNI), so that a server with several names can choose
    // the matching certificate.
    SSL_set_tlsext_host_name(m_sslStream->native_handle(), m_url.host.c_str());
    // Tries the resolved endpoints in turn until one connects; onConnect sees an error only when
    // none did.
    boost::asio::async_connect(m_sslStream->next_layer(), results, connected);
}

void HttpClient::onConnect(const boost::system::error_code& error)
{
    if (error) {
        fail("connect", error);
        return;
    }
    m_sslStream->async_handshake(
        boost::asio::ssl::stream_base::client,
        [self = shared_from_this()](const boost::system::error_code& e) { self->onHandshake(e); });
}

void HttpClient::onHandshake(const boost::system::error_code& error)
{
    if (error) {
        fail("handshake", error);
        return;
    }
    write();
}

void HttpClient::write()
{
    // The operation keeps a reference to m_request, not a copy, so the request must stay a member
    // and unchanged until onWrite.
    http::async_write(*m_sslStream, m_request,
                      [self = shared_from_this()](const boost::system::error_code& e, size_t) { self->onWrite(e); });
}

void HttpClient::onWrite(const boost::system::error_code& error)
{
    if (error) {
        fail("write", error);
        return;
    }
    m_response = {};
    http::async_read(*m_sslStream, m_buffer, m_response,
                     [self = shared_from_this()](const boost::system::error_code& e, size_t) { self->onRead(e); });
}

void HttpClient::onRead(const boost::system::error_code& error)
{
    if (error) {
        fail("read", error);
        return;
    }
    if (m_response.result() != http::status::ok) {
        const auto phrase = m_response.reason();
        const std::string reason(phrase.data(), phrase.size());
        KV_LOG_ERROR("response error: code=%d, msg=%s", m_response.result_int(), reason.c_str());
        // Dropping the callback keeps a late expiry silent and also releases what it captured: a
        // callback that holds the client would otherwise keep the client alive for good.
        m_callback = nullptr;
    } else {
        KV_LOG_DEBUG("response ok");
        finish(Result{0, m_response.body()});
    }
    // The pending wait holds the client, which would otherwise stay alive until the limit ran out.
    m_limit.cancel();
    closeConnection();
}

// The common end of a failed step: the step's name goes only to the log, the error's text also to
// the callback. There is no TLS shutdown here; the socket closes with the client once the last
// handler lets go of it.
void HttpClient::fail(const char* step, const boost::system::error_code& error)
{
    KV_LOG_ERROR("%s error: %s", step, error.message().c_str());
    m_limit.cancel();
    finish(Result{1, error.message()});
}

void HttpClient::finish(Result result)
{
    if (!m_callback) {
        return;
    }
    // Moved to a local and the member cleared before the call, so nothing reached from the
    // callback can trigger it twice. A moved-from std::function has no specified state, hence the
    // explicit nullptr.
    const Callback callback = std::move(m_callback);
    m_callback = nullptr;
    callback(result);
}

void HttpClient::closeConnection()
{
    if (!m_sslStream) {
        return;
    }
    m_sslStream->async_shutdown([self = shared_from_this()](const boost::system::error_code& error) {
        boost::system::error_code ignored;
        // Many servers close the connection without finishing the TLS shutdown, which shows up as
        // eof or stream_truncated; neither is worth a log line.
        if (error && error != boost::asio::error::eof && error != boost::asio::ssl::error::stream_truncated) {
            KV_LOG_DEBUG("shutdown error: %s", error.message().c_str());
        }
        self->m_sslStream->lowest_layer().close(ignored);
    });
}

} // namespace kvproxy
