// The far side of one TCP connection that a test scripts segment by segment: every segment goes
// from its address and port to the stack's, carries the side's next sequence number and the
// acknowledgement the test names, and the sequence space it takes is counted for the next one.
#pragma once

#include <cstdint>
#include <string>

#include "support/TcpSegmentCodec.h"

namespace kvtest {

struct ScriptedTcpSide {
    std::string src;
    uint16_t sport = 0;
    std::string dst;
    uint16_t dport = 0;
    uint32_t seq = 0;

    // The IPv4 packet of the next segment.
    Bytes next(uint8_t flags, uint32_t ack, const std::string& data = "")
    {
        TcpSegment s;
        s.src = src;
        s.sport = sport;
        s.dst = dst;
        s.dport = dport;
        s.seq = seq;
        s.ack = ack;
        s.flags = flags;
        s.data.assign(data.begin(), data.end());
        seq += s.seqLen();
        return encodeTcpIpv4(s);
    }
};

} // namespace kvtest
