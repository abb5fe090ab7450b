// Process diverts: further games added to a running engine next to the main game, each with its
// own configuration record, divert rules in the packet processor and control session manager
// (relay tunnel, local, and the cn2, area and HA sessions the document names), and removed again.
//
// Requests arrive on any thread: they are checked there and then applied on the engine thread
// (an add is posted onto the event loop, a delete goes through control message 18), where every
// piece of engine state they touch lives.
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
class Intermediary;
class clientSessionDelegator;

class ProcessDivertController : public std::enable_shared_from_this<ProcessDivertController> {
public:
    // The delegator (the engine client) must outlive the controller; `localControl` is the engine's
    // direct outbound, shared by every game.
    ProcessDivertController(clientSessionDelegator& delegator, std::shared_ptr<boost::asio::io_context> ioContext,
                            std::shared_ptr<Intermediary> hub, std::shared_ptr<ControlBase> localControl,
                            ControlMessageSender sendControl);

    // Any thread.
    void addProcessDivert(const std::string& text);
    void delProcessDivert(const std::string& text);

    // Engine thread.
    void setProcessor(std::shared_ptr<DataProcessDelegator> processor) { m_processor = std::move(processor); }
    void applyAdd(const std::string& text);
    // Control message 18.
    void handleDelete(const std::string& text);
    std::shared_ptr<ControlSessionManager> manager(uint32_t gameId) const;

private:
    void failAdd(uint32_t gameId);
    void dropGame(uint32_t gameId, const std::string& text);
    void startSessions(uint32_t gameId, const JsonValue& document, const std::string& serverAddress,
                       const std::string& cn2Address, const std::string& cn2DownloadAddress);

    clientSessionDelegator& m_delegator;
    std::shared_ptr<boost::asio::io_context> m_ioContext;
    std::shared_ptr<Intermediary> m_hub;
    std::shared_ptr<ControlBase> m_localControl;
    ControlMessageSender m_sendControl;
    std::shared_ptr<DataProcessDelegator> m_processor;
    std::map<uint32_t, std::shared_ptr<ControlSessionManager>> m_processDivertManagers;
};

} // namespace kvproxy
