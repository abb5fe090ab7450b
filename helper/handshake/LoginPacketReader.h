// Reader of the relay login protocol: frames the packet at the front of a byte stream and decodes
// the parts of each packet kind (options, terminate fields, authentication results, result
// records, CHAP challenges, reconnect requests). Pure functions over the bytes given: no I/O, no
// logging, no state; nothing is read beyond the packet, whatever its length fields claim.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "handshake/prot/login_wire.h"

namespace kvproxy::login {

using Bytes = std::span<const uint8_t>;

struct Packet {
    uint8_t protocol = 0;
    uint8_t code = 0;
    uint8_t id = 0;
    uint16_t length = 0; // the length field: code to end
    Bytes data;          // the length - 4 bytes after the header

    size_t wireSize() const { return 1 + static_cast<size_t>(length); }
};

enum class ReadStatus {
    Packet,    // a whole packet is at the front
    NeedMore,  // the header or the rest of the packet has not arrived yet
    Malformed, // the length field cannot belong to a packet: the stream is out of step
};

struct ReadResult {
    ReadStatus status = ReadStatus::NeedMore;
    Packet packet;           // for ReadStatus::Packet
    const char* reason = ""; // for ReadStatus::Malformed
    uint16_t announced = 0;  // the length field, once the header is there
};

// Frames the packet at the front of `stream`. A length field below 4 (shorter than its own
// header) or a packet longer than `maxWireSize` bytes is Malformed: such a packet can never be
// taken whole into a receive buffer of that size.
ReadResult readPacket(Bytes stream, size_t maxWireSize = kBufferSize);

// Walks [type][length][value] options. An option is read only when it starts inside the bytes;
// a length of 0 ends the walk (ZeroLength), and so does an option whose length is 1 or runs
// past the end (Overrun); the options before it stand.
struct Option {
    uint8_t type = 0;
    Bytes value;
};

class OptionWalker {
public:
    enum class End { Done, ZeroLength, Overrun };

    explicit OptionWalker(Bytes options) : m_rest(options) {}

    // The next option, or false when the walk has ended; end() then says why.
    bool next(Option& option);
    End end() const { return m_end; }

private:
    Bytes m_rest;
    End m_end = End::Done;
};

// Result records of the third success form: [type][vlen][vlen bytes]; the length counts the
// value only. Records of length 0 are skipped; a record that runs past the end stops the walk.
class RecordWalker {
public:
    explicit RecordWalker(Bytes records) : m_rest(records) {}
    bool next(Option& record);

private:
    Bytes m_rest;
};

// Big-endian 16- and 32-bit numbers at the front of a value; 0 when the value is too short.
uint16_t readU16(Bytes value);
uint32_t readU32(Bytes value);

// A text option's value [n][n bytes]. Invalid when the value holds fewer than n bytes after its
// count byte or n is 0.
struct TextValue {
    bool valid = false;
    size_t announced = 0; // n as written
    Bytes text;
};
TextValue readText(Bytes value);

// A port-list option's value [n][n ports of 2 bytes]: the first min(n, 4) ports that the value
// really holds, in host order.
struct PortList {
    size_t announced = 0;
    size_t count = 0;
    uint16_t ports[kPortsPerList] = {};
};
PortList readPortList(Bytes value);

// Terminate request. The layout follows the reader's peer version: below 1.2.33 [cause: 2]
// [m: 2][message], from it on [cause: 2][error code: 2][m: 2][message]. Nothing is read when the
// length field is below 8 (old) or 10 (new). A cause above 6 reads as 0; the message is at most
// the bytes present.
struct TerminateFields {
    bool read = false;
    uint16_t cause = 0;
    uint16_t errorCode = 0;
    Bytes message;
};
TerminateFields readTerminate(const Packet& packet, bool newLayout);

// Authentication result under protocols 2, 3 and 6, or a CHAP result under protocol 4.
struct AuthResult {
    enum Kind { Ignored, Success, SuccessRecords, Failure };
    Kind kind = Ignored;
    bool secondForm = false;
    Bytes data;             // Success: session-token data; SuccessRecords: the records
    uint16_t errorCode = 0; // Failure: 0xEA00 for the first form, else the packet's code
    Bytes message;          // Failure
};
AuthResult readPapResult(const Packet& packet);
AuthResult readChapResult(const Packet& packet);

// The first failure code: a failure result without a code of its own.
inline constexpr uint16_t kAuthFailed = 0xEA00;

// CHAP challenge [v][v bytes][name]. Invalid when v is 0 or more than the bytes present.
struct ChapChallenge {
    bool valid = false;
    Bytes value;
};
ChapChallenge readChapChallenge(const Packet& packet);

// Session-token data: 4 bytes of token id, least significant first, then the token.
struct SessionToken {
    bool valid = false; // false when fewer than 4 bytes came
    uint32_t id = 0;
    Bytes token;
};
SessionToken readSessionToken(Bytes data);

// Reconnect request options: token id (type 1, 4 bytes, big-endian) and token (type 2).
struct ReconnectRequest {
    bool hasId = false;
    bool hasToken = false;
    uint32_t tokenId = 0;
    Bytes token;
    OptionWalker::End end = OptionWalker::End::Done;
    int unknownType = -1; // the last option of another type, -1 for none
};
ReconnectRequest readReconnectRequest(const Packet& packet);

// The error code a configure nak or reject stands for: the type of its last option, 2 (version)
// giving 2, 3 (authentication type) giving 3, anything else or no option 4.
uint16_t refusalCode(const Packet& packet);

} // namespace kvproxy::login
