// The start of a run's divert: reads, checks and applies the divert configuration document in a
// fixed order, once per engine run, then asks the engine thread to start the divert's additional
// control sessions. Called at every CONNECTED event; after a success further calls are ignored.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "client/BestRoute.h"
#include "client/ControlMessage.h"
#include "common/JsonValue.h"

namespace kvproxy {

class DataProcessDelegator;

class DivertStarter {
public:
    // The packet processor exists once the first relay session has connected; the source returns
    // it, or null before then.
    using ProcessorSource = std::function<std::shared_ptr<DataProcessDelegator>()>;

    DivertStarter(ProcessorSource processor, ControlMessageSender sendControl, NetworkQueries networkQueries);

    // True when the divert is started (now or earlier in this run). A false leaves it not
    // started, so the next call reads the document again from the start.
    bool startDivert(const std::string& divertText);

    bool started() const { return m_started.load(); }
    // The engine client's (de-)initialisation: the next run starts its divert anew.
    void clear() { m_started.store(false); }

private:
    // `document` is the parse of `divertText`; the packet processor still takes the text.
    bool applyDivert(const JsonValue& document, const std::string& divertText);

    ProcessorSource m_processor;
    ControlMessageSender m_sendControl;
    NetworkQueries m_networkQueries;
    std::atomic<bool> m_started{false};
};

} // namespace kvproxy
