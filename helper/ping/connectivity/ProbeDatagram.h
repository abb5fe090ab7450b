// The probe datagram the connectivity probes send to a relay's probe servers:
// [00][6E][5D][kind][length: 2, big-endian][payload]. The payload is XORed with the MD5 digest of a
// block made of the kind, the length and an 8-byte identity shared with the probe servers; the same
// XOR unscrambles. A kind 4 request carries {"time":T,"ip":A}; the server answers with the
// scrambled payload alone, which the prober unscrambles with its own request's length.
// Pure functions: no I/O, no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace proxyPing {

inline constexpr uint8_t kProbeConnectivity = 4;
inline constexpr size_t kProbeHeaderSize = 6;

// The identity the relay's probe servers use; it keeps stray datagrams from passing as probes, it
// protects nothing.
struct ProbeIdentity {
    uint8_t bytes[8] = {0x51, 0x4d, 0x70, 0x72, 0x6f, 0x62, 0x65, 0x31};
};

// XORs the first `length` bytes of `data` (at most `available`) with the key of (kind, length).
void scrambleProbe(uint8_t kind, uint16_t length, uint8_t* data, size_t available, const ProbeIdentity& identity);

// {"time":T,"ip":A}, compact.
std::string connectivityRequest(uint32_t time, const std::string& ip);

// Header and scrambled payload.
std::vector<uint8_t> encodeProbe(uint8_t kind, const std::string& payload, const ProbeIdentity& identity);

enum class ProbeReply {
    Match,     // a JSON object whose "time" is the request's
    NotObject, // "unexpected json msg"
    WrongTime, // "unexpected msg": another time, or none
};

// Reads a reply to a kind 4 request of `requestLength` payload bytes sent at `time`.
ProbeReply checkProbeReply(const uint8_t* reply, size_t size, uint16_t requestLength, uint32_t time,
                           const ProbeIdentity& identity);

// The low 32 bits of the steady clock in milliseconds.
uint32_t probeTime();

} // namespace proxyPing
