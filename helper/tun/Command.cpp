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
    out << streams.m_output;
    // A program that ran and reported failure (a refused route, a missing device) must not
    // pass for a success in the transcript or to the caller.
    if (status > 0) {
        if (!streams.m_output.empty() && streams.m_output.back() != '\n') {
            out << std::endl;
        }
        out << "Error: command exited with status " << status << std::endl;
    }
    return status == 0;
}

} // namespace kvproxy
