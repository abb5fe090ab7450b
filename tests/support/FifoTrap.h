// A FIFO that catches a reader who opens it blocking: such an open waits for a writer, so the trap
// waits until the code under test is done (or 2 s), and if someone is still stuck in the open it
// opens the writing end to set them free and records that it had to. A test asserts `rescued()`
// is false; without the trap a regression would hang the test instead of failing it.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace kvtest {

class FifoTrap {
public:
    explicit FifoTrap(std::string path) : m_path(std::move(path))
    {
        ::mkfifo(m_path.c_str(), 0600);
        m_rescuer = std::thread([this] {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (m_changed.wait_for(lock, std::chrono::seconds(2), [this] { return m_done; })) {
                return;
            }
            // Succeeds only while a reader has the FIFO open, that is, is stuck in its open.
            const int fd = ::open(m_path.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                m_rescued = true;
                ::close(fd);
            }
        });
    }
    ~FifoTrap()
    {
        done();
        ::unlink(m_path.c_str());
    }
    FifoTrap(const FifoTrap&) = delete;
    FifoTrap& operator=(const FifoTrap&) = delete;

    const std::string& path() const { return m_path; }
    // Ends the trap; true when a reader had to be set free.
    bool done()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_changed.notify_all();
        if (m_rescuer.joinable()) {
            m_rescuer.join();
        }
        return m_rescued;
    }

private:
    std::string m_path;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_done = false;
    bool m_rescued = false;
    std::thread m_rescuer;
};

} // namespace kvtest
