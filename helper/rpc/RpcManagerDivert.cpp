// The hand-over manager's divert tables and verdicts: one divert policy per game (and a
// dispatcher where the game's rules ask for one), the verdicts that consult them, the local-port
// table of flows diverted to the HTTP filter's service, and the operations on live sessions.
#include <exception>

#include "client/DivertGameId.h"
#include "common/ClientConfigure.h"
#include "common/FarloLog.h"
#include "common/JsonLookup.h"
#include "common/JsonValue.h"
#include "common/OperationList.h"
#include "common/StringUtils.h"
#include "dispatcher/DefaultDispatcher.h"
#include "divert/packetFilter.h"
#include "protocol/ProtocolFilter.h"
#include "rpc/FlowDiverters.h"
#include "rpc/RpcManager.h"
#include "session/FlowSession.h"

namespace kvproxy {

namespace {

// The outbound tags the operations document asks to close.
std::vector<std::string> closedOutTags(const std::string& operationsText)
{
    std::vector<std::string> tags;
    forEachOperation(operationsText, "closeSessions", [&tags](const JsonValue& value) {
        if (const JsonValue* tag = json::stringMember(value, "outTag")) {
            tags.push_back(json::cText(*tag));
        }
    });
    return tags;
}

} // namespace

std::shared_ptr<PacketFilter> RpcManager::filter(uint32_t gameId) const
{
    return m_filters.find(gameId);
}

std::shared_ptr<PacketFilter> RpcManager::filterOf(uint32_t& gameId) const
{
    if (std::shared_ptr<PacketFilter> own = filter(gameId)) {
        return own;
    }
    gameId = Singleton<ClientConfigure>::instance()->m_gameId;
    return filter(gameId);
}

std::shared_ptr<dispatcher::DefaultDispatcher> RpcManager::dispatcherOf(uint32_t gameId) const
{
    auto it = m_dispatchers.find(gameId);
    return it == m_dispatchers.end() ? nullptr : it->second;
}

bool RpcManager::dispatchFlag(uint32_t gameId) const
{
    auto it = m_dispatchFlags.find(gameId);
    return it != m_dispatchFlags.end() && it->second;
}

void RpcManager::applyDivertDocument(uint32_t gameId, const std::string& divertText, bool merge)
{
    const bool dispatched = probeDivertDispatch(divertText);
    m_dispatchFlags[gameId] = dispatched;
    // The whole document: the policy's tables and, where the rules ask for one, the dispatcher.
    auto install = [&](PacketFilter& filter) {
        filter.setDivertConfig(divertText, dispatched);
        if (!dispatched) {
            return;
        }
        rapidjson::Document document;
        parseConfigText(divertText, document);
        if (const JsonValue* divert = json::objectMember(document, "divert")) {
            m_dispatchers[gameId] = std::make_shared<dispatcher::DefaultDispatcher>(*divert);
        }
    };
    if (merge) {
        // A game's further document adds only its DNS and domain-name parts.
        m_filters.add(
            gameId, [&](PacketFilter& filter) { filter.updateDnsConfig(divertText); }, install);
    } else {
        install(*m_filters.findOrMake(gameId));
    }
}

bool RpcManager::setDivertFilter(const std::string& divertText)
{
    const uint32_t gameId = Singleton<ClientConfigure>::instance()->m_gameId;
    applyDivertDocument(gameId, divertText, false);
    Singleton<ProtocolFilter>::instance()->initConfig(gameId, divertText, m_ioContext);
    return true;
}

bool RpcManager::addGameDivert(const std::string& divertText)
{
    const uint32_t gameId = rootGameId(divertText);
    Singleton<ProtocolFilter>::instance()->initConfig(gameId, divertText, m_ioContext);
    applyDivertDocument(gameId, divertText, true);
    return true;
}

bool RpcManager::removeGameDivert(const std::string& divertText)
{
    const uint32_t gameId = rootGameId(divertText);
    m_dispatchers.erase(gameId);
    return m_filters.remove(gameId);
}

void RpcManager::setDivertOption(const std::string& operationsText)
{
    for (const auto& [gameId, filter] : m_filters.all()) {
        filter->setDivertOption(operationsText);
    }
}

void RpcManager::closeSessions(const std::string& operationsText)
{
    for (const std::string& tag : closedOutTags(operationsText)) {
        for (auto& [id, session] : m_tcpSessions) {
            if (session->getDivertType() == tag) {
                session->cancel();
            }
        }
    }
}

uint32_t RpcManager::getCn2DownloadBytes() const
{
    return m_cn2DownloadBytes + receivedBytesOfType(m_tcpSessions, "cn2_download");
}

void RpcManager::switchBasicFlow(bool /*useMobileLink*/)
{
    KV_LOG_WARN("rpc does not support switch basic flow");
}

void RpcManager::initCdnOptimizer()
{
    m_cdnOptimizer = std::make_shared<CdnOptimizerDiverter>(Singleton<ClientConfigure>::instance()->cdnOptimizerCfg());
}

// ---- verdicts --------------------------------------------------------------------------------
//
// A game without a divert policy is judged by the main game's. Where neither exists nothing has
// been configured to let the flow out: DNS questions and flows are blocked, as their log lines
// say, rather than let through unchecked.

std::string RpcManager::lookUpDomainAction(const std::string& host, uint32_t gameId)
{
    std::shared_ptr<PacketFilter> filter = filterOf(gameId);
    if (!filter) {
        KV_LOG_ERROR("game %d filter is nullptr, dns to local", static_cast<int>(gameId));
        return "local";
    }
    bool usedDefault = false;
    return filter->lookUpDomainAction(host, true, usedDefault);
}

std::string RpcManager::filterDnsRequest(const uint8_t* bytes, uint32_t length, uint16_t /*port*/, uint32_t& gameId)
{
    std::shared_ptr<PacketFilter> filter = filterOf(gameId);
    if (!filter) {
        KV_LOG_ERROR("game %d filter is nullptr, block dns", static_cast<int>(gameId));
        return "block";
    }
    EndPoint none;
    return filter->filterDns(const_cast<uint8_t*>(bytes), length, none);
}

std::string RpcManager::matchOutTag(const EndPoint& source, const EndPoint& destination, uint32_t& gameId,
                                    uint8_t isGame)
{
    std::shared_ptr<PacketFilter> filter = filterOf(gameId);
    if (!filter) {
        KV_LOG_ERROR("game %d filter is nullptr, block ip", static_cast<int>(gameId));
        destination->setDivertType("block");
        return "block";
    }
    destination->m_isGame = isGame;
    return filter->routeCallBack(source, destination);
}

void RpcManager::onDnsResponse(const uint8_t* bytes, size_t length)
{
    // Every game's policy learns the answer's addresses.
    for (const auto& [gameId, filter] : m_filters.all()) {
        EndPoint none;
        std::vector<uint8_t> copy(bytes, bytes + length); // a filter may rewrite the message
        filter->filterDns(copy.data(), static_cast<uint32_t>(copy.size()), none);
    }
}

// ---- local ports of flows diverted to the HTTP filter's service --------------------------------

RpcManager::EndPoint RpcManager::getRemoteEndPoint(uint32_t localPort) const
{
    auto it = m_localPorts.find(static_cast<uint16_t>(localPort));
    return it == m_localPorts.end() ? nullptr : it->second;
}

void RpcManager::updateLocalPort(uint16_t localPort, bool remove, const EndPoint& realDestination)
{
    if (remove) {
        KV_LOG_DEBUG("delete local port:%u to remoteEndPoint", localPort);
        m_localPorts.erase(localPort);
        return;
    }
    KV_LOG_DEBUG("localPort:%u remoteEndPoint:%s", localPort,
                 realDestination ? realDestination->addressPortText().c_str() : "");
    m_localPorts[localPort] = realDestination;
}

} // namespace kvproxy
