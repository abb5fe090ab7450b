// The records of the TLS datagram tunnels: after the connect header both directions of the TLS
// stream carry [length: 2, big-endian][record]. The relay's first record is its 14-byte reply,
// every other one a whole datagram behind the per-datagram header. The reader takes the stream in
// whatever pieces TLS hands over and judges whole records only, so a piece of a record is never
// taken for the reply. Pure: no I/O, no logging.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "session/DatagramHeader.h"

namespace kvproxy::relay {

// The record at the front of a stream.
struct RecordView {
    enum class Status { Record, NeedMore } status = Status::NeedMore;
    Bytes body;
    size_t size = 0; // length prefix and body
};
RecordView readRecord(Bytes stream);

// Writes the 2-byte length prefix of a record of `bodySize` bytes; none when the body is longer
// than 65535 bytes (the prefix cannot name it) or `out` is too small.
std::optional<size_t> writeRecordLength(size_t bodySize, std::span<uint8_t> out);

struct RecordEvent {
    enum class Kind {
        Registered, // the relay's success reply, the first since the tunnel was last unregistered
        Refused,    // a failure message: the tunnel stops sending until the next success reply
        Closed,     // a failure message with code 3: the relay ended the flow
        Deliver,    // a datagram: payload from source
        Dropped,    // a record that is no datagram (too short, bad flags, short header)
        Ignored,    // a repeated success reply
    } kind = Kind::Dropped;
    uint8_t code = 0;
    DatagramAddress source; // port 53 when it equals the relay's DNS port (whatever its value)
    Bytes payload;          // valid until the next call to feed() or next()
    DatagramView::Status dropReason = DatagramView::Status::Ok;
    size_t recordSize = 0; // the record's body length
};

class TlsRecordReader {
public:
    explicit TlsRecordReader(uint16_t dnsPort = 0) : m_dnsPort(dnsPort) {}

    // Appends bytes received from the stream.
    void feed(Bytes bytes);
    // The next whole record's meaning, none until one is whole.
    std::optional<RecordEvent> next();

    // Whether the relay's success reply is in force: set by it, cleared by a failure message. A
    // malformed record is dropped and leaves it alone, so one bad record never stops the upload.
    bool registered() const { return m_registered; }
    // The tunnel's own cancel and close end the registration too.
    void unregister() { m_registered = false; }
    size_t buffered() const { return m_buffer.size() - m_start; }

private:
    uint16_t m_dnsPort;
    bool m_registered = false;
    std::vector<uint8_t> m_buffer;
    size_t m_start = 0;
};

} // namespace kvproxy::relay
