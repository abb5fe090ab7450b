#include "protocol/ProtocolFilter.h"

#include "common/EngineThread.h"
#include "common/JsonLookup.h"
#include "common/JsonValue.h"
#include "domainmatch/HostName.h"
#include "protocol/BTRuler.h"

namespace kvproxy {

void ProtocolFilter::setDomainDelay(uint32_t gameId, const std::string& domain, uint32_t delay)
{
    assertEngineThread();
    // Domains compare without regard to case (RFC 4343), in the one matching form of names.
    m_delayRulers[gameId].domainDelays[Router::NormalizeHostName(domain)] = delay;
}

uint32_t ProtocolFilter::getDomainDelay(uint32_t gameId, const std::string& domain)
{
    assertEngineThread();
    auto ruler = m_delayRulers.find(gameId);
    if (ruler == m_delayRulers.end()) {
        return 0;
    }
    auto it = ruler->second.domainDelays.find(Router::NormalizeHostName(domain));
    return it == ruler->second.domainDelays.end() ? 0 : it->second;
}

void ProtocolFilter::addDelayIp(uint32_t gameId, uint32_t address, uint32_t delay)
{
    assertEngineThread();
    auto ruler = m_delayRulers.find(gameId);
    if (ruler != m_delayRulers.end()) {
        ruler->second.addressDelays[address] = delay;
    }
}

bool ProtocolFilter::getDelay(uint32_t gameId, uint8_t /*protocol*/, uint32_t address, uint32_t& delay)
{
    assertEngineThread();
    auto ruler = m_delayRulers.find(gameId);
    if (ruler == m_delayRulers.end()) {
        return false;
    }
    auto it = ruler->second.addressDelays.find(address);
    if (it == ruler->second.addressDelays.end()) {
        return false;
    }
    delay = it->second;
    return true;
}

void ProtocolFilter::initBTRuler(const std::string& divertText)
{
    assertEngineThread();
    m_rulersByName.try_emplace("BT", std::make_shared<BTRuler>());
    m_outTags.try_emplace("BT", "local");
    rapidjson::Document document;
    parseConfigText(divertText, document);
    const JsonValue* divert = document.IsObject() ? json::objectMember(document, "divert") : nullptr;
    const JsonValue* protocol = divert != nullptr ? json::objectMember(*divert, "protocol") : nullptr;
    const JsonValue* bt = protocol != nullptr ? json::objectMember(*protocol, "BT") : nullptr;
    if (bt == nullptr) {
        return;
    }
    // Only the JSON value false disables it (a text "false" or a 0 does not).
    const JsonValue* enable = json::member(*bt, "enable");
    if (json::isBool(enable) && enable->IsFalse()) {
        m_outTags.erase("BT");
        m_rulersByName.erase("BT");
    } else if (const JsonValue* outTag = json::stringMember(*bt, "outTag")) {
        m_outTags["BT"] = outTag->GetString();
    }
}

std::string ProtocolFilter::matchProtocol(const BufferPtr& buffer, uint8_t protocol)
{
    assertEngineThread();
    if (!buffer || buffer->empty()) {
        return {};
    }
    for (const auto& [name, ruler] : m_rulersByName) {
        if (ruler->matchPayload(buffer, protocol)) {
            return name;
        }
    }
    return {};
}

std::string ProtocolFilter::getOutTag(const std::string& rulerName)
{
    assertEngineThread();
    auto it = m_outTags.find(rulerName);
    return it == m_outTags.end() ? std::string() : it->second;
}

void ProtocolFilter::removeGame(uint32_t gameId)
{
    assertEngineThread();
    m_delayRulers.erase(gameId);
}

void ProtocolFilter::clear()
{
    assertEngineThread();
    m_delayRulers.clear();
    m_rulersByName.clear();
    m_outTags.clear();
}

} // namespace kvproxy
