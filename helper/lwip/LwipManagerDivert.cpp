// The gateway's divert operations: installing the divert policy and the dispatcher, run-time
// operations on live sessions, the per-flow decision and the DNS requests of other threads.
#include <exception>
#include <set>

#include "client/BufferManager.h"
#include "common/ClientConfigure.h"
#include "common/FarloLog.h"
#include "common/JsonLookup.h"
#include "common/JsonValue.h"
#include "common/OperationList.h"
#include "common/StringUtils.h"
#include "dispatcher/DefaultDispatcher.h"
#include "lwip/LwipManager.h"
#include "protocol/ProtocolFilter.h"
#include "session/FlowSession.h"

namespace kvproxy {

namespace {

std::string stringOf(const JsonValue& value)
{
    // The explicit length keeps text with an embedded NUL whole; building from the pointer alone
    // would cut it there.
    return std::string(value.GetString(), value.GetStringLength());
}

} // namespace

bool LwipManager::setDivertFilter(const std::string& divertText)
{
    // The probe has to run first, because its answer goes both into the packet filter and into the
    // flag set under the lock below.
    const bool dispatched = probeDivertDispatch(divertText);
    m_packetFilter.setDivertConfig(divertText, dispatched);
    // The game's protocol rulers (delay camouflage) from the same text; BitTorrent flows take the
    // "BT" out tag ("local" unless the text says otherwise).
    Singleton<ProtocolFilter>::instance()->initConfig(m_gameId, divertText, m_ioContext);
    std::shared_ptr<dispatcher::DefaultDispatcher> made;
    if (dispatched) {
        rapidjson::Document document;
        parseConfigText(divertText, document);
        // With no "divert" object nothing is made, and the swap below is then skipped.
        const JsonValue* divert = json::objectMember(document, "divert");
        if (divert != nullptr) {
            made = std::make_shared<dispatcher::DefaultDispatcher>(*divert);
        }
    }
    // The DNS requests of other threads read both under the lock: never a half-replaced pair.
    std::shared_ptr<dispatcher::DefaultDispatcher> old;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The flag follows the new text even when no dispatcher was made; an earlier dispatcher
        // then stays held. dnsResponseDispatch tests the flag as well as the pointer, so it
        // answers "tunnel" once the flag is off.
        m_hasDispatcher = dispatched;
        if (made) {
            // Moving the former dispatcher into a variable declared outside this block drops this
            // reference after the mutex is released, so a destructor run from here does not hold
            // up waiting DNS requests.
            old = std::move(m_dispatcher);
            m_dispatcher = std::move(made);
        }
    }
    return true;
}

void LwipManager::setDivertOption(const std::string& operationsText)
{
    // The packet filter receives the whole text first; the loop below then deals with live
    // sessions, and only for operations that add a "block" rule.
    m_packetFilter.setDivertOption(operationsText);
    forEachOperation(operationsText, "divert", [this](const JsonValue& value) {
        const JsonValue* option = json::stringMember(value, "option");
        if (option == nullptr) {
            KV_LOG_ERROR("divert option do not have option");
            return;
        }
        if (stringOf(*option) != "add") {
            KV_LOG_DEBUG("option is:%s", option->GetString());
            return;
        }
        const JsonValue* outTag = json::stringMember(value, "outTag");
        if (outTag == nullptr) {
            KV_LOG_ERROR("do not have outtag");
            return;
        }
        if (stringOf(*outTag) != "block") {
            return;
        }
        const JsonValue* protocol = json::member(value, "protocol");
        if (!json::isUnsigned(protocol)) {
            KV_LOG_ERROR("do not have protocol");
            return;
        }
        const JsonValue* destPort = json::member(value, "destPort");
        // Port 0 stands for any remote port. With protocol 17 and no destPort, every session with
        // an output over UDP is cancelled; with destPort 53, only those whose remote port is 53.
        const uint16_t port = json::isUnsigned(destPort) ? static_cast<uint16_t>(destPort->GetUint()) : 0;
        const uint8_t proto = static_cast<uint8_t>(protocol->GetUint());
        for (auto& entry : m_sessions) {
            if (!entry.second || !entry.second->output()) {
                continue;
            }
            // Matching goes by the output's end point, which is why sessions without an output
            // were skipped above.
            const EndPointAdapter remote = entry.second->getOutputEndPoint();
            if (remote.transportProtocol() != proto || (port != 0 && remote.port() != port)) {
                continue;
            }
            entry.second->cancel();
            KV_LOG_INFO("stop session port:%d outtag:%s", port, "block");
        }
    });
}

