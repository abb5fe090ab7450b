// The engine's protocol rulers: per game the "delayCamouflage" ruler (domains whose addresses get
// an ICMP delay value, and the addresses learned for them), plus the global rulers that name a
// protocol by its payload and give it an out tag. Process-wide, used on the engine thread only;
// no lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "common/BufferAllocatedType.h"
#include "common/Singleton.h"
#include "protocol/ProtocolRuler.h"

namespace kvproxy {

class ProtocolFilter : public Singleton<ProtocolFilter> {
public:
    // The game's delay-camouflage ruler gives `delay` to the domain (made on first use).
    void setDomainDelay(uint32_t gameId, const std::string& domain, uint32_t delay);
    // The delay value the game's ruler gives the domain; 0 when the game has no ruler or the
    // ruler names no delay for it.
    uint32_t getDomainDelay(uint32_t gameId, const std::string& domain);
    // Records the address (host byte order) with its delay; nothing when the game has no ruler.
    void addDelayIp(uint32_t gameId, uint32_t address, uint32_t delay);
    // True with the delay (milliseconds) when the game's ruler knows the address. The protocol
    // plays no part for the delay-camouflage ruler.
    bool getDelay(uint32_t gameId, uint8_t protocol, uint32_t address, uint32_t& delay);

    // Sets up the built-in BitTorrent ruler ("BT", out tag "local") from a divert configuration
    // text: "divert" -> "protocol" -> "BT" may disable it ("enable": false) or give its
    // "outTag". The text read last decides for every game.
    void initBTRuler(const std::string& divertText);
    // The name of the first global ruler (in name order) whose payload test accepts the buffer;
    // empty otherwise, and for an empty payload.
    std::string matchProtocol(const BufferPtr& buffer, uint8_t protocol);
    std::string getOutTag(const std::string& rulerName);

    void removeGame(uint32_t gameId);
    void clear();

private:
    struct DelayRuler {
        std::map<std::string, uint32_t> domainDelays;
        std::map<uint32_t, uint32_t> addressDelays;
    };

    std::map<uint32_t, DelayRuler> m_delayRulers;
    std::map<std::string, std::shared_ptr<ProtocolRuler>> m_rulersByName;
    std::map<std::string, std::string> m_outTags;
};

} // namespace kvproxy
