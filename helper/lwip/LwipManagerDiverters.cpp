// The gateway's local services: the redirect listeners it runs beside the stack, and the
// diverters that hand a TCP flow to the HTTP filter's service or the CDN optimizer instead of its
// real destination. A diverted flow keeps its real destination for the dispatcher and, through
// the output's local port, for the service (getRemoteEndPoint).
#include "client/IntermediaryBase.h"
#include "client/LocalPeerTrust.h"
#include "common/ClientConfigure.h"
#include "common/FarloLog.h"
#include "dispatcher/DefaultDispatcher.h"
#include "lwip/LwipManager.h"
#include "lwip/LwipTcp.h"
#include "redirect/RedirectManager.h"
#include "rpc/FlowDiverters.h"

namespace kvproxy {

void LwipManager::startRedirectManager()
{
    const ClientConfig& config = Singleton<ClientConfigure>::instance()->defaultConfig();
    if (config.m_redirectAddress.empty() || config.m_redirectPort == 0) {
        return;
    }
    std::weak_ptr<LwipManager> weak = weak_from_this();
    m_redirectManager = std::make_shared<RedirectManager>(
        m_ioContext,
        [weak](const EndPoint& source, const EndPoint& destination) {
            auto self = weak.lock();
            return self ? self->matchOutTag(source, destination) : std::string("block");
        },
        [weak](const uint8_t* bytes, uint32_t length) {
            auto self = weak.lock();
            return self ? self->checkDnsData(bytes, length) : std::string();
        });
    m_redirectManager->setPeerCheck(localPeerTrusted);
    m_redirectManager->setDatagramGuard(guardLocalSenders);
    m_redirectManager->initial();
    m_redirectManager->setIntermediary(m_intermediary);
}

void LwipManager::stopRedirectManager()
{
    if (m_redirectManager) {
        m_redirectManager->deinitial();
    }
}

void LwipManager::initCdnOptimizer()
{
    m_cdnOptimizer = std::make_shared<CdnOptimizerDiverter>(Singleton<ClientConfigure>::instance()->cdnOptimizerCfg());
}

void LwipManager::applyDiverters(uint32_t gameId, const std::string& host, const std::string& protocol,
                                 const EndPoint& destination, EndPoint& requested) const
{
    divertToLocalService(m_httpFilterDiverter.get(), m_cdnOptimizer.get(), gameId, host, protocol, destination,
                         requested);
}

int LwipManager::dispatchDiverted(const std::shared_ptr<LwipTcp>& transport, const EndPoint& source,
                                  const EndPoint& destination, const EndPoint& requested, const std::string& protocol,
                                  const std::string& host)
{
    const uint32_t gameId = Singleton<ClientConfigure>::instance()->m_gameId;
    if (!protocol.empty()) {
        requested->setDomain(protocol);
    }
    requested->m_isGame = 1;
    requested->setGameId(gameId);
    if (destination->flag() != 0) {
        // The HTTP filter's service carries the flow whatever the dispatcher says of the real
        // destination; its verdict is only logged.
        std::shared_ptr<dispatcher::DefaultDispatcher> dispatcher = currentDispatcher();
        auto routing = dispatcher ? dispatcher::CreateRoutingContext(source, requested, nullptr, host) : nullptr;
        if (routing) {
            auto outbound = std::make_shared<dispatcher::OutboundContext>(requested);
            dispatcher->Dispatch(routing, outbound);
            KV_LOG_DEBUG("orgin tcp dispatch next step %d", outbound->flags);
        }
    } else if (destination->m_cdnOptimizer) {
        KV_LOG_DEBUG("origin tcp dispatch %s to cdn optimizer", requested->addressPortText().c_str());
    }
    return listenerTcpCreateSessionFunc(transport, *destination, *source, requested);
}

} // namespace kvproxy
