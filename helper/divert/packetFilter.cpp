#include "divert/packetFilter.h"

#include "common/ClientConfigure.h"
#include "divert/dnsManager.h"
#include "divert/routeManager.h"
#include "host/domainsHttpIntercept.h"

namespace kvproxy {

PacketFilter::PacketFilter(std::shared_ptr<boost::asio::io_context> context, uint32_t game)
    : PacketFilter(std::move(context), game, Hooks{})
{
}

PacketFilter::PacketFilter(std::shared_ptr<boost::asio::io_context> context, uint32_t game, Hooks hooks)
    : routeManager(std::make_shared<RouteManager>()), dnsManager(std::make_shared<DnsManager>()),
      quintupleRouteManager(std::make_shared<QuintupleRouteManager>()),
      routeAdapter(hooks.routeTarget, Singleton<ClientConfigure>::instance()->m_tableIndex), ioContext(std::move(context)), gameId(game),
      hostsResolver(std::move(hooks.hostsResolver))
{
}

PacketFilter::~PacketFilter() { release(); }

void PacketFilter::release() {}

std::string PacketFilter::lookUpDomainAction(const std::string&, bool, bool&) { return {}; }
std::string PacketFilter::filterDns(uint8_t*, uint32_t, EndPoint&) { return {}; }
std::string PacketFilter::routeCallBack(const EndPoint&, const EndPoint&) { return {}; }
void PacketFilter::setIpVector(const std::string&, const std::set<std::string>&) {}
void PacketFilter::setDnsVector(const std::string&, const std::set<std::string>&, bool) {}
void PacketFilter::initMmdb() {}
void PacketFilter::addGatewayIcmpRule() {}
std::string PacketFilter::getDefaultDnsAction(const std::string&) { return {}; }
std::string PacketFilter::getDefaultRouteAction(const std::string&) { return {}; }

} // namespace kvproxy
