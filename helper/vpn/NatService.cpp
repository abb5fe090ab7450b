/*
 * Rewrites IPv4 packets in place in both directions so that flows leaving under a substitute
 * address can be matched to their replies. An upload packet is parsed into a flow key, the key is
 * translated and reversed, and the original addresses and ports are stored under that reversed
 * key, which is what a reply should carry. A download packet's own key is then looked up directly
 * and the stored values are written back. TCP flows live in one map and follow the connection's
 * flags, while UDP and ICMP flows share another that the timer sweeps by age; each map has its own
 * lock. A colliding flow gets another port or ICMP identifier, handed back by changing the
 * caller's key, so the packet must be written from the key after the map call.
 */
#include "vpn/NatService.h"

#include <chrono>
#include <cstring>

#include "common/AsioTimer.h"
#include "common/FarloLog.h"
#include "lwip/RawPacketView.h"

namespace kvproxy {

namespace {

constexpr uint8_t kIcmp = 1;
constexpr uint8_t kTcp = 6;
constexpr uint8_t kUdp = 17;
// IPv4 keeps its flags and fragment offset in one 16-bit field. These masks pick out
// more-fragments and the 13-bit offset; don't-fragment (0x4000) lies outside both, so it does not
// make a packet count as a fragment.
constexpr uint16_t kMoreFragments = 0x2000;
constexpr uint16_t kOffsetMask = 0x1FFF;
constexpr uint8_t kTcpFin = 0x01;
constexpr uint8_t kTcpRst = 0x04;
constexpr uint8_t kTcpAck = 0x10;
constexpr uint32_t kSweepTicks = 1024;

// Wall-clock time, so a clock set back keeps flows longer and one set forward expires them early.
uint64_t nowMs()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

uint16_t read16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

uint32_t read32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

void write16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

// The numbers this service adds and compares: the stored bytes read little-endian.
uint32_t asNumber32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

uint16_t asNumber16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t fold(uint32_t sum)
{
    // One pass can carry again, hence the loop: 0x1FFFF becomes 0x10000, then 1.
    while (sum >> 16) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return sum;
}

// Rewrites a checksum at `field` for `oldBytes` becoming `newBytes` (2 or 4 bytes, network order).
void adjustChecksum(uint8_t* field, const uint8_t* oldBytes, const uint8_t* newBytes, size_t n)
{
    // The stored checksum is the complement of the sum, so it is inverted first, adjusted, folded
    // and inverted back. With checksum 0x1000 and a port going from 0x0050 to 0x0051: 0xEFFF +
    // 0xFFAF + 0x0051 = 0x1EFFF, folded to 0xF000, stored as 0x0FFF.
    uint32_t sum = ~static_cast<uint32_t>(read16(field)) & 0xFFFF;
    sum = n == 4 ? checksumAdjust32(read32(oldBytes), read32(newBytes), sum)
                 : checksumAdjust16(read16(oldBytes), read16(newBytes), sum);
    write16(field, static_cast<uint16_t>(~fold(sum)));
}

} // namespace

// Subtracts the old word by adding its one's complement, then adds the new one. The result may
// exceed 16 bits, so it must be folded before it is stored.
uint32_t checksumAdjust16(uint16_t oldValue, uint16_t newValue, uint32_t sum)
{
    return sum + (~static_cast<uint32_t>(oldValue) & 0xFFFF) + newValue;
}

uint32_t checksumAdjust32(uint32_t oldValue, uint32_t newValue, uint32_t sum)
{
    sum = checksumAdjust16(static_cast<uint16_t>(oldValue >> 16), static_cast<uint16_t>(newValue >> 16), sum);
    return checksumAdjust16(static_cast<uint16_t>(oldValue), static_cast<uint16_t>(newValue), fold(sum));
}

bool NatFlowRecord::sameMapping(const NatFlowRecord& other) const
{
    return destination + destinationPort + source + sourcePort ==
           other.destination + other.destinationPort + other.source + other.sourcePort;
}

// An IPv4 packet whose header lengths were checked against the bytes given.
struct NatService::Packet {
    uint8_t* bytes = nullptr;
    size_t headerLength = 0;
    size_t totalLength = 0;
    uint8_t protocol = 0;
    uint16_t fragmentField = 0;

