// Starting system programs (ip, sysctl, ...) from argument vectors: the path is executed
// directly with execve, never through a shell or a PATH search, so no argument can change what
// runs. runCommand blocks its calling thread until the child has ended or the timeout passed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "tun/CommandStreams.h"
#include "tun/RedirectStdFD.h"

namespace kvproxy {

// The longest a command may run before it is killed.
constexpr std::chrono::milliseconds kDefaultCommandTimeout{30000};

// Starts the program and returns its process id, or -1 when the process cannot be made. A null
// environment gives the child this process's environment. Does not wait.
pid_t systemCmd(const std::string& path, const std::vector<std::string>& argv,
                const std::vector<std::string>* env = nullptr, RedirectBase* redirect = nullptr);

// Runs the program to its end with pipes (flags of RedirectPipe; input gets a pipe when
// streams.m_input is not empty). Returns the exit status 0 to 255, or -1 when it could not start,
// did not end by exiting, or was still running after `timeout` (it is killed then).
int runCommand(const std::string& path, const std::vector<std::string>& argv, const std::vector<std::string>* env,
               CommandStreams& streams, uint32_t flags, std::chrono::milliseconds timeout = kDefaultCommandTimeout);

} // namespace kvproxy
