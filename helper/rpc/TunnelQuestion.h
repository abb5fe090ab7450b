// A DNS question the engine asks on behalf of a TCP flow whose first bytes named a host: it goes
// out through the outbound the divert policy gives the name (usually the relay, so the answer is
// the one the relay's side of the world sees), and the first answer is handed back. Used by the
// flow managers that sniff hosts (the hand-over manager, the hook manager). Engine thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>

#include "common/BufferAllocatedType.h"

namespace kvproxy {

class EndPointAdapter;
class FlowSession;
class IntermediaryBase;
class OutputTransportBase;

struct TunnelQuestion {
    std::string host;
    std::string action; // the divert type of the question's flow
    uint32_t gameId = 0;
    uint8_t isGame = 0;
    // The program the question is asked for: the session's data-traffic trigger reads its game's
    // thresholds by this name.
    std::string processName;
    // Makes the session's outputs for other remotes (the DNS port's outbound by divert type, the
    // game detection's flow); empty: the session has none and its data-traffic trigger stays off.
    std::function<std::shared_ptr<OutputTransportBase>(const std::shared_ptr<EndPointAdapter>&)> createOutput;
};

// The program a hand-over's questions are asked for, as the engine names its own DNS flows.
constexpr const char* kTunnelQuestionProgram = "svchost.exe";

// The resolver asked when the divert document names no local one.
constexpr const char* kFallbackTunnelResolver = "8.8.8.8";

struct AskedQuestion {
    // The question's session, for the caller's session table; empty when it was not asked.
    std::shared_ptr<FlowSession> session;
    // The host has a label over 63 bytes or is over 255 bytes: no question can carry it (logged).
    // Else an empty session means that no output could be had (logged).
    bool unaskable = false;
};

// Sends the question to the first configured local DNS server (or the fallback) through the
// output the hub gives it. `onAnswer` runs once, with the first answer; it never runs when the
// question was not asked.
AskedQuestion askThroughTunnel(const std::shared_ptr<boost::asio::io_context>& io, IntermediaryBase* hub,
                               const TunnelQuestion& question, std::function<void(const BufferPtr&)> onAnswer);

} // namespace kvproxy
