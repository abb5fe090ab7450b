// Address translation of the VPN mode: every outgoing IPv4 packet (tun to server) leaves with the
// client's VPN address as its source, and each flow is remembered under the key its replies will
// carry, so incoming packets (server to tun) get their untranslated addresses and ports back.
// UDP and ICMP flows expire after three minutes unused (swept once a second); TCP flows follow
// FIN and RST; the first fragment of an incoming UDP datagram carries its mapping to the later
// ones. Every length read from a packet is checked against the bytes given. Engine thread only
// (the map locks only keep the cleanup and the packet paths apart).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

#include <boost/asio/io_context.hpp>

namespace kvproxy {

class AsioTimer;

enum NatType : uint32_t {
    NAT_SOURCE_ADDRESS = 1,
    NAT_DESTINATION_ADDRESS = 2,
    NAT_SOURCE_PORT = 4,
    NAT_DESTINATION_PORT = 8,
};

// Source address, destination address, two port fields (UDP, TCP: source and destination port;
// ICMP: sequence and identifier), protocol; every field as it stands in the packet.
using NatFlowKey = std::array<uint8_t, 16>;

struct NatFlowRecord {
    uint32_t destination = 0; // untranslated, as in the packet; 0: no mapping
    uint16_t destinationPort = 0;
    uint32_t source = 0;
    uint16_t sourcePort = 0;
    uint64_t lastUse = 0; // milliseconds of the wall clock
    bool finOut = false;
    bool finAckIn = false;
    bool finIn = false;
    bool finAckOut = false;

    bool sameMapping(const NatFlowRecord& other) const;
};

class NatService : public std::enable_shared_from_this<NatService> {
public:
    static constexpr uint64_t kExpiryMs = 180000;
    static constexpr uint32_t kFirstReallocated = 3000;
    static constexpr size_t kFragmentMapLimit = 4096;
    static constexpr size_t kTcpFlowLimit = 65536;

    explicit NatService(std::shared_ptr<boost::asio::io_context> io);
    ~NatService();
    NatService(const NatService&) = delete;
    NatService& operator=(const NatService&) = delete;

    // Starts the once-a-second sweep.
    void start();
    void setSnatAddress(uint32_t networkOrder) { m_snatAddress = networkOrder; }

    // In place; true when the packet was translated (or passed unchanged as already translated or
    // not IPv4), false when it was left as it was.
    bool modifyUpload(uint8_t* packet, size_t length, uint32_t natType);
    bool modifyDownload(uint8_t* packet, size_t length);

    // One sweep at `nowMs`, public for tests.
    void sweep(uint64_t nowMs);
    size_t flowCount();

private:
    struct Packet;

    NatFlowKey applyNatType(NatFlowKey key, uint32_t natType, bool icmp) const;
    NatFlowRecord bindFlow(NatFlowKey& reverseKey, const NatFlowRecord& record, bool lookupOnly);
    void updateTcpFlow(NatFlowKey& reverseKey, const NatFlowRecord& record, uint8_t tcpFlags, bool outward);
    NatFlowRecord findTcpFlow(const NatFlowKey& key);
    template <typename Map> bool reallocate(Map& map, NatFlowKey& key, const NatFlowRecord& record);

    std::shared_ptr<boost::asio::io_context> m_io;
    std::shared_ptr<AsioTimer> m_timer;
    std::mutex m_dnatMutex;
    std::map<NatFlowKey, NatFlowRecord> m_dnatMap;
    std::mutex m_tcpMutex;
    std::map<NatFlowKey, NatFlowRecord> m_tcpFlowMap;
    std::map<std::tuple<uint32_t, uint32_t, uint16_t>, NatFlowRecord> m_fragmentMap;
    uint32_t m_snatPort = 0;
    uint32_t m_dnatPort = 0;
    uint32_t m_snatAddress = 0;
    uint32_t m_dnatAddress = 0;
};

// RFC 1624 incremental update: the running sum plus the one's-complement difference.
uint32_t checksumAdjust32(uint32_t oldValue, uint32_t newValue, uint32_t sum);
uint32_t checksumAdjust16(uint16_t oldValue, uint16_t newValue, uint32_t sum);

} // namespace kvproxy
