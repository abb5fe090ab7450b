// Watches a message folder the way the app does (inotify) and reads each message as soon as it
// lands, keeping the sequence a reader could see.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace kvtest {

class FolderWatch {
public:
    explicit FolderWatch(const std::string& folder);
    ~FolderWatch();

    // Reads every message renamed into place since the last call, for at most `timeout`, until
    // `until` appears in one of them (or returns after the timeout). Entries: "<identifier> <json>".
    std::vector<std::string> collect(std::chrono::milliseconds timeout, const std::string& until);

private:
    std::string m_folder;
    int m_fd = -1;
};

} // namespace kvtest
