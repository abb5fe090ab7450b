// The offload form of a Linux tun device (IFF_VNET_HDR with TUNSETOFFLOAD): every packet travels
// behind a virtio-net header that says whether it is a large TCP segment the kernel has not cut
// (GSO: one packet carrying many segments' payload, cut at gso_size by whoever sends it on) and
// whether its checksum is still to be completed. What is read here is made a packet the engine can
// take; what the engine writes goes out in batches, where consecutive TCP segments of one
// connection join into one large segment. Pure byte work, no system calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace platform {

// struct virtio_net_hdr, in the host's byte order (the tun device's default on little-endian hosts).
struct VnetHeader {
    static constexpr size_t kSize = 10;
    static constexpr uint8_t kNeedsChecksum = 1; // VIRTIO_NET_HDR_F_NEEDS_CSUM
    static constexpr uint8_t kGsoNone = 0;
    static constexpr uint8_t kGsoTcpV4 = 1;
    static constexpr uint8_t kGsoTcpV6 = 4;
    static constexpr uint8_t kGsoEcn = 0x80;

    uint8_t flags = 0;
    uint8_t gsoType = kGsoNone;
    uint16_t headerLength = 0; // IP and TCP headers of a large segment
    uint16_t gsoSize = 0;      // payload bytes per segment once cut
    uint16_t checksumStart = 0;
    uint16_t checksumOffset = 0;

    static VnetHeader read(const uint8_t* bytes);
    void write(uint8_t* bytes) const;
};

// What a packet read behind `header` is, once acceptPacket made it usable.
enum class ReadPacketKind {
    Plain,        // a whole packet with its checksums
    LargeSegment, // a TCP segment longer than the link's: its TCP checksum is the kernel's partial sum
    Malformed,    // a header the packet does not fit: drop it
};

// Completes the checksum the kernel left to us (kNeedsChecksum) of a packet that is not a large
// segment; a large TCP segment is taken whole, as the stack that receives it checks no checksums
// and a large segment written back is marked to be completed again (TunWriteBatch).
ReadPacketKind acceptPacket(const VnetHeader& header, std::span<uint8_t> packet);

// The one's-complement sum of `bytes` added to `sum`, not folded.
uint32_t addChecksum(uint32_t sum, std::span<const uint8_t> bytes);
// The sum folded to 16 bits (not inverted).
uint16_t foldChecksum(uint32_t sum);

// The packets the engine writes between two flushes, copied into one arena. With offloads, a TCP
// segment over IPv4 that continues the last frame's connection (same addresses, ports, flags,
// acknowledgement, window and options, the next sequence number, the frame's segment size) joins
// that frame, which goes out as one large segment; a TCP packet longer than the link is marked to
// be cut at the link's segment size, and a lone segment whose checksum was left to the device is
// marked to be completed. Without offloads every packet is its own frame, its checksum whole.
class TunWriteBatch {
public:
    struct Frame {
        size_t offset = 0; // in the arena
        size_t size = 0;
        VnetHeader header;
        uint16_t segments = 1;
        uint16_t segmentSize = 0;  // payload of the first segment (a TCP frame that may grow)
        bool open = false;         // later segments may still join
        bool checksumLeft = false; // a lone TCP segment whose checksum the device completes
    };

    // `arenaBytes`: what one batch holds before it must be flushed.
    TunWriteBatch(bool offload, size_t mtu, size_t arenaBytes = 512 * 1024);

    // Copies one IP packet in; false when the arena is full (flush, then add again) or the packet
    // is larger than the arena. `checksumLeft`: an IPv4 TCP segment whose checksum field holds
    // only the pseudo-header's sum; with offloads the device completes it, without them it is
    // completed here.
    bool add(std::span<const uint8_t> packet, bool checksumLeft = false);
    bool empty() const { return m_frames.empty(); }
    size_t frameCount() const { return m_frames.size(); }
    // The frames, ready to write: each one's header (meaningful with offloads) and its packet.
    const Frame& frame(size_t index) const { return m_frames[index]; }
    std::span<const uint8_t> packet(const Frame& frame) const { return {m_arena.data() + frame.offset, frame.size}; }
    // Sets the headers and sums of the large frames; call once before writing the frames.
    void finish();
    void clear();
    bool offload() const { return m_offload; }
    // The packets taken since the last clear (joined ones counted one by one).
    size_t packetCount() const { return m_packets; }

private:
    bool join(Frame& last, std::span<const uint8_t> packet);
    void markLarge(Frame& frame, uint16_t segmentSize);

    bool m_offload;
    size_t m_mtu;
    std::vector<uint8_t> m_arena;
    size_t m_used = 0;
    std::vector<Frame> m_frames;
    size_t m_packets = 0;
};

} // namespace platform
