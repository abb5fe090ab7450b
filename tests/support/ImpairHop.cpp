/*
 * Runs a Python UDP hop as a child process and steers it over TCP. The constructor starts the
 * script on a port the kernel picks, then waits for a READY line in its log, whose JSON names the
 * data port and the control port. Counters and changed settings go through command(), which opens
 * a new connection each time, so they need a constructor that found those ports.
 */
#include "support/ImpairHop.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/Eventually.h"
#include "support/TestPaths.h"

namespace kvtest {
namespace {

std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

ImpairHop::ImpairHop(uint16_t targetPort, const ImpairSettings& settings)
{
    char pattern[] = "/tmp/kvhop.XXXXXX";
    m_folder = mkdtemp(pattern) != nullptr ? pattern : "/tmp";
    const std::string log = m_folder + "/hop.log";
    m_address = settings.address;
    m_process = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{"/usr/bin/python3", std::string(kvtest::testSourceDir()) + "/relay/impair_hop.py",
                                 "--listen",         settings.address + ":0",
                                 "--target",         settings.address + ":" + std::to_string(targetPort),
                                 "--loss",           std::to_string(settings.loss),
                                 "--delay",          std::to_string(settings.delayMs),
                                 "--jitter",         std::to_string(settings.jitterMs),
                                 "--reorder",        std::to_string(settings.reorder),
                                 "--duplicate",      std::to_string(settings.duplicate),
                                 "--seed",           std::to_string(settings.seed),
                                 "--drop-every-up",  std::to_string(settings.dropEveryUp)},
        log);
    std::string line;
    // Only a complete line counts, since the log may be read halfway through a write. A hop that
    // has exited also ends the wait, with line left empty, so the parse below fails at once
    // instead of after the full wait.
    const bool ready = eventually([&] {
        const std::string text = readFile(log);
        const size_t at = text.find("READY ");
        const size_t end = text.find('\n', at);
        if (at == std::string::npos || end == std::string::npos) {
            return !m_process->running();
        }
        // Skips the six characters of "READY " and drops the newline: for "READY {}\n", at is 0
        // and end is 8, which leaves "{}".
        line = text.substr(at + 6, end - at - 6);
        return true;
    });
    // With exceptions off, bad text gives a discarded value, which is not an object, so one test
    // covers every failed start.
    const nlohmann::json ports = nlohmann::json::parse(line, nullptr, false);
    if (!ready || !ports.is_object()) {
        ADD_FAILURE() << "the impairing hop did not start:\n" << readFile(log);
        return;
    }
    m_port = ports.value("hop", uint16_t{0});
    m_controlPort = ports.value("control_socket", uint16_t{0});
}

ImpairHop::~ImpairHop()
{
    m_process.reset();
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
}

int64_t ImpairHop::counter(const std::string& name)
{
    const nlohmann::json counters = nlohmann::json::parse(command("counters"), nullptr, false);
    // No answer or an unreadable one also gives 0, the same as a counter that has not been counted
    // yet.
    return counters.is_object() ? counters.value(name, int64_t{0}) : 0;
}

bool ImpairHop::set(const std::string& name, double value)
{
    // std::to_string writes six decimals, so 0.05 is sent as "0.050000". Only the start of the
    // answer is compared, which lets text follow the "ok".
    return command("set " + name + " " + std::to_string(value)).rfind("ok", 0) == 0;
}

std::string ImpairHop::command(const std::string& line)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_controlPort);
    inet_pton(AF_INET, m_address.c_str(), &address.sin_addr);
    // Limits each recv to five seconds, so a silent hop cannot hang the test.
    timeval timeout{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
        // MSG_NOSIGNAL turns a connection closed by the hop into a send error; otherwise SIGPIPE
        // would end the whole test program.
        const std::string request = line + "\n";
        (void)!send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char buffer[4096];
        ssize_t n;
        // TCP may deliver the answer in pieces, so reading goes on until a newline, the peer's
        // close, or an error or timeout.
        while (answer.find('\n') == std::string::npos && (n = recv(fd, buffer, sizeof(buffer), 0)) > 0) {
            answer.append(buffer, static_cast<size_t>(n));
        }
    }
    close(fd);
    return answer;
}

} // namespace kvtest
