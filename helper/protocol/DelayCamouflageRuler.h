// The delay camouflage ruler: chosen destinations look as if they answered pings after a
// configured delay, fixed or drawn from a range. Destinations are address ranges and domain
// names of one game's divert configuration; the addresses DNS gives for a camouflaged name join
// the ranges as they arrive. On the tun path it answers an echo request packet itself and hands
// the reply to its packet callback after the delay. Made and asked only by the protocol filter,
// on the engine thread.
#pragma once

#include <boost/asio/io_context.hpp>

#include <map>
#include <memory>
#include <string>

#include "protocol/DelayRange.h"
#include "protocol/ProtocolRuler.h"

namespace kvproxy {

class AsioTimer;

class DelayCamouflageRuler : public ProtocolRuler {
public:
    static constexpr const char* kName = "delayCamouflage";

    // The reply timer of the tun path exists only in the VPN client mode (2).
    explicit DelayCamouflageRuler(std::shared_ptr<boost::asio::io_context> ioContext);
    ~DelayCamouflageRuler() override;
    DelayCamouflageRuler(const DelayCamouflageRuler&) = delete;
    DelayCamouflageRuler& operator=(const DelayCamouflageRuler&) = delete;

    std::string getName() const override { return kName; }
    bool isPacketRuler() const override { return true; }
    // Reads a list of {"delay", "ip": [...], "domain": [...]} entries; a later entry overrides an
    // earlier one for the same network or name, and nothing stored before is cleared.
    void init(const JsonValue& rules) override;
    bool handlePacket(const BufferPtr& packet) override;
    bool getDelay(const uint32_t& address, int32_t& delay) override;
    void setPacketCallback(const PacketCallback& callback) override { m_packetCallback = callback; }

    // The range of the most specific configured name that is the domain or one of its parents;
    // {0, 0} when none.
    DelayRange getDomainDelay(const std::string& domain) const;
    // Registers one resolved address (host byte order) of a camouflaged domain. An address whose
    // lookup already found a range keeps that one.
    void addDelayIp(uint32_t address, const DelayRange& range);

private:
    // The range of the most specific stored network containing the address, memoised.
    const DelayRange* matchIpRange(uint32_t address);
    void applyAddress(const std::string& text, const DelayRange& range);

    std::map<IpMask, DelayRange, IpMaskGreater> m_ipRanges;
    std::map<uint32_t, DelayRange> m_ipDelayCache;
    std::map<std::string, DelayRange> m_domainDelays;
    std::shared_ptr<boost::asio::io_context> m_ioContext;
    std::shared_ptr<AsioTimer> m_timer;
    PacketCallback m_packetCallback;
};

} // namespace kvproxy
