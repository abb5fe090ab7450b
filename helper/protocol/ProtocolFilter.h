// The engine's protocol rulers and the only way the rest of the engine reaches them. Per game and
// IP protocol (6, 17, 1) the rulers of the game's divert configuration ("divert" -> "protocol" ->
// "tcp" / "udp" / "icmp"), which answer delay questions and whole packets; and the global payload
// rulers by name (only the built-in BitTorrent ruler "BT"), which classify the first payload of new
// flows, each with its out tag (the divert action of the flows it recognises). Process-wide, used
// on the engine thread only; no lock.
#pragma once

#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/BufferAllocatedType.h"
#include "common/Singleton.h"
#include "protocol/DelayRange.h"
#include "protocol/ProtocolRuler.h"

namespace kvproxy {

class DelayCamouflageRuler;

class ProtocolFilter : public Singleton<ProtocolFilter> {
public:
    using RulerList = std::vector<std::shared_ptr<ProtocolRuler>>;
    using GameRulers = std::unordered_map<uint8_t, RulerList>;

    // Rebuilds the game's rulers from the divert text when it has a "divert" -> "protocol" object
    // (a text without one keeps them), then renews the BitTorrent settings from the same text.
    // Rulers that need the event loop get `ioContext`; none is made without it.
    void initConfig(uint32_t gameId, const std::string& divertText,
                    const std::shared_ptr<boost::asio::io_context>& ioContext);
    // Given to every ruler made afterwards; rulers that exist keep what they had.
    void setPacketCallback(const ProtocolRuler::PacketCallback& callback);

    // True with the delay (milliseconds) when a ruler of the game's list for the IP protocol has
    // one for the address (host byte order). `delay` is set to 0 first.
    bool getDelay(uint32_t gameId, uint8_t protocol, uint32_t address, int32_t& delay);
    // Offers a whole IPv4 packet to the game's rulers of its protocol; true when one took it.
    bool handlePacket(uint32_t gameId, const BufferPtr& packet);
    // The delay range of the game's camouflage ruler for the domain; {0, 0} when none.
    DelayRange getDomainDelay(uint32_t gameId, const std::string& domain);
    // Registers a resolved address (host byte order) of a camouflaged domain with the game's
    // camouflage ruler; nothing when the game has none.
    void addDelayIp(uint32_t gameId, uint32_t address, const DelayRange& range);

    // The BitTorrent ruler ("BT", out tag "local") from a divert text: "divert" -> "protocol" ->
    // "BT" may disable it ("enable": false) or give its "outTag". The text read last decides for
    // every game. Run by every initConfig.
    void initBTRuler(const std::string& divertText);
    // The name of the first global ruler (in name order) whose payload test accepts the buffer;
    // empty otherwise, and for an empty payload.
    std::string matchProtocol(const BufferPtr& buffer, uint8_t protocol);
    // The ruler's out tag; empty when the name has none.
    std::string getOutTag(const std::string& rulerName);

    void removeGame(uint32_t gameId);
    // Back to the first state: no rulers, no out tags, no packet callback.
    void clear();

private:
    std::shared_ptr<ProtocolRuler> createRuler(const std::string& name,
                                               const std::shared_ptr<boost::asio::io_context>& ioContext);
    // A copy of the game's table (the rulers stay alive while a lookup runs); none when absent.
    bool copyGame(uint32_t gameId, GameRulers& copy) const;
    static std::shared_ptr<DelayCamouflageRuler> findCamouflage(const GameRulers& rulers);

    std::map<uint32_t, GameRulers> m_gameRulers;
    ProtocolRuler::PacketCallback m_packetCallback;
    std::map<std::string, std::shared_ptr<ProtocolRuler>> m_rulersByName;
    std::map<std::string, std::string> m_outTags;
};

} // namespace kvproxy
