// Process diverts: further games added to a running engine next to the main game, each with its
// own configuration record, divert rules in the packet processor and control session manager
// (relay tunnel, local, and the cn2, area and HA sessions the document names), and removed again.
//
// Requests arrive on any thread: they are checked there and then applied on the engine thread
// (an add is posted onto the event loop, a delete goes through control message 18), where every
// piece of engine state they touch lives. The games' managers live in the controller's own table,
// apart from the engine client's: a document that names the main game's id neither stops nor
// replaces the main game's manager.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>

#include "client/ControlMessage.h"
#include "common/JsonValue.h"

namespace kvproxy {

class ControlBase;
class ControlSessionManager;
class DataProcessDelegator;
class EngineParts;
class Intermediary;
class clientSessionDelegator;

using ControlSessionManagers = std::map<uint32_t, std::shared_ptr<ControlSessionManager>>;

class ProcessDivertController : public std::enable_shared_from_this<ProcessDivertController> {
public:
    // The delegator (the engine client) and the parts must outlive the controller.
    ProcessDivertController(clientSessionDelegator& delegator, EngineParts& parts,
                            std::shared_ptr<boost::asio::io_context> ioContext, ControlMessageSender sendControl);

    // Any thread.
    void addProcessDivert(const std::string& text);
    void delProcessDivert(const std::string& text);

    // Engine thread.
    // Set when the first relay session has connected; `localControl` is the engine's direct
    // outbound, shared by every game.
    void setProcessor(std::shared_ptr<DataProcessDelegator> processor) { m_processor = std::move(processor); }
    void setHub(std::shared_ptr<Intermediary> hub) { m_hub = std::move(hub); }
    void setLocalControl(std::shared_ptr<ControlBase> localControl) { m_localControl = std::move(localControl); }
    void applyAdd(const std::string& text);
    // Control message 18.
    void handleDelete(const std::string& text);
    std::shared_ptr<ControlSessionManager> manager(uint32_t gameId) const;
    // Every process-divert game's manager, in game-id order.
    const ControlSessionManagers& managers() const { return m_managers; }
    // Forgets every game's manager (the engine client's de-initialisation; the stop has stopped them).
    void clear() { m_managers.clear(); }

private:
    void failAdd(uint32_t gameId);
    void dropGame(uint32_t gameId, const std::string& text);
    void startSessions(uint32_t gameId, const JsonValue& document, const std::string& serverAddress,
                       const std::string& cn2Address, const std::string& cn2DownloadAddress);

    clientSessionDelegator& m_delegator;
    EngineParts& m_parts;
    std::shared_ptr<boost::asio::io_context> m_ioContext;
    ControlSessionManagers m_managers;
    ControlMessageSender m_sendControl;
    std::shared_ptr<Intermediary> m_hub;
    std::shared_ptr<ControlBase> m_localControl;
    std::shared_ptr<DataProcessDelegator> m_processor;
};

} // namespace kvproxy
