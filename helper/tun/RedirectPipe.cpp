// Pipe set-up and the exchange with a running child.
#include "tun/RedirectPipe.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include <boost/asio/steady_timer.hpp>

#include "tun/Pipe.h"
#include "tun/StrError.h"

namespace kvproxy {

namespace {

// Both ends are close-on-exec: the child gets its end through dup2 (which clears the flag), and
// no other child started meanwhile by another thread inherits either end, which would keep our
// reader from ever seeing end of file.
void makePipe(ScopedFD& readEnd, ScopedFD& writeEnd)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) < 0) {
        throw Exception("error creating pipe : " + strerror_str(errno));
    }
    readEnd.reset(fds[0]);
    writeEnd.reset(fds[1]);
}

// Becomes ready when the child has ended, without reaping it (the caller does that).
class ChildExitWatch {
public:
    ChildExitWatch(boost::asio::io_context& io, pid_t pid) : m_sd(io), m_poll(io), m_pid(pid)
    {
        // Called through syscall(2): the glibc 2.36 header declares pidfd_open without C linkage.
        const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
        if (fd >= 0) {
            m_sd.assign(fd);
            m_sd.async_wait(boost::asio::posix::stream_descriptor::wait_read,
                            [this](const boost::system::error_code&) { m_ended = true; });
        } else {
            poll(); // kernels without pidfd: look every few milliseconds
        }
    }
    bool ended() const { return m_ended; }
    void cancel()
    {
        boost::system::error_code ignored;
        m_sd.close(ignored);
        m_poll.cancel();
    }

private:
    void poll()
    {
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) < 0 || info.si_pid != 0) {
            m_ended = true;
            return;
        }
        m_poll.expires_after(std::chrono::milliseconds(5));
        m_poll.async_wait([this](const boost::system::error_code& error) {
            if (!error) {
                poll();
            }
        });
    }

    boost::asio::posix::stream_descriptor m_sd;
    boost::asio::steady_timer m_poll;
    pid_t m_pid;
    bool m_ended = false;
};

} // namespace

RedirectPipe::RedirectPipe(RedirectStdFD& remote, uint32_t flags) : m_flags(flags)
{
    if (!(flags & IGNORE_STDOUT)) {
        makePipe(m_out, remote.m_out);
    }
    if (!(flags & IGNORE_STDERR)) {
        const bool combine = (flags & COMBINE_OUT_ERR) && !(flags & IGNORE_STDOUT);
        m_combineOutErr = combine;
        remote.m_combineOutErr = combine;
        if (!combine) {
            makePipe(m_err, remote.m_err);
        }
    }
    if (!(flags & IGNORE_STDIN)) {
        if (flags & STDIN_FROM_PIPE) {
            makePipe(remote.m_in, m_in);
        } else {
            const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                throw redirect_std_err("error opening /dev/null : " + strerror_str(errno));
            }
            remote.m_in.reset(fd);
        }
    }
}

bool RedirectPipe::transact(CommandStreams& streams, pid_t pid, std::chrono::milliseconds timeout)
{
    boost::asio::io_context io;
    std::optional<Pipe::SD_OUT> input;
    std::optional<Pipe::SD_IN> output;
    std::optional<Pipe::SD_IN> error;
    if (!(m_flags & IGNORE_STDIN)) {
        input.emplace(io, m_in);
        input->queue_write(streams.m_input);
    }
    if (!(m_flags & IGNORE_STDOUT)) {
        output.emplace(io, m_out);
    }
    if (!(m_flags & IGNORE_STDERR)) {
        error.emplace(io, m_err);
    }
    ChildExitWatch child(io, pid);

    // The loop runs out of work once every pipe is closed and the child has ended.
    io.run_for(timeout);
    const bool finished = (!input || input->finished()) && (!output || output->finished()) &&
                          (!error || error->finished()) && child.ended();
    if (!finished) {
        if (input) {
            input->close();
        }
        if (output) {
            output->close();
        }
        if (error) {
            error->close();
        }
        child.cancel();
        io.restart();
        io.poll(); // let the cancelled handlers run while their objects still exist
    }
    if (output) {
        streams.m_output = output->takeOutput();
    }
    if (error) {
        streams.m_errorOutput = error->takeOutput();
    }
    return finished;
}

} // namespace kvproxy