void LwipManager::closeSessions(const std::string& operationsText)
{
    // Ports and domains add up over all the listed operations, while outTag and matchRule keep the
    // last value given. Two operations tagged "ALL" and then "tunnel" therefore act as "tunnel"
    // alone, with the ports and domains of both.
    std::set<uint32_t> ports;
    std::set<std::string> domains;
    std::string outTag;
    std::string matchRule;
    const bool listed = forEachOperation(operationsText, "closeSessions", [&](const JsonValue& value) {
        if (const JsonValue* list = json::arrayMember(value, "destPorts")) {
            for (const JsonValue& port : list->GetArray()) {
                if (port.IsUint()) {
                    ports.insert(port.GetUint());
                }
            }
        }
        if (const JsonValue* tag = json::stringMember(value, "outTag")) {
            outTag = stringOf(*tag);
        }
        if (const JsonValue* rule = json::stringMember(value, "matchRule")) {
            matchRule = stringOf(*rule);
        }
        if (const JsonValue* domain = json::stringMember(value, "domain")) {
            domains.insert(stringOf(*domain));
        }
    });
    // Going on without this return would leave outTag empty, and the last branch would cancel
    // sessions whose divert type is empty.
    if (!listed) {
        return;
    }
    // A copy: releasing or cancelling may reach back into the table.
    for (const std::shared_ptr<FlowSession>& session : sessions()) {
        if (!session) {
            continue;
        }
        // "ALL" does not close everything: it selects by domain and by port with matchRule, two
        // independent tests that can both hit the same session.
        if (outTag == "ALL") {
            const bool hasOutput = session->output() != nullptr;
            const EndPointAdapter remote = session->getOutputEndPoint();
            const std::string dnsName = hasOutput ? remote.dnsName() : std::string();
            for (const std::string& domain : domains) {
                // A substring is enough, so "example.com" also hits "cdn.example.com". The break
                // keeps a session that fits several domains from being released more than once
                // here.
                if (dnsName.find(domain) != std::string::npos) {
                    KV_LOG_DEBUG("close session by domain:%s, realy:%s", domain.c_str(), dnsName.c_str());
                    session->release();
                    break;
                }
            }
            // The rule needs a matchRule, at least one port and an output whose remote port is
            // listed; a port list without a matchRule closes nothing.
            if (!matchRule.empty() && !ports.empty() && hasOutput && ports.count(remote.port()) != 0) {
                KV_LOG_DEBUG("close remote port:%d, matchRule:%s", remote.port(), matchRule.c_str());
                session->closeMatchSession(matchRule);
            }
        } else if (session->getDivertType() == outTag) {
            // For other tags the divert type must be equal to the tag; ports, domains and
            // matchRule play no part.
            session->cancel();
        }
    }
}

uint32_t LwipManager::getCn2DownloadBytes() const
{
    // sweepSessions adds a session's bytes to the member when it expires, and live sessions are
    // summed on each call. With 5000 bytes swept and 1200 on live sessions the result is 6200.
    return m_cn2DownloadBytes + receivedBytesOfType(m_sessions, "cn2_download");
}

void LwipManager::switchBasicFlow(bool on)
{
    m_basicFlow.exchange(on);
    for (auto& entry : m_sessions) {
        if (entry.second) {
            entry.second->switchBasicFlow(on);
        }
    }
}

void LwipManager::changeNetwork()
{
    // Works on the list returned by sessions(), not on the table itself, since cancelling may
    // change the table. The first exception ends the pass, leaving later sessions uncancelled.
    for (const std::shared_ptr<FlowSession>& session : sessions()) {
        try {
            if (session) {
                session->cancel();
            }
        } catch (const std::exception& error) {
            KV_LOG_ERROR("change network failed, error:%s", error.what());
            return;
        }
    }
}

std::string LwipManager::matchOutTag(const EndPoint& source, const EndPoint& destination)
{
    // The redirect listeners ask this for their flows; the answer is the packet filter's alone,
    // without the dispatcher.
    return m_packetFilter.routeCallBack(source, destination);
}

