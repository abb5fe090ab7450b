// The command action and its transcript.
#include "tun/Command.h"

#include "tun/JoinArgs.h"
#include "tun/RedirectPipe.h"

namespace kvproxy {

std::string Command::describe() const
{
    return joinArgs(m_args);
}

bool Command::run(std::ostream& out)
{
    if (m_args.empty()) {
        out << "Error: command called with empty argv" << std::endl;
        return false;
    }
    out << describe() << std::endl;
    CommandStreams streams;
    const int status = runCommand(m_args[0], m_args, nullptr, streams, RedirectPipe::COMBINE_OUT_ERR, m_timeout);
    if (status < 0) {
        out << "Error: command failed to execute" << std::endl;
    }
    // The output as it came; an exit status is not written (a program that could not be executed
    // shows as status 127 to the caller only).
    out << streams.m_output;
    return status == 0;
}

} // namespace kvproxy
