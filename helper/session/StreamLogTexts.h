// The lines a stream input (session/StreamInput) logs, each listener's own: operators of each mode
// know its lines by their texts, which differ between the listeners in more than a name. Each
// text is a printf format given the arguments named beside it (a format may leave trailing ones
// unused) and is logged at its level; a text without a format is not logged.
#pragma once

#include <cstdint>

#include "common/FarloLog.h"

namespace kvproxy {

struct StreamLogText {
    FarloLog::Level level = FarloLog::Debug;
    const char* format = nullptr;
};

struct StreamLogTexts {
    // (error value as unsigned, message, bytes as int): a read failed, or the client's stream
    // ended, before the flow asked for its session (the first bytes are still being read).
    StreamLogText firstReadFailed;
    // (error value as unsigned, message, bytes as int): a read failed, or the stream ended.
    StreamLogText readFailed;
    // (error value as unsigned, message, bytes as int): bytes read after the input was closed.
    StreamLogText readAfterClose;
    // (bytes as int): the client's stream ended inside its opening header.
    StreamLogText headerCut;
    // (): no open input or no session to take the client's bytes.
    StreamLogText uploadReleased;
    // (buffer size as unsigned): relay bytes for a closed input.
    StreamLogText sendClosed;
    // (): a write with no socket.
    StreamLogText noSocket;
    // (error value as int, message, this): a write failed.
    StreamLogText sendFailed;
    // (this): a write took part of a buffer; the rest goes next.
    StreamLogText sendPartial;
    // (): the session went while it was being cancelled.
    StreamLogText sessionMissing;
    // (message, this): closing the socket failed.
    StreamLogText closeFailed;
    // (message): cancelling the socket's operations failed.
    StreamLogText cancelFailed;
};

} // namespace kvproxy