std::string LwipManager::checkDnsData(const uint8_t* bytes, uint32_t length)
{
    EndPoint none;
    // The filter sees the query even when a dispatcher section exists, but its action is then
    // dropped in favour of the dispatcher's answer.
    const std::string action = m_packetFilter.filterDns(const_cast<uint8_t*>(bytes), length, none);
    if (!hasDispatcherSection()) {
        return action;
    }
    BufferPtr buffer = Singleton<BufferManager>::instance()->allocateSized(length);
    buffer->append(bytes, length);
    // The name is left empty because the request travels as raw bytes in the buffer.
    return dnsRequestDispatch(std::string(), buffer);
}

LwipManager::EndPoint LwipManager::getRemoteEndPoint(uint32_t localPort) const
{
    auto it = m_localPorts.find(static_cast<uint16_t>(localPort));
    // An unknown port gives a null end point, and the lookup adds no entry.
    return it == m_localPorts.end() ? nullptr : it->second;
}

void LwipManager::updateLocalPort(uint16_t localPort, bool remove, const EndPoint& remote)
{
    if (remove) {
        KV_LOG_DEBUG("delete local port:%u to remoteEndPoint", localPort);
        m_localPorts.erase(localPort);
        return;
    }
    KV_LOG_DEBUG("localPort:%u remoteEndPoint:%s", localPort, remote ? remote->addressPortText().c_str() : "");
    // A reused local port overwrites its earlier entry. A null remote is stored as such and reads
    // back like an unknown port.
    m_localPorts[localPort] = remote;
}

void LwipManager::addResolvedIps(const std::string& domain, const std::vector<uint32_t>& addresses,
                                 const std::string& action)
{
    m_packetFilter.addResolvedIps(domain, addresses, action);
}

bool LwipManager::setDomainCallbacks(const PacketFilter::DnsRouteCallback& dnsRoute,
                                     const PacketFilter::DomainActionCallback& domainAction)
{
    m_packetFilter.setDomainCallbacks(dnsRoute, domainAction);
    return true;
}

// ---- the named DNS requests (any thread) -----------------------------------------------------

std::string LwipManager::dnsRequestDispatch(void* domain)
{
    // The pointer must refer to a std::string, as the cast cannot check it; null is taken as an
    // empty name.
    const auto* text = static_cast<const std::string*>(domain);
    return dnsRequestDispatch(text ? *text : std::string(), nullptr);
}

std::string LwipManager::dnsResponseDispatch(void* domain)
{
    const auto* text = static_cast<const std::string*>(domain);
    return dnsResponseDispatch(text ? *text : std::string());
}

std::string LwipManager::dnsRequestDispatch(const std::string& domain, const BufferPtr& buffer)
{
    // The lock is held through the whole dispatch, so setDivertFilter cannot swap the dispatcher
    // midway. The mutex is not recursive: nothing called from here may lock it again.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_dispatcher) {
        KV_LOG_WARN("call lwip dns dispatcher,but it is null");
        return "local";
    }
    return dispatcher::DispatchDnsRequest(m_dispatcher, domain, buffer,
                                          Singleton<ClientConfigure>::instance()->m_gameId);
}

std::string LwipManager::dnsResponseDispatch(const std::string& domain)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_hasDispatcher || !m_dispatcher) {
        return "tunnel";
    }
    // A placeholder UDP end point (protocol 17) with zero address and port; the question is
    // carried by the domain given to the routing context.
    auto endpoint = std::make_shared<EndPointAdapter>(0, 0, 17, "tunnel", 0, 0);
    endpoint->m_isGame = 1;
    endpoint->setGameId(Singleton<ClientConfigure>::instance()->m_gameId);
    auto routing = dispatcher::CreateRoutingContext(nullptr, endpoint, nullptr, domain);
    auto outbound = std::make_shared<dispatcher::OutboundContext>(endpoint);
    if (!routing) {
        return "tunnel";
    }
    // Must be set before the check below. The value leaves bits 3, 6, 7 and 8 clear and sets the
    // rest.
    routing->skipMask = 0xFFFFFE37;
    m_dispatcher->CheckNoLocalDispatch(routing, outbound);
    // The verdict is read from the outbound's end point after the check; if that is null the
    // result is an empty string, not "tunnel".
    const std::string result = outbound->remoteEndpoint ? outbound->remoteEndpoint->divertType() : std::string();
    KV_LOG_DEBUG(" domain dispatcher match next step %d, divert %s, host:%s, ip:%s", outbound->flags, result.c_str(),
                 domain.c_str(), endpoint->addressPortText().c_str());
    return result;
}

} // namespace kvproxy
