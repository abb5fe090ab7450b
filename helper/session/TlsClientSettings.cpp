// The shared TLS client context of the engine's byte-stream sockets.
#include "session/TlsClientSettings.h"

#include <openssl/ssl.h>

namespace kvproxy {

std::shared_ptr<boost::asio::ssl::context> makeTlsClientContext(const TlsTrust& trust)
{
    // TLS 1.2 only, as the relays speak it; compression off (Asio sets SSL_OP_NO_COMPRESSION).
    auto context = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tlsv12_client);
    // The relay's certificate is checked, chain and name: without it anyone on the path could
    // stand in for the relay and read the login, credentials included.
    context->set_verify_mode(boost::asio::ssl::verify_peer);
    if (trust.caFile.empty() && trust.caPath.empty()) {
        context->set_default_verify_paths();
    }
    if (!trust.caFile.empty()) {
        context->load_verify_file(trust.caFile);
    }
    if (!trust.caPath.empty()) {
        context->add_verify_path(trust.caPath);
    }
    return context;
}

} // namespace kvproxy
