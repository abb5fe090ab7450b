// Adding and removing process diverts on the engine thread.
#include "client/ProcessDivertController.h"

#include <optional>
#include <stdexcept>

#include <boost/asio/post.hpp>

#include "client/AreaServerReader.h"
#include "client/DataProcessDelegator.h"
#include "client/DivertGameId.h"
#include "client/EngineParts.h"
#include "client/HaProxyReader.h"
#include "client/Intermediary.h"
#include "client/ProcessDivertCheck.h"
#include "client/clientSessionDelegator.h"
#include "common/ClientConfigure.h"
#include "common/FarloLog.h"
#include "common/JsonLookup.h"
#include "session/Cn2ControlSession.h"
#include "session/ControlSessionManager.h"
#include "session/HaProxyControlSession.h"

namespace kvproxy {

namespace {

constexpr uint32_t kConfigFailedCode = 201010;

// The first string element of an address list, up to its first NUL; empty when there is none.
std::string firstAddress(const JsonValue& divert, const char* key)
{
    // Takes the first string and looks no further: [5, "a", "b"] gives "a", while ["", "a"] gives
    // an empty text, which the callers treat as no address.
    if (const JsonValue* list = json::arrayMember(divert, key)) {
        for (const JsonValue& entry : list->GetArray()) {
            if (entry.IsString()) {
                return json::cText(entry);
            }
        }
    }
    return std::string();
}

} // namespace

// The object has to be owned by a shared_ptr before the first add: otherwise weak_from_this yields
// an empty pointer and the posted add is dropped. An empty sendControl is allowed and turns
// deletes into no-ops.
ProcessDivertController::ProcessDivertController(clientSessionDelegator& delegator, EngineParts& parts,
                                                 std::shared_ptr<boost::asio::io_context> ioContext,
                                                 ControlMessageSender sendControl)
    : m_delegator(delegator), m_parts(parts), m_ioContext(std::move(ioContext)), m_sendControl(std::move(sendControl))
{
}

// Checks the document on the calling thread, so one that fails never reaches the engine. The
// caller gets no result: a later failure shows in the log and, for some causes, in an uploaded
// event.
void ProcessDivertController::addProcessDivert(const std::string& text)
{
    KV_LOG_DEBUG("=============addProcessDivert=====configJson:%s", text.c_str());
    try {
        if (!checkAddProcessDivertConfig(text)) {
            KV_LOG_ERROR("eval add process divert config failed");
            return;
        }
        // The add touches the configuration, the processor, the hub and the sessions, all of
        // which belong to the engine thread.
        boost::asio::post(*m_ioContext, [weak = weak_from_this(), text] {
            // The posted work holds only a weak pointer, so a waiting add does not keep the
            // controller alive. Once locked, self keeps it alive until applyAdd returns.
            auto self = weak.lock();
            if (!self) {
                KV_LOG_ERROR("process divert controller is gone, add dropped");
                return;
            }
            self->applyAdd(text);
        });
    } catch (const std::runtime_error& error) {
        KV_LOG_ERROR("%s", error.what());
    }
}

// Sends the whole text on rather than the id, because handleDelete parses it again and the
// processor's rule removal takes the text too.
void ProcessDivertController::delProcessDivert(const std::string& text)
{
    try {
        if (!checkDelProcessDivertConfig(text)) {
            KV_LOG_ERROR("eval del process divert config failed");
            return;
        }
        if (m_sendControl) {
            m_sendControl(kDeleteProcessDivert, text);
        }
    } catch (const std::runtime_error& error) {
        KV_LOG_ERROR("%s", error.what());
    }
}

void ProcessDivertController::failAdd(uint32_t gameId)
{
    m_delegator.uploadDetailedEvent(kConfigFailedCode, "CONFIG_VPN_FAILED", static_cast<int>(gameId), std::string(),
                                    std::string());
}

// Does nothing for a game not held. Otherwise the sessions stop first, then the rules and the
// hub's entry go, and the table entry is erased last because the iterator is needed until then.
// Processor and hub may still be unset.
void ProcessDivertController::dropGame(uint32_t gameId, const std::string& text)
{
    auto it = m_managers.find(gameId);
    if (it == m_managers.end()) {
        return;
    }
    // An entry a failed lookup left empty has nothing to stop.
    if (it->second) {
        it->second->stop();
    }
    if (m_processor) {
        m_processor->removeGameDivert(text);
    }
    if (m_hub) {
        m_hub->removeControlSessionManager(gameId);
    }
    m_managers.erase(it);
}

void ProcessDivertController::applyAdd(const std::string& text)
{
    // An exception that left this function would travel out of the event loop's run call, since
    // applyAdd is called from a posted handler. Runtime errors therefore end here in the log.
    try {
        rapidjson::Document document;
        parseConfigText(text, document);
        const JsonValue* divert = json::objectMember(document, "divert");
        const uint32_t gameId = rootGameId(document);
        if (gameId == 0 || divert == nullptr) {
            KV_LOG_ERROR("never happen,add process diver event, but no game id %s", text.c_str());
            return;
        }
        // The delete finds a game by "divert"."game_id": an add under another id could never be
        // deleted again.
        const std::optional<uint32_t> divertGameId = json::unsignedMember(*divert, "game_id");
        // An absent id compares unequal to every number, so it is refused here as well and logged
        // as 0.
        if (divertGameId != gameId) {
            KV_LOG_ERROR("process divert game id %u does not match divert game id %u", gameId,
                         divertGameId.value_or(0));
            return;
        }
        // Refused before anything changes: no processor yet, or no relay for the game's tunnel.
        if (!m_processor) {
            failAdd(gameId);
            KV_LOG_ERROR("add divert filter failed gameId:%d", gameId);
            return;
        }
        // Only the relay address is required. Empty cn2 addresses are passed on and merely leave
        // out their sessions.
        const std::string serverAddress = firstAddress(*divert, "server_ip");
        if (serverAddress.empty()) {
            KV_LOG_ERROR("server ip is empty, do not start new tunnel, gameid:%d.", gameId);
            failAdd(gameId);
            return;
        }

        // The record has to be in place before startSessions, which reads the game's areas and HA
        // groups from it.
        ClientConfigure* config = Singleton<ClientConfigure>::instance();
        config->addGameConfig(gameId);
        config->loadJsonProfile(text, gameId);

        // A game already held is taken down before its new rules go in, so the removal cannot
        // undo the addition.
        if (m_managers.count(gameId) != 0) {
            dropGame(gameId, text);
            KV_LOG_DEBUG("game is is exist, del process, game id:%d", gameId);
        }
        // A game held before is already down at this point, so a refusal leaves it without a
        // manager and without sessions.
        if (!m_processor->addGameDivert(text)) {
            failAdd(gameId);
            KV_LOG_ERROR("add divert filter failed gameId:%d", gameId);
            return;
        }
        KV_LOG_DEBUG("game id:%d %s", gameId, text.c_str());
        // Uploaded before any session is made, so it precedes whatever the sessions report.
        m_delegator.uploadDetailedEvent(0, "CONNECTING", static_cast<int>(gameId), std::string(), std::string());
        startSessions(gameId, document, serverAddress, firstAddress(*divert, "cn2_ip"),
                      firstAddress(*divert, "cn2_download_ip"));
    } catch (const std::runtime_error& error) {
        KV_LOG_ERROR("%s", error.what());
    }
}

// Builds the game's manager and registers every session in it under a name: fixed ones for the
// tunnel, local and cn2 sessions, the area or out tag for the rest. The relay tunnel is started
// first; the other new sessions are registered before they start.
void ProcessDivertController::startSessions(uint32_t gameId, const JsonValue& document,
                                            const std::string& serverAddress, const std::string& cn2Address,
                                            const std::string& cn2DownloadAddress)
{
    ClientConfigure* config = Singleton<ClientConfigure>::instance();
    // A copy, as the same ports serve the tunnel now and the area sessions after other sessions
    // have started.
    const std::vector<uint16_t> controlPorts = config->m_controlPorts;

    std::shared_ptr<ControlBase> tunnel = m_parts.makeMultiProcessControlSession(&m_delegator, m_ioContext, gameId);
    tunnel->start(serverAddress, controlPorts);
    auto manager = std::make_shared<ControlSessionManager>(gameId);
    // Entered into the table early, so manager() finds the game while the remaining sessions
    // start.
    m_managers[gameId] = manager;
    manager->addControlSession("tunnel", tunnel);
    // One shared object: the same local session goes into each game's manager and is not started
    // here.
    manager->addControlSession("local", m_localControl);

    // Both cn2 sessions are of one kind and use one fixed port instead of the control ports; mode,
    // name and address tell them apart.
    if (!cn2Address.empty()) {
        auto cn2 = m_parts.makeCn2ControlSession(&m_delegator, m_ioContext, gameId, Cn2ControlSession::kCn2Mode);
        manager->addControlSession("cn2", cn2);
        cn2->startOnPort(cn2Address, Cn2ControlSession::kPort);
    }
    if (!cn2DownloadAddress.empty()) {
        auto download =
            m_parts.makeCn2ControlSession(&m_delegator, m_ioContext, gameId, Cn2ControlSession::kCn2DownloadMode);
        manager->addControlSession("cn2_download", download);
        download->startOnPort(cn2DownloadAddress, Cn2ControlSession::kPort);
    }

    // These calls fill the game's record, so they must run before the two lists are copied from
    // it.
    parseHaProxy(document, gameId);
    parseAreaServerAddress(document, gameId);
    // Copies: starting a session may reach the configuration again.
    const std::vector<AreaServerAddress> areas = config->getGameConfig(gameId).m_areaServerAddress;
    const std::vector<HaProxyConfig> groups = config->getGameConfig(gameId).m_haProxy;
    for (const AreaServerAddress& area : areas) {
        auto session = m_parts.makeMultiAreaControlSession(&m_delegator, m_ioContext, gameId, area.m_area);
        manager->addControlSession(area.m_area, session);
        session->start(area.m_address, controlPorts);
    }
    // Unlike the areas, which share the control ports, each group brings its own port.
    for (const HaProxyConfig& group : groups) {
        auto session = m_parts.makeHaProxyControlSession(&m_delegator, m_ioContext, gameId, group.m_outTag);
        manager->addControlSession(group.m_outTag, session);
        session->start(group.m_hapAddress, group.m_hapPort);
    }
}

// A document without a usable id reads as game 0. applyAdd refuses 0, so the table never holds it
// and such a delete ends at the lookup.
void ProcessDivertController::handleDelete(const std::string& text)
{
    rapidjson::Document document;
    parseConfigText(text, document);
    const JsonValue* divert = json::objectMember(document, "divert");
    const uint32_t gameId = divert != nullptr ? json::unsignedMember(*divert, "game_id").value_or(0) : 0;
    if (m_managers.count(gameId) == 0) {
        return;
    }
    dropGame(gameId, text);
    KV_LOG_DEBUG("del process, game id:%d", gameId);
}

// Null for an unknown game. Using find keeps a mere query from adding an empty entry, as
// operator[] would.
std::shared_ptr<ControlSessionManager> ProcessDivertController::manager(uint32_t gameId) const
{
    auto it = m_managers.find(gameId);
    return it == m_managers.end() ? nullptr : it->second;
}

} // namespace kvproxy
