/*
 * Turns the opening header of a hand-over stream into the flow's destination and lets the caller's
 * callback decide whether the stream goes on.
 */
#include "http/HttpTcp.h"

#include "common/ClientConfigure.h"
#include "common/FarloLog.h"
#include "http/HttpServiceHeader.h"

namespace kvproxy {

void HttpTcp::startWithHeader(std::shared_ptr<Socket> socket, HeaderCallback callback)
{
    // Stored before start, so it is in place whenever the header arrives; takeHeader refuses a
    // stream that has no callback.
    m_headerCallback = std::move(callback);
    start(std::move(socket), SetupCallback());
}

size_t HttpTcp::headerSize() const
{
    return HttpServiceHeader::kSize;
}

RpcTcp::HeaderVerdict HttpTcp::takeHeader(const uint8_t* bytes)
{
    KV_LOG_DEBUG("http tcp parse rpc header.");
    const std::optional<HttpServiceHeader> header = readHttpServiceHeader(bytes, HttpServiceHeader::kSize);
    if (!header) {
        return HeaderVerdict::kRefused;
    }
    KV_LOG_DEBUG("http rcp for http service header action:%s", header->action.c_str());
    // The game id, the game flag and the destination are set before the callback decides, so they
    // stay set after a refusal too.
    m_gameId = Singleton<ClientConfigure>::instance()->m_gameId;
    m_isGame = 1;
    m_destination = Endpoint(boost::asio::ip::address_v4(header->address), header->port);
    if (!m_headerCallback || !m_headerCallback(m_destination, peer()->port(), m_gameId, 1, header->action)) {
        return HeaderVerdict::kRefused;
    }
    KV_LOG_DEBUG("http tcp delay, gameid:%d, remote:%s:%d", static_cast<int>(m_gameId),
                 m_destination.address().to_string().c_str(), m_destination.port());
    return HeaderVerdict::kAccepted;
}

} // namespace kvproxy
