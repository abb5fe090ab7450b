// Reader of the relay login protocol (see the header). Every count and length read from the bytes
// is checked against what remains before it is used.
#include "handshake/LoginPacketReader.h"

#include <algorithm>

namespace kvproxy::login {

// The order of the tests matters: a packet too long for maxWireSize is refused as soon as its
// header is there, rather than being waited for although it could never arrive whole. The returned
// data is a view into stream, so it must be used before those bytes are moved or overwritten.
ReadResult readPacket(Bytes stream, size_t maxWireSize)
{
    ReadResult result;
    if (stream.size() < kHeaderSize) {
        return result;
    }
    const uint16_t length = static_cast<uint16_t>(stream[3] << 8 | stream[4]);
    result.announced = length;
    if (length < kMinLength) {
        result.status = ReadStatus::Malformed;
        result.reason = "length shorter than the packet header";
        return result;
    }
    // The length field leaves out only the protocol byte in front: a length of 4 is a bare header
    // of 5 bytes, a length of 10 takes 11 bytes on the wire, 6 of them data.
    const size_t wire = 1 + static_cast<size_t>(length);
    if (wire > maxWireSize) {
        result.status = ReadStatus::Malformed;
        result.reason = "packet longer than the receive buffer";
        return result;
    }
    // The status is still NeedMore here, but announced is already set, so the caller can tell this
    // from a missing header.
    if (stream.size() < wire) {
        return result;
    }
    result.status = ReadStatus::Packet;
    result.packet.protocol = stream[0];
    result.packet.code = stream[1];
    result.packet.id = stream[2];
    result.packet.length = length;
    result.packet.data = stream.subspan(kHeaderSize, wire - kHeaderSize);
    return result;
}

// Takes the option at the front of m_rest and moves m_rest past it. Every faulty ending empties
// m_rest, so further calls keep returning false and end() keeps the reason. On false, option is
// left as it was.
bool OptionWalker::next(Option& option)
{
    if (m_rest.empty()) {
        return false;
    }
    if (m_rest.size() < 2) {
        m_end = End::Overrun;
        m_rest = {};
        return false;
    }
    // The length counts the type and length bytes too: 05 04 AA BB is type 5 with the value AA BB,
    // and a length of 2 is an option with an empty value.
    const size_t length = m_rest[1];
    if (length == 0) {
        m_end = End::ZeroLength;
        m_rest = {};
        return false;
    }
    if (length < 2 || length > m_rest.size()) {
        m_end = End::Overrun;
        m_rest = {};
        return false;
    }
    option.type = m_rest[0];
    option.value = m_rest.subspan(2, length - 2);
    m_rest = m_rest.subspan(length);
    return true;
}

// Unlike an option, a record's length leaves out its two leading bytes. The record is filled in
// even for skipped ones, so its content means something only after a true return.
bool RecordWalker::next(Option& record)
{
    // Loops to step over empty records: from 07 00 08 01 AA the first call returns type 8 with the
    // value AA.
    while (m_rest.size() >= 2) {
        const size_t length = m_rest[1];
        if (2 + length > m_rest.size()) {
            break;
        }
        record.type = m_rest[0];
        record.value = m_rest.subspan(2, length);
        m_rest = m_rest.subspan(2 + length);
        if (length != 0) {
            return true;
        }
    }
    // Drops a cut-off record or a single leftover byte, so that the end is final for later calls.
    m_rest = {};
    return false;
}

uint16_t readU16(Bytes value)
{
    return value.size() < 2 ? 0 : static_cast<uint16_t>(value[0] << 8 | value[1]);
}

uint32_t readU32(Bytes value)
{
    if (value.size() < 4) {
        return 0;
    }
    return static_cast<uint32_t>(value[0]) << 24 | static_cast<uint32_t>(value[1]) << 16 |
           static_cast<uint32_t>(value[2]) << 8 | value[3];
}

// announced is kept even when the text is invalid: 03 61 62 gives announced 3 and no text. Bytes
// after the counted ones are ignored, so 02 61 62 63 gives the two bytes 61 62.
TextValue readText(Bytes value)
{
    TextValue text;
    if (value.empty()) {
        return text;
    }
    text.announced = value[0];
    if (text.announced == 0 || text.announced > value.size() - 1) {
        return text;
    }
    text.valid = true;
    text.text = value.subspan(1, text.announced);
    return text;
}

PortList readPortList(Bytes value)
{
    PortList list;
    if (value.empty()) {
        return list;
    }
    list.announced = value[0];
    // Counts whole ports only. With n = 3 and 5 bytes after it, present is 2 and the odd byte is
    // dropped. The test for empty above keeps the subtraction from wrapping.
    const size_t present = (value.size() - 1) / 2;
    list.count = std::min({list.announced, present, kPortsPerList});
    for (size_t i = 0; i < list.count; ++i) {
        list.ports[i] = readU16(value.subspan(1 + 2 * i));
    }
    return list;
}

TerminateFields readTerminate(const Packet& packet, bool newLayout)
{
    TerminateFields fields;
    const size_t fixed = newLayout ? 6 : 4; // cause, [error code,] message length
    // This one test covers the fixed fields read below, because readPacket makes data exactly
    // length - 4 bytes long. A Packet filled in by other means must keep that relation.
    if (packet.length < kMinLength + fixed) {
        return fields;
    }
    fields.read = true;
    const Bytes data = packet.data;
    const uint16_t cause = readU16(data);
    fields.cause = cause <= 6 ? cause : 0;
    if (newLayout) {
        fields.errorCode = readU16(data.subspan(2));
    }
    // The message length is the last fixed field in both layouts: at offset 2 in the old one, 4 in
    // the new one.
    const size_t announced = readU16(data.subspan(fixed - 2));
    const Bytes rest = data.subspan(fixed);
    fields.message = rest.first(std::min(announced, rest.size()));
    return fields;
}

namespace {

// [d: 1][d bytes], clamped to the bytes present.
Bytes countedBytes(Bytes value)
{
    if (value.empty()) {
        return {};
    }
    const Bytes rest = value.subspan(1);
    // A count that is too large shortens the result instead of voiding it as in readText: 05 61 62
    // gives 61 62.
    return rest.first(std::min<size_t>(value[0], rest.size()));
}

// Second and third forms: [2 bytes][n: 1][n bytes]; the two bytes are the error code of the
// failure form and are skipped in the success forms.
Bytes afterCode(Bytes data)
{
    return data.size() < 2 ? Bytes{} : countedBytes(data.subspan(2));
}

AuthResult failure(uint16_t code, Bytes message)
{
    AuthResult result;
    result.kind = AuthResult::Failure;
    result.errorCode = code;
    result.message = message;
    return result;
}

AuthResult success(AuthResult::Kind kind, Bytes data, bool secondForm)
{
    AuthResult result;
    result.kind = kind;
    result.data = data;
    result.secondForm = secondForm;
    return result;
}

} // namespace

// Sorts by packet code alone; the caller must have chosen this reader by protocol. An unlisted
// code gives the default result, which is Ignored.
AuthResult readPapResult(const Packet& packet)
{
    const Bytes data = packet.data;
    switch (packet.code) {
    case kResultSuccess:
        return success(AuthResult::Success, countedBytes(data), false);
    case kResultSuccessV2:
        return success(AuthResult::Success, afterCode(data), true);
    case kResultSuccessV3:
        return success(AuthResult::SuccessRecords, afterCode(data), true);
    case kResultFailure:
        return failure(kAuthFailed, countedBytes(data));
    case kResultFailureV2: {
        // With fewer than two data bytes the code reads as 0 and the message is empty, but the
        // result is still a Failure.
        AuthResult result = failure(readU16(data), afterCode(data));
        result.secondForm = true;
        return result;
    }
    default:
        return {};
    }
}

// Differs from the other reader in the first forms: here their data has no count byte and is taken
// whole to the end of the packet.
AuthResult readChapResult(const Packet& packet)
{
    const Bytes data = packet.data;
    switch (packet.code) {
    case kChapSuccess:
        return success(AuthResult::Success, data, false);
    case kChapSuccessV2:
        return success(AuthResult::Success, afterCode(data), true);
    case kChapSuccessV3:
        return success(AuthResult::SuccessRecords, afterCode(data), true);
    case kChapFailure:
        return failure(kAuthFailed, data);
    case kChapFailureV2: {
        AuthResult result = failure(readU16(data), afterCode(data));
        result.secondForm = true;
        return result;
    }
    default:
        return {};
    }
}

ChapChallenge readChapChallenge(const Packet& packet)
{
    ChapChallenge challenge;
    const Bytes data = packet.data;
    // The test for empty must come first, since the others read data[0] and subtract 1 from the
    // size.
    if (data.empty() || data[0] == 0 || data[0] > data.size() - 1) {
        return challenge;
    }
    challenge.valid = true;
    challenge.value = data.subspan(1, data[0]);
    return challenge;
}

// The byte order is the reverse of readU32, so 01 00 00 00 is id 1. Exactly four bytes give a
// valid result with an empty token.
SessionToken readSessionToken(Bytes data)
{
    SessionToken token;
    if (data.size() < 4) {
        return token;
    }
    token.valid = true;
    token.id = static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
               static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24;
    token.token = data.subspan(4);
    return token;
}

ReconnectRequest readReconnectRequest(const Packet& packet)
{
    ReconnectRequest request;
    OptionWalker walker(packet.data);
    Option option;
    // Options may come in any order, and a repeated one replaces the earlier value. Those read
    // before a faulty option are kept, so the caller has to look at end as well.
    while (walker.next(option)) {
        if (option.type == kReconnectTokenId && option.value.size() == 4) {
            request.hasId = true;
            request.tokenId = readU32(option.value);
        } else if (option.type == kReconnectToken) {
            request.hasToken = true;
            // A token id whose value is not 4 bytes matches no branch: hasId stays as it was and
            // the type is not reported as unknown.
            request.token = option.value;
        } else if (option.type != kReconnectTokenId) {
            request.unknownType = option.type;
        }
    }
    request.end = walker.end();
    return request;
}

uint16_t refusalCode(const Packet& packet)
{
    OptionWalker walker(packet.data);
    Option option;
    // -1 lies outside the range of a one-byte type, so a packet without options reaches the final
    // 4.
    int last = -1;
    while (walker.next(option)) {
        last = option.type;
    }
    if (last == kOptVersion) {
        return 2;
    }
    if (last == kOptAuthType) {
        return 3;
    }
    return 4;
}

} // namespace kvproxy::login
