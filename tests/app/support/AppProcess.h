// An app driver process of the end-to-end namespace tests (AppDriver, ScreensDriver): started with
// the helper's socket, the message folder and a proxy password, in `where` (the user's machine)
// when given; commands go to it through its named pipe, and what it prints is read from its log.
// Header only (tests/ with GoogleTest).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/BackgroundProcess.h"
#include "support/Command.h"
#include "support/Eventually.h"
#include "support/NetNamespace.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace kvtest {

class AppProcess {
public:
    AppProcess(const std::string& driver, const std::string& socketPath, const std::string& groupPath,
               const std::string& proxyPassword, const std::vector<std::string>& extra = {},
               const NetNamespace* where = nullptr)
    {
        mkfifo(m_dir.file("commands").c_str(), 0600);
        // The driver's temporary files go to a folder of its own here: what it leaves there, once
        // ended, fails the test (and goes with this folder all the same).
        mkdir(m_dir.file("tmp").c_str(), 01777);
        // ... and a runtime folder of its own, which the windowing library would otherwise make
        // in the temporary folder.
        mkdir(m_dir.file("run").c_str(), 0700);
        // The install root exists and is root's, as the install script asks of any root but "/".
        mkdir(m_dir.file("root").c_str(), 0755);
        std::vector<std::string> argv = {"env",
                                         "TMPDIR=" + m_dir.file("tmp"),
                                         "XDG_RUNTIME_DIR=" + m_dir.file("run"),
                                         driver,
                                         "--commands",
                                         m_dir.file("commands"),
                                         "--socket",
                                         socketPath,
                                         "--group",
                                         groupPath,
                                         "--install-root",
                                         m_dir.file("root"),
                                         "--helper-copy",
                                         kvtest::helperBinary(),
                                         "--proxy-password",
                                         proxyPassword};
        argv.insert(argv.end(), extra.begin(), extra.end());
        const auto start = [&] { m_process = std::make_unique<BackgroundProcess>(argv, m_dir.file("app.log")); };
        if (where != nullptr) {
            where->runInside(start);
        } else {
            start();
        }
    }

    ~AppProcess()
    {
        // Ended as a failed test ends it, when it did not quit: SIGTERM, and time to quit on it.
        if (m_process && m_process->running()) {
            ::kill(m_process->pid(), SIGTERM);
            eventually([this] { return !m_process->running(); });
        }
        m_process.reset();
        std::string left;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(m_dir.file("tmp"), error)) {
            left += " " + entry.path().filename().string();
        }
        EXPECT_EQ(left, "") << "the app driver left these in its temporary folder";
    }
    AppProcess(const AppProcess&) = delete;
    AppProcess& operator=(const AppProcess&) = delete;

    void command(const std::string& line)
    {
        const int fd = open(m_dir.file("commands").c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const std::string text = line + "\n";
        EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(fd);
    }
    std::string log() const { return readText(m_dir.file("app.log")); }
    bool said(const std::string& line) const { return log().find(line + "\n") != std::string::npos; }
    // Whether the timer showed `second` or a later one below ten. Each tick shows the time since the
    // start, so a tick that comes late on a loaded machine skips a second.
    bool saidTickFrom(int second) const
    {
        for (; second <= 9; ++second) {
            if (said("TICK 00:00:0" + std::to_string(second))) {
                return true;
            }
        }
        return false;
    }
    // The rest of the first line that starts with `prefix` ("" when none).
    std::string lineAfter(const std::string& prefix) const
    {
        const std::string text = log();
        const size_t at = text.find(prefix);
        if (at == std::string::npos) {
            return {};
        }
        const size_t end = text.find('\n', at);
        return text.substr(at + prefix.size(), end == std::string::npos ? std::string::npos : end - at - prefix.size());
    }
    size_t count(const std::string& prefix) const
    {
        const std::string text = log();
        size_t n = 0;
        for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) {
            ++n;
        }
        return n;
    }
    std::string installRoot() const { return m_dir.file("root"); }
    std::string file(const std::string& name) const { return m_dir.file(name); }
    bool waitExit() const
    {
        return eventually([this] { return !m_process->running(); });
    }

private:
    TempDir m_dir;
    std::unique_ptr<BackgroundProcess> m_process;
};

// The last line a game program printed: its result ("OK ..." when every byte came back).
inline std::string resultLine(const CommandResult& result)
{
    std::string output = result.output;
    while (!output.empty() && output.back() == '\n') {
        output.pop_back();
    }
    return output.substr(output.rfind('\n') == std::string::npos ? 0 : output.rfind('\n') + 1);
}

} // namespace kvtest