    uint16_t offset() const { return fragmentField & kOffsetMask; }
    // The first of several fragments: more-fragments alone, offset 0, DF clear.
    bool firstFragment() const { return fragmentField == kMoreFragments; }
    bool isFragment() const { return (fragmentField & (kMoreFragments | kOffsetMask)) != 0; }
    uint8_t* transport() const { return bytes + headerLength; }
    size_t transportLength() const { return totalLength - headerLength; }

    // On false the packet may be partly filled and must not be used.
    static bool read(uint8_t* bytes, size_t length, Packet& packet)
    {
        if (bytes == nullptr || length < 20 || (bytes[0] >> 4) != 4) {
            return false;
        }
        packet.bytes = bytes;
        packet.headerLength = static_cast<size_t>(bytes[0] & 0x0F) * 4;
        packet.totalLength = read16(bytes + 2);
        packet.protocol = bytes[9];
        packet.fragmentField = read16(bytes + 6);
        // These bounds keep transportLength() from wrapping below zero and keep transport reads
        // inside the buffer. A first byte of 0x45 gives a 20-byte header; bytes beyond the
        // packet's own total length are tolerated but not counted as transport data.
        return packet.headerLength >= 20 && packet.totalLength >= packet.headerLength && packet.totalLength <= length;
    }
    // Where the key's two port fields come from, when this packet carries them.
    bool hasPorts() const
    {
        // ICMP needs its 8 bytes up to the sequence number and UDP its 8-byte header; TCP needs 20
        // because the flags at byte 13 are read too.
        const size_t need = protocol == kIcmp ? 8 : (protocol == kTcp ? 20 : 8);
        return offset() == 0 && transportLength() >= need;
    }
    NatFlowKey key() const
    {
        // Zero-filled because the whole array is compared as a map key: bytes 13 to 15 stay zero,
        // and so do the port fields of a later fragment, which has no transport header.
        NatFlowKey key{};
        std::memcpy(key.data(), bytes + 12, 8);
        if (offset() == 0 && hasPorts()) {
            // ICMP: the sequence number, then the identifier; else source, destination port.
            const uint8_t* t = transport();
            if (protocol == kIcmp) {
                std::memcpy(key.data() + 8, t + 6, 2);
                std::memcpy(key.data() + 10, t + 4, 2);
            } else {
                std::memcpy(key.data() + 8, t, 4);
            }
        }
        key[12] = protocol;
        return key;
    }
};

NatService::NatService(std::shared_ptr<boost::asio::io_context> io)
    : m_io(std::move(io)), m_timer(std::make_shared<AsioTimer>(*m_io))
{
}

NatService::~NatService()
{
    m_timer->halt();
    std::lock_guard<std::mutex> lock(m_dnatMutex);
    m_dnatMap.clear();
}

void NatService::start()
{
    // The callback holds only a weak pointer, so the timer does not keep the service alive. The
    // object must already be owned by a shared_ptr here; otherwise the weak pointer is empty and
    // no sweep ever runs.
    std::weak_ptr<NatService> weak = weak_from_this();
    m_timer->async_wait_times(AsioClock::duration(kSweepTicks), [weak] {
        if (auto self = weak.lock()) {
            self->sweep(nowMs());
        }
    });
}

size_t NatService::flowCount()
{
    std::lock_guard<std::mutex> lock(m_dnatMutex);
    return m_dnatMap.size();
}

// Visits only the UDP and ICMP flows; TCP entries are removed or replaced in updateTcpFlow.
void NatService::sweep(uint64_t now)
{
    std::lock_guard<std::mutex> lock(m_dnatMutex);
    for (auto it = m_dnatMap.begin(); it != m_dnatMap.end();) {
        // A flow last used at time T goes once now reaches T + 180000. Taking the iterator that
        // erase returns keeps the walk valid after a removal.
        it = it->second.lastUse + kExpiryMs <= now ? m_dnatMap.erase(it) : std::next(it);
    }
    KV_LOG_DEBUG("current dnatMap size: %llu", static_cast<unsigned long long>(m_dnatMap.size()));
}

// Works on a copy of the key and replaces just the fields whose flag is set and whose configured
// value is nonzero. With NAT_SOURCE_ADDRESS alone, bytes 0 to 3 change and the rest stays. If no
// address can be applied, that is logged and the addresses remain as they were.
NatFlowKey NatService::applyNatType(NatFlowKey key, uint32_t natType, bool icmp) const
{
    // Copied without swapping, as the configured address is already in network order like the key.
    auto put32 = [&key](size_t at, uint32_t value) { std::memcpy(key.data() + at, &value, 4); };
    auto put16 = [&key](size_t at, uint32_t value) {
        const uint16_t port = static_cast<uint16_t>(value);
        std::memcpy(key.data() + at, &port, 2);
    };
    if ((natType & NAT_SOURCE_ADDRESS) && (natType & NAT_DESTINATION_ADDRESS) && m_snatAddress && m_dnatAddress) {
        put32(0, m_snatAddress);
        put32(4, m_dnatAddress);
    } else if ((natType & NAT_DESTINATION_ADDRESS) && m_dnatAddress) {
        put32(4, m_dnatAddress);
    } else if ((natType & NAT_SOURCE_ADDRESS) && m_snatAddress) {
        put32(0, m_snatAddress);
    } else {
        KV_LOG_INFO("unrecongnise natype:%d", static_cast<int>(natType));
    }
    if (!icmp) {
        if ((natType & NAT_SOURCE_PORT) && (natType & NAT_DESTINATION_PORT) && m_snatPort && m_dnatPort) {
            put16(8, m_snatPort);
            put16(10, m_dnatPort);
        } else if ((natType & NAT_DESTINATION_PORT) && m_dnatPort) {
            put16(10, m_dnatPort);
        } else if ((natType & NAT_SOURCE_PORT) && m_snatPort) {
            put16(8, m_snatPort);
        }
    }
    return key;
}

namespace {

// Builds the key a reply will have. A packet from A:5000 to B:53 whose source became S gives B:53
// to S:5000. ICMP swaps only the addresses, since an echo reply repeats the request's identifier
// and sequence number.
NatFlowKey reverseOf(const NatFlowKey& key, bool icmp)
{
    NatFlowKey reverse = key;
    std::memcpy(reverse.data(), key.data() + 4, 4);
    std::memcpy(reverse.data() + 4, key.data(), 4);
    if (!icmp) {
        std::memcpy(reverse.data() + 8, key.data() + 10, 2);
        std::memcpy(reverse.data() + 10, key.data() + 8, 2);
    }
    return reverse;
}

} // namespace

// Searches for a free port for a flow whose key is held by another one, writing each candidate
// into the caller's key. The caller must hold the lock of the map it passes.
template <typename Map> bool NatService::reallocate(Map& map, NatFlowKey& key, const NatFlowRecord& record)
{
    // Port 40000 starts the search at 23000 and goes up. Even 65535 starts at 35767, so there are
    // always candidates to try.
    for (uint32_t candidate = read16(key.data() + 10) / 2 + kFirstReallocated; candidate < 65535; ++candidate) {
        write16(key.data() + 10, static_cast<uint16_t>(candidate));
        auto it = map.find(key);
        if (it == map.end()) {
            map.emplace(key, record);
            return true;
        }
        // Matching its own earlier record lets a moved flow find the same port again on its next
        // packet, because each upload starts from the original port. An expired holder is replaced
        // without waiting for a sweep.
        if (it->second.sameMapping(record) || it->second.lastUse + kExpiryMs <= record.lastUse) {
            it->second = record;
            return true;
        }
    }
    return false;
}

// Serves both directions for UDP and ICMP. A lookup reports a miss as destination 0 and adds
// nothing to the map; otherwise the record is stored under reverseKey, whose port field may change
// when another flow holds that key.
NatFlowRecord NatService::bindFlow(NatFlowKey& reverseKey, const NatFlowRecord& record, bool lookupOnly)
{
    std::lock_guard<std::mutex> lock(m_dnatMutex);
    auto it = m_dnatMap.find(reverseKey);
    if (lookupOnly) {
        if (it == m_dnatMap.end()) {
            return NatFlowRecord{0, 0, 0, 0, nowMs()};
        }
        // Replies count as use, so a flow that only receives stays alive.
        it->second.lastUse = nowMs();
        return it->second;
    }
    if (it == m_dnatMap.end()) {
        m_dnatMap.emplace(reverseKey, record);
    } else if (it->second.sameMapping(record)) {
        it->second.lastUse = nowMs();
    } else if (it->second.lastUse + kExpiryMs <= record.lastUse) {
        // The old holder has expired but has not been swept yet, so its key can be reused at once.
        it->second = record;
    } else {
        it->second.lastUse = nowMs();
        reallocate(m_dnatMap, reverseKey, record);
    }
    return record;
}

// Keeps the TCP map in step with a packet's flags. Uploads pass a freshly built record, which may
// open a flow; downloads pass the copy found just before, which refreshes the existing entry.
void NatService::updateTcpFlow(NatFlowKey& reverseKey, const NatFlowRecord& record, uint8_t flags, bool outward)
{
    std::lock_guard<std::mutex> lock(m_tcpMutex);
    auto it = m_tcpFlowMap.find(reverseKey);
    if (it == m_tcpFlowMap.end()) {
        // Connections that end without a reset or both FINs stay until taken over: bounded.
        if ((flags & kTcpRst) == 0 && m_tcpFlowMap.size() < kTcpFlowLimit) {
            // At the limit the flow is not stored. The upload is still translated, but its replies
            // will find no mapping.
            m_tcpFlowMap.emplace(reverseKey, record);
        }
        return;
    }
    if (flags & kTcpRst) {
        m_tcpFlowMap.erase(it);
        return;
    }
    if (flags & kTcpFin) {
        NatFlowRecord& state = it->second;
        (outward ? state.finOut : state.finIn) = true;
        if (flags & kTcpAck) {
            (outward ? state.finAckOut : state.finAckIn) = true;
        }
        // The entry goes only after a FIN with ACK has been seen in both directions; after one
        // side closes, the other may still send data that needs translating.
        if (state.finAckIn && state.finAckOut) {
            m_tcpFlowMap.erase(it);
        }
        return;
    }
    if (it->second.sameMapping(record)) {
        it->second.lastUse = nowMs();
    } else if (it->second.lastUse + kExpiryMs <= record.lastUse) {
        it->second = record;
    } else {
        reallocate(m_tcpFlowMap, reverseKey, record);
    }
}

// Returns a copy, so the caller can go on using it after the lock is released; destination 0 means
// no flow.
NatFlowRecord NatService::findTcpFlow(const NatFlowKey& key)
{
    std::lock_guard<std::mutex> lock(m_tcpMutex);
    auto it = m_tcpFlowMap.find(key);
    return it == m_tcpFlowMap.end() ? NatFlowRecord{} : it->second;
}

bool NatService::modifyUpload(uint8_t* bytes, size_t length, uint32_t natType)
{
    if (bytes == nullptr || length == 0) {
        KV_LOG_INFO("ModifyUpload ip package is or length:%d", static_cast<int>(length));
        return false;
    }
    // A packet already carrying the substitute source is passed as it is, as translating it again
    // would record that address as the client's own.
    if ((natType & NAT_SOURCE_ADDRESS) &&
        (length < 20 || (bytes[0] >> 4) != 4 || std::memcmp(bytes + 12, &m_snatAddress, 4) == 0)) {
        return true;
    }
    Packet packet;
    if (!Packet::read(bytes, length, packet) ||
        !(packet.protocol == kIcmp || packet.protocol == kUdp || packet.protocol == kTcp)) {
        return false;
    }
    // Later fragments are let through without ports; only a packet at offset 0 is expected to hold
    // them.
    if (packet.protocol != kIcmp && packet.offset() == 0 && !packet.hasPorts()) {
        return false; // a transport header cut short
    }
    if (packet.protocol == kTcp && (packet.offset() != 0 || packet.transportLength() < 20)) {
        return false; // the flow's state comes from the TCP flags: a whole header is needed
    }
    const bool icmp = packet.protocol == kIcmp;
    const NatFlowKey key = packet.key();
    // For ICMP the sequence number is part of the key, so each echo request gets an entry of its
    // own.
    NatFlowKey reverse = reverseOf(applyNatType(key, natType, icmp), icmp);
    NatFlowRecord record;
    // The record is taken from the untranslated key, as these are the values a reply must get
    // back. For ICMP the destination port holds the sequence number and the source port the
    // identifier.
    record.destination = asNumber32(key.data() + 4);
    record.source = asNumber32(key.data());
    record.destinationPort = asNumber16(key.data() + (icmp ? 8 : 10));
    record.sourcePort = asNumber16(key.data() + (icmp ? 10 : 8));
    record.lastUse = nowMs();
    uint8_t* t = packet.transport();
    if (packet.protocol == kTcp) {
        updateTcpFlow(reverse, record, t[13], true);
    } else {
        bindFlow(reverse, record, false);
    }
    uint8_t newSource[4];
    // The reply's destination is this packet's new source.
    std::memcpy(newSource, reverse.data() + 4, 4);
    if (packet.protocol == kUdp && packet.firstFragment() && packet.transportLength() >= 8) {
        // The UDP checksum covers the whole datagram, which this fragment does not hold.
        adjustChecksum(t + 6, bytes + 12, newSource, 4);
        adjustChecksum(t + 6, t, reverse.data() + 10, 2);
    }
    std::memcpy(bytes + 16, reverse.data(), 4);
    std::memcpy(bytes + 12, newSource, 4);
    if (packet.offset() == 0 && packet.hasPorts()) {
        if (icmp) {
            if (packet.firstFragment()) {
                // The ICMP checksum does not cover the IP addresses, so only the identifier change
                // is accounted for.
                adjustChecksum(t + 2, t + 4, reverse.data() + 10, 2);
            }
            std::memcpy(t + 4, reverse.data() + 10, 2); // identifier, reallocated when held
            std::memcpy(t + 6, reverse.data() + 8, 2);
        } else {
            std::memcpy(t, reverse.data() + 10, 2);
            std::memcpy(t + 2, reverse.data() + 8, 2);
        }
    }
    // Runs last, once all rewritten fields are in place.
    recalcIpChecksums(bytes, static_cast<uint32_t>(length));
    return true;
}

bool NatService::modifyDownload(uint8_t* bytes, size_t length)
{
    if (bytes == nullptr || length == 0) {
        KV_LOG_INFO("ip package is or length:%d", static_cast<int>(length));
        return false;
    }
    if (length >= 1 && (bytes[0] >> 4) != 4) {
        return true;
    }
    Packet packet;
    if (!Packet::read(bytes, length, packet)) {
        return false;
    }
    if (packet.protocol != kIcmp && packet.protocol != kUdp && packet.protocol != kTcp) {
        return false;
    }
    // Stricter than the upload path: a short ICMP header is refused here as well.
    if (packet.offset() == 0 && !packet.hasPorts()) {
        return false;
    }
    if (packet.protocol == kTcp && (packet.offset() != 0 || packet.transportLength() < 20)) {
        return false; // the flow's state comes from the TCP flags: a whole header is needed
    }
    const bool icmp = packet.protocol == kIcmp;
    NatFlowKey key = packet.key();
    uint8_t* t = packet.transport();
    // The reply's source becomes the address the client first wrote to, and its destination the
    // client's own address.
    auto putAddresses = [&](const NatFlowRecord& record) {
        std::memcpy(bytes + 12, &record.destination, 4);
        std::memcpy(bytes + 16, &record.source, 4);
    };
    if (packet.protocol == kTcp) {
        // The record is a copy, so a reset or closing FIN that removes the entry in the next call
        // is itself still translated.
        NatFlowRecord record = findTcpFlow(key);
        if (record.destination == 0) {
            return false;
        }
        updateTcpFlow(key, record, t[13], false);
        putAddresses(record);
        std::memcpy(t, &record.destinationPort, 2);
        std::memcpy(t + 2, &record.sourcePort, 2);
        recalcIpChecksums(bytes, static_cast<uint32_t>(length));
        return true;
    }
    // The empty record is ignored in lookup mode.
    NatFlowRecord record = bindFlow(key, NatFlowRecord{}, true);
    if (icmp) {
        if (record.destination == 0) {
            return false;
        }
        putAddresses(record);
        if (packet.offset() == 0) {
            if (packet.firstFragment()) {
                // The old identifier is still in the packet here; the copy below replaces it.
                adjustChecksum(t + 2, t + 4, reinterpret_cast<const uint8_t*>(&record.sourcePort), 2);
            }
            std::memcpy(t + 4, &record.sourcePort, 2);
            std::memcpy(t + 6, &record.destinationPort, 2);
        }
        recalcIpChecksums(bytes, static_cast<uint32_t>(length));
        return true;
    }
    // Source, destination and IP identification are shared by all fragments of a datagram. The
    // tuple must be built before the addresses are rewritten, or later fragments would not match
    // it.
    const auto fragmentKey = std::make_tuple(read32(bytes + 12), read32(bytes + 16), read16(bytes + 4));
    if (packet.firstFragment()) {
        // The map is emptied as a whole at 4096 entries, which bounds its memory; datagrams whose
        // later fragments are still to come lose their mapping. It has no lock, so downloads must
        // stay on one thread.
        if (m_fragmentMap.size() >= kFragmentMapLimit) {
            m_fragmentMap.clear();
        }
        m_fragmentMap[fragmentKey] = record;
    }
    if (record.destination != 0) {
        if (packet.offset() == 0) {
            if (packet.firstFragment()) {
                adjustChecksum(t + 6, bytes + 16, reinterpret_cast<const uint8_t*>(&record.source), 4);
                adjustChecksum(t + 6, t + 2, reinterpret_cast<const uint8_t*>(&record.sourcePort), 2);
            }
            std::memcpy(t, &record.destinationPort, 2);
            std::memcpy(t + 2, &record.sourcePort, 2);
        }
        putAddresses(record);
        recalcIpChecksums(bytes, static_cast<uint32_t>(length));
        return true;
    }
    // A reply from another server to a translated port: found by destination and port alone.
    const uint32_t wanted = asNumber32(key.data() + 4) + asNumber16(key.data() + 10) + asNumber32(key.data() + 12);
    {
        std::lock_guard<std::mutex> lock(m_dnatMutex);
        // A linear walk under the lock, reached only when the exact key had no mapping. It copies
        // the first match in key order and leaves that flow's lastUse alone.
        for (const auto& [stored, candidate] : m_dnatMap) {
            if (asNumber32(stored.data() + 4) + asNumber16(stored.data() + 10) + asNumber32(stored.data() + 12) ==
                wanted) {
                record = candidate;
                break;
            }
        }
    }
    // A later fragment has zeros for ports, so its mapping has to come from the first fragment,
    // which must have arrived earlier.
    if (record.destination == 0 && packet.offset() != 0) {
        auto it = m_fragmentMap.find(fragmentKey);
        if (it != m_fragmentMap.end()) {
            record = it->second;
        }
    }
    if (record.destination == 0) {
        return false;
    }
    // Only the destination side is restored. The source stays, because the replying server may not
    // be the one the flow was opened to.
    std::memcpy(bytes + 16, &record.source, 4);
    if (packet.offset() == 0) {
        std::memcpy(t + 2, &record.sourcePort, 2);
    }
    recalcIpChecksums(bytes, static_cast<uint32_t>(length));
    return true;
}

} // namespace kvproxy
