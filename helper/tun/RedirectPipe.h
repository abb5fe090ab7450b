// Pipes between the parent and a child: the remote object's descriptors go to the child, this
// (local) object keeps the parent's ends. transact() exchanges the texts on a private event loop.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>

#include "tun/CommandStreams.h"
#include "tun/RedirectStdFD.h"

namespace kvproxy {

class RedirectPipe : public RedirectStdFD {
public:
    enum Flags : uint32_t {
        COMBINE_OUT_ERR = 1 << 0, // merge error into the output pipe
        STDIN_FROM_PIPE = 1 << 1, // feed m_input; otherwise input is /dev/null
        IGNORE_STDIN = 1 << 2,    // leave the child's input alone
        IGNORE_STDOUT = 1 << 3,   // the child keeps the parent's output
        IGNORE_STDERR = 1 << 4,   // the child keeps the parent's error
    };

    // Builds the pipes; throws Exception or redirect_std_err when they cannot be made.
    RedirectPipe(RedirectStdFD& remote, uint32_t flags);

    // Writes the input and collects the outputs until every pipe is finished and the child `pid`
    // has ended, or until `timeout` passes. False on timeout: the pipes are closed then, the
    // child is left running for the caller to kill, and the outputs hold what arrived.
    bool transact(CommandStreams& streams, pid_t pid, std::chrono::milliseconds timeout);

private:
    uint32_t m_flags;
};

} // namespace kvproxy
