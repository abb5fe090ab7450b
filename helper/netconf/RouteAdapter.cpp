/*
 * Hands route requests to m_route and logs what it throws. Ordinary routes also need a table index
 * of 0 or more; black routes do not.
 */
#include "netconf/RouteAdapter.h"

#include <cstdio>
#include <exception>

#include "common/ClientConfigure.h"
#include "common/FarloLog.h"

namespace kvproxy {

// Leaves m_route null, so an adapter made this way drops its requests.
RouteAdapter::RouteAdapter() : m_tableIndex(Singleton<ClientConfigure>::instance()->m_tableIndex)
{
}

RouteAdapter::RouteAdapter(std::shared_ptr<RouteTarget> target, int32_t tableIndex)
    : m_route(std::move(target)), m_tableIndex(tableIndex)
{
}

void RouteAdapter::addRoute(uint8_t kind, const std::string& text)
{
    if (!m_route || m_tableIndex < 0) {
        return;
    }
    // Parsing is inside the try as well, so malformed text is logged rather than thrown.
    try {
        m_route->addRoute(kind, IP::RouteType::fromString(text), m_tableIndex);
    } catch (const std::exception& error) {
        KV_LOG_ERROR("add route failed, reason:%s", error.what());
    }
}

void RouteAdapter::addRouteIpv4(uint8_t kind, uint32_t networkOrderAddress)
{
    if (!m_route || m_tableIndex < 0) {
        return;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(&networkOrderAddress);
    char text[16];
    std::snprintf(text, sizeof(text), "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
    addRoute(kind, text);
}

void RouteAdapter::addBlackRoute(const std::string& address)
{
    if (!m_route) {
        KV_LOG_INFO("m_route is nullptr");
        return;
    }
    try {
        m_route->addBlackRoute(address);
    } catch (const std::exception& error) {
        KV_LOG_ERROR("add black route failed, reason:%s", error.what());
    }
}

} // namespace kvproxy
