#include "session/TunnelTLSOverTcp.h"

#include <boost/system/system_error.hpp>

#include "session/TLSHandshake.h"

namespace kvproxy {

std::shared_ptr<Handshake> TunnelTLSOverTcp::makeSocket(boost::asio::io_context& io)
{
    if (!m_tls) {
        // No TLS context (the CA bundle could not be loaded): no tunnel the relay could be
        // verified on; the creator logs the failure and the flow gets no transport.
        throw boost::system::system_error(make_error_code(boost::system::errc::not_supported), "tls context");
    }
    return std::make_shared<TLSHandshake>(io, m_tls);
}

} // namespace kvproxy
