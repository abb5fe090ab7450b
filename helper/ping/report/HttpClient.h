// Posts one JSON document over HTTPS on the engine's event loop and hands the outcome to a
// callback: code 0 with the response body for a 200 answer, code 1 with the error's text for a
// failure; an answer with another status is logged and reported to nobody. The server's
// certificate is checked against the trust given (the system's CAs by default) and its name
// against the URL's host; the login credential travels in the "Login-Credential" header, so a URL
// that is not https (http:// or no scheme) is refused before any connection, with a log line.
// Made with make_shared, one client per post; every step holds it. Engine thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "session/TlsClientSettings.h"

namespace kvproxy {

class HttpClient : public std::enable_shared_from_this<HttpClient> {
public:
    struct Result {
        int32_t code = 0; // 0 success, 1 failure
        std::string msg;  // the body on success, the error text on failure
    };
    using Callback = std::function<void(const Result&)>;

    struct UrlInfo {
        bool https = false;
        std::string host;
        std::string port; // the URL's own, else the scheme's
        std::string path;
        std::string query; // kept, not sent
    };
    // "https://" or "http://" (or no scheme: http), a host with an optional ":port", then a path
    // that starts with "/". Nothing for an empty URL, another scheme, or no path.
    static std::optional<UrlInfo> parseUrl(const std::string& url);

    // The longest a whole exchange may take before it is reported as failed.
    static constexpr std::chrono::seconds kExchangeLimit{30};

    explicit HttpClient(boost::asio::io_context& io, TlsTrust trust = {});

    // Starts the post; returns at once. The callback runs at most once: before post returns for a
    // URL that does not parse or is not https, else later on the loop.
    void post(const std::string& url, const std::string& body, const std::string& credential, Callback callback);

private:
    void onResolve(const boost::system::error_code& error, const boost::asio::ip::tcp::resolver::results_type& results);
    void onConnect(const boost::system::error_code& error);
    void onHandshake(const boost::system::error_code& error);
    void write();
    void onWrite(const boost::system::error_code& error);
    void onRead(const boost::system::error_code& error);
    void fail(const char* step, const boost::system::error_code& error);
    void finish(Result result);
    void closeConnection();

    boost::asio::io_context& m_ioContext;
    TlsTrust m_trust;
    UrlInfo m_url;
    boost::asio::ip::tcp::resolver m_resolver;
    std::unique_ptr<boost::asio::ssl::context> m_sslContext;
    std::unique_ptr<boost::asio::ssl::stream<boost::asio::ip::tcp::socket>> m_sslStream;
    boost::beast::http::request<boost::beast::http::string_body> m_request;
    boost::beast::http::response<boost::beast::http::string_body> m_response;
    boost::beast::flat_buffer m_buffer;
    boost::asio::steady_timer m_limit;
    Callback m_callback;
};

} // namespace kvproxy
