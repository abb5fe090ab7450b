// inotify watch of a message folder.
#include "support/FolderWatch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace kvtest {

FolderWatch::FolderWatch(const std::string& folder) : m_folder(folder)
{
    m_fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    // Only renames into the folder are reported, so a file still being written under a temporary
    // name is not read half done. Messages already there go unseen.
    inotify_add_watch(m_fd, folder.c_str(), IN_MOVED_TO);
}

FolderWatch::~FolderWatch()
{
    close(m_fd);
}

std::vector<std::string> FolderWatch::collect(std::chrono::milliseconds timeout, const std::string& until)
{
    std::vector<std::string> seen;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buffer[8192] __attribute__((aligned(__alignof__(inotify_event))));
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd entry{m_fd, POLLIN, 0};
        // Short waits let the loop look at the deadline about every 50 ms.
        if (poll(&entry, 1, 50) <= 0) {
            continue;
        }
        const ssize_t n = read(m_fd, buffer, sizeof(buffer));
        for (ssize_t offset = 0; offset < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            // `len` includes the zero padding after the name, so the sum lands on the next event.
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->len == 0) {
                continue;
            }
            const std::string name = event->name;
            std::ifstream file(m_folder + "/" + name);
            // This is what the file holds now: a message replaced since its event shows the newer
            // text.
            std::stringstream text;
            text << file.rdbuf();
            seen.push_back(name + " " + text.str());
            // An empty `until` never matches, so the call then gathers for the whole timeout.
            if (!until.empty() && text.str().find(until) != std::string::npos) {
                return seen;
            }
        }
    }
    return seen;
}

} // namespace kvtest
