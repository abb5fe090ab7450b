// The packet processor of an acceleration mode, as the engine client and the message hub drive
// it. Each mode has one (the user-space gateway, the RPC manager, the hook or HTTP-filter
// manager); it is held by shared pointer, posts its tun and data messages to the hub it was given
// (setIntermediary, from MessagePost) and is used on the engine thread only, except where an
// operation says otherwise.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "client/MessagePost.h"
#include "common/BufferAllocatedType.h"

namespace kvproxy {

class DataProcessDelegator : public MessagePost {
public:
    ~DataProcessDelegator() override = default;

    // Opens the processor's stack, listeners or interface. Throws std::runtime_error with its
    // reason when that fails (the engine then stops).
    virtual void initial() = 0;
    // Takes the processor down; the engine's stop sequence calls it once.
    virtual void deinitial() = 0;
    // One IP packet read from the input (tun message 2). The buffer may be kept.
    virtual void recvFromTun(BufferPtr& buffer) = 0;

    // Installs the main game's divert filter from the divert configuration text; false when the
    // text cannot be applied. Called on the thread that starts the divert.
    virtual bool setDivertFilter(const std::string& divertText) = 0;
    // Adds or merges the divert rules of the game named by the process-divert text (its root
    // "game_id", else "gameid"); false when they cannot be applied.
    virtual bool addGameDivert(const std::string& processDivertText) = 0;
    // Removes the divert rules of the game the text names (as addGameDivert reads it); false when
    // the processor held none for it (a processor that keeps no per-game rules answers true).
    virtual bool removeGameDivert(const std::string& processDivertText) = 0;
    // Applies the run-time divert options of an operations document to every game's policy.
    virtual void setDivertOption(const std::string& operationsText) = 0;
    // Closes the sessions that an operations document names.
    virtual void closeSessions(const std::string& operationsText) = 0;
    // Rebuilds the cdn optimizer diverter from the configuration's cdn optimizer settings.
    virtual void initCdnOptimizer() = 0;
    // Told that the specific-proxy settings changed.
    virtual void steamSaleOff() = 0;

    // Switches the basic-flow routing (the mobile link is used, or not).
    virtual void switchBasicFlow(bool useMobileLink) = 0;
    // The divert type ("tunnel", "local", ...) of a raw IP packet; the packet classifier of the
    // input in control modes 1 and 4.
    virtual std::string checkDataHost(const uint8_t* packet, uint32_t length) = 0;
    // The host network changed.
    virtual void changeNetwork() = 0;
};

// The user-space TCP/IP gateway's extras over a plain processor: the engine client tests a
// processor for this interface where only the gateway applies.
class LwipManagerBase : public DataProcessDelegator {
public:
    // The gateway also serves consoles on the local network (control mode 16); set before
    // initial().
    virtual void setMacShareMode(bool on) = 0;
    // The tun device completes the TCP checksums of what the gateway sends (a device opened with
    // offloads): the stack leaves them to it. Set before initial(); off by default.
    virtual void setTcpChecksumByDevice(bool) {}
    // The divert action text of a DNS request / of a domain decided without a flow.
    virtual std::string dnsRequestDispatch(void* request) = 0;
    virtual std::string dnsResponseDispatch(void* argument) = 0;
};

} // namespace kvproxy
