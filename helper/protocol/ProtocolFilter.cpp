/*
 * Builds protocol rulers from divert configuration texts and routes delay questions, packets and
 * first payloads to them. Two separate stores are kept: a table per game, keyed by IP protocol,
 * and process-wide maps of payload rulers and their out tags. initConfig feeds both from one text.
 * A game lookup copies that game's table, picks a list and asks its rulers in configuration order
 * until one gives a positive answer that is not pass-through. The packet callback has to be set
 * before initConfig, because a ruler receives it only when it is made.
 */
#include "protocol/ProtocolFilter.h"

#include <string_view>

#include "common/EngineThread.h"
#include "common/FarloLog.h"
#include "common/JsonLookup.h"
#include "common/JsonValue.h"
#include "protocol/BTRuler.h"
#include "protocol/DelayCamouflageRuler.h"

namespace kvproxy {

namespace {

constexpr size_t kProtocolByte = 9; // the IPv4 header's protocol field

// The IP protocol of a per-game ruler list by its member name (exact, lower case); 0 for none.
uint8_t listProtocol(std::string_view name)
{
    if (name == "tcp") {
        return 6;
    }
    if (name == "udp") {
        return 17;
    }
    if (name == "icmp") {
        return 1;
    }
    return 0;
}

// Null when the document is no object or the path is missing. The result points into the document,
// so it must not be used after the document is gone.
const JsonValue* protocolSection(const rapidjson::Document& document)
{
    const JsonValue* divert = document.IsObject() ? json::objectMember(document, "divert") : nullptr;
    return divert != nullptr ? json::objectMember(*divert, "protocol") : nullptr;
}

// A "protocol" member that is there but no object: the author meant rulers and gets none.
bool illTypedSection(const rapidjson::Document& document)
{
    const JsonValue* divert = document.IsObject() ? json::objectMember(document, "divert") : nullptr;
    const JsonValue* protocol = divert != nullptr ? json::member(*divert, "protocol") : nullptr;
    return protocol != nullptr && !protocol->IsObject();
}

} // namespace

void ProtocolFilter::initConfig(uint32_t gameId, const std::string& divertText,
                                const std::shared_ptr<boost::asio::io_context>& ioContext)
{
    assertEngineThread();
    KV_LOG_DEBUG("protocol filter initial the config, game id:%d", static_cast<int>(gameId));
    rapidjson::Document document;
    // Both error branches only log. What keeps the old rulers is that the table is replaced solely
    // when protocolSection finds an object.
    if (parseConfigText(divertText, document) != JsonText::Parsed) {
        KV_LOG_ERROR("protocol filter: the divert config of game %u is no JSON document; its rulers stay", gameId);
    } else if (illTypedSection(document)) {
        KV_LOG_ERROR("protocol filter: \"protocol\" of game %u is no object; its rulers stay", gameId);
    }
    if (const JsonValue* protocol = protocolSection(document)) {
        // Filled aside and moved in as a whole, so a protocol the new text does not name loses its
        // former rulers. An empty "protocol" object therefore leaves the game with an empty table.
        GameRulers rulers;
        for (const auto& member : protocol->GetObject()) {
            const std::string_view name(member.name.GetString(), member.name.GetStringLength());
            const uint8_t number = listProtocol(name);
            if (number == 0 || !member.value.IsArray() || member.value.Empty()) {
                continue; // "BT" and any other member are no ruler list
            }
            RulerList list;
            for (const JsonValue& entry : member.value.GetArray()) {
                const JsonValue* rulerName = entry.IsObject() ? json::stringMember(entry, "rulerName") : nullptr;
                const JsonValue* rules = entry.IsObject() ? json::arrayMember(entry, "rulers") : nullptr;
                if (rulerName == nullptr || rules == nullptr) {
                    KV_LOG_DEBUG("protocol filter: a %s entry of game %u without \"rulerName\" or \"rulers\" skipped",
                                 std::string(name).c_str(), gameId);
                    continue;
                }
                std::shared_ptr<ProtocolRuler> ruler =
                    createRuler(std::string(rulerName->GetString(), rulerName->GetStringLength()), ioContext);
                // createRuler returns null for an unknown ruler name or a missing event loop; such
                // an entry is dropped without a log line and the rest of the list still loads.
                if (ruler) {
                    ruler->init(*rules);
                    list.push_back(std::move(ruler));
                }
            }
            // Assignment, not appending: if a member name occurs twice, the later list that gets
            // this far wins. The list may be empty when its entries were all skipped, which is why
            // lookups test for that too.
            rulers[number] = std::move(list);
        }
        m_gameRulers[gameId] = std::move(rulers);
    }
    // Runs whether or not the game's table was replaced, and parses the text again for itself.
    initBTRuler(divertText);
}

std::shared_ptr<ProtocolRuler> ProtocolFilter::createRuler(const std::string& name,
                                                           const std::shared_ptr<boost::asio::io_context>& ioContext)
{
    if (name != DelayCamouflageRuler::kName || !ioContext) {
        return nullptr;
    }
    std::shared_ptr<ProtocolRuler> ruler = std::make_shared<DelayCamouflageRuler>(ioContext);
    // Handed over here, before initConfig calls init, so the ruler already has its callback when
    // it reads its rules.
    if (m_packetCallback) {
        ruler->setPacketCallback(m_packetCallback);
    }
    return ruler;
}

void ProtocolFilter::setPacketCallback(const ProtocolRuler::PacketCallback& callback)
{
    assertEngineThread();
    m_packetCallback = callback;
}

// The copy is shallow: it holds the same ruler objects as the stored table, so a change made
// through it, as addDelayIp does, lasts. When the game is unknown, copy is left untouched.
bool ProtocolFilter::copyGame(uint32_t gameId, GameRulers& copy) const
{
    auto it = m_gameRulers.find(gameId);
    if (it == m_gameRulers.end()) {
        return false;
    }
    copy = it->second;
    return true;
}

bool ProtocolFilter::getDelay(uint32_t gameId, uint8_t protocol, uint32_t address, int32_t& delay)
{
    assertEngineThread();
    delay = 0;
    GameRulers rulers;
    if (!copyGame(gameId, rulers)) {
        return false;
    }
    auto list = rulers.find(protocol);
    if (list == rulers.end() || list->second.empty()) {
        return false;
    }
    for (const auto& ruler : list->second) {
        // A match by a pass-through ruler does not end the search; the next ruler in the list is
        // asked.
        if (ruler->getDelay(address, delay) && !ruler->isPassThrough()) {
            return true;
        }
    }
    KV_LOG_DEBUG("without matching any protocol rulers.");
    return false;
}

bool ProtocolFilter::handlePacket(uint32_t gameId, const BufferPtr& packet)
{
    assertEngineThread();
    GameRulers rulers;
    // Reading byte 9 takes at least 10 bytes, so shorter buffers are refused first. The null test
    // must come before the size test.
    if (!packet || packet->size() <= kProtocolByte || !copyGame(gameId, rulers)) {
        return false;
    }
    auto list = rulers.find(packet->data()[kProtocolByte]);
    if (list == rulers.end() || list->second.empty()) {
        return false;
    }
    for (const auto& ruler : list->second) {
        // The ruler is offered the packet before isPassThrough is asked, so a pass-through ruler
        // still sees it, and the rulers after it get their turn.
        if (ruler->handlePacket(packet) && !ruler->isPassThrough()) {
            return true;
        }
    }
    KV_LOG_DEBUG("without matching any protocol rulers.");
    return false;
}

// Searches across all protocol lists of the game, since a domain question carries no protocol
// number. The name test comes first, and the cast then confirms the concrete type before it is
// handed out.
std::shared_ptr<DelayCamouflageRuler> ProtocolFilter::findCamouflage(const GameRulers& rulers)
{
    for (const auto& [protocol, list] : rulers) {
        for (const auto& ruler : list) {
            if (ruler->getName() == DelayCamouflageRuler::kName) {
                if (auto camouflage = std::dynamic_pointer_cast<DelayCamouflageRuler>(ruler)) {
                    return camouflage;
                }
            }
        }
    }
    return nullptr;
}

DelayRange ProtocolFilter::getDomainDelay(uint32_t gameId, const std::string& domain)
{
    assertEngineThread();
    GameRulers rulers;
    if (!copyGame(gameId, rulers)) {
        return {};
    }
    auto ruler = findCamouflage(rulers);
    return ruler ? ruler->getDomainDelay(domain) : DelayRange{};
}

void ProtocolFilter::addDelayIp(uint32_t gameId, uint32_t address, const DelayRange& range)
{
    assertEngineThread();
    GameRulers rulers;
    if (!copyGame(gameId, rulers)) {
        return;
    }
    if (auto ruler = findCamouflage(rulers)) {
        ruler->addDelayIp(address, range);
    }
}

void ProtocolFilter::initBTRuler(const std::string& divertText)
{
    assertEngineThread();
    // try_emplace adds only what is absent. An out tag set by an earlier text thus survives a
    // later text without a "BT" object, while after a disabling text the next one starts again
    // with a new ruler and the tag "local".
    m_rulersByName.try_emplace("BT", std::make_shared<BTRuler>());
    m_outTags.try_emplace("BT", "local");
    rapidjson::Document document;
    parseConfigText(divertText, document);
    const JsonValue* protocol = protocolSection(document);
    const JsonValue* bt = protocol != nullptr ? json::objectMember(*protocol, "BT") : nullptr;
    if (bt == nullptr) {
        return;
    }
    // Only the JSON value false disables it (a text "false" or a 0 does not).
    const JsonValue* enable = json::member(*bt, "enable");
    // Ruler and tag are erased together, so matchProtocol can no longer return "BT" and getOutTag
    // gives an empty text for it. An "outTag" beside "enable": false is not read.
    if (json::isBool(enable) && enable->IsFalse()) {
        m_outTags.erase("BT");
        m_rulersByName.erase("BT");
    } else if (const JsonValue* outTag = json::stringMember(*bt, "outTag")) {
        m_outTags["BT"] = std::string(outTag->GetString(), outTag->GetStringLength());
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
    // Uses find rather than operator[], which would add an empty tag for an unknown name.
    auto it = m_outTags.find(rulerName);
    return it == m_outTags.end() ? std::string() : it->second;
}

// Drops only the per-game table; the "BT" ruler and its out tag belong to no single game and stay.
void ProtocolFilter::removeGame(uint32_t gameId)
{
    assertEngineThread();
    m_gameRulers.erase(gameId);
}

// Afterwards matchProtocol recognises nothing until initConfig or initBTRuler runs again, and the
// packet callback has to be set anew before rulers are made.
void ProtocolFilter::clear()
{
    assertEngineThread();
    m_gameRulers.clear();
    m_rulersByName.clear();
    m_outTags.clear();
    m_packetCallback = nullptr;
}

} // namespace kvproxy
