// The opening frame of a hop data channel (hop TCP tunnel, multi-link link) and the relay's reply
// to it: a HopDataHeader, then an encoded DataOption (opening) or DataAck (reply). Pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "common/BufferAllocatedType.h"

namespace kvproxy::hop {

// Header (flag 0, AE DB, kind 1, length) and the encoded option, in a buffer with head room.
// Null when the option does not fit the 16-bit length.
BufferPtr buildDataFrame(const std::string& encodedOption);

struct DataReply {
    enum class Status {
        Accepted, // an answer with an ErrorMessage of code 0: `size` bytes are the reply
        Refused,  // a whole answer with any other verdict (no ErrorMessage, another code)
        NeedMore, // the front may be an answer that is not whole yet
        NotReply, // the front is no hop data header
    } status = Status::NeedMore;
    bool hasError = false; // the DataAck carries an ErrorMessage
    uint32_t code = 0;     // its code
    uint32_t channelId = 0;
    size_t size = 0; // header and payload
};

// Judges the front of a data channel's stream (or one datagram): the flag byte must be 0 and the
// magic AE DB; byte 3 is not looked at. A payload that does not decode as a DataAck refuses.
DataReply readDataReply(std::span<const uint8_t> bytes);

} // namespace kvproxy::hop
