#include "support/V2rayServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "support/Eventually.h"

namespace kvtest {

bool V2rayServer::installed()
{
    return std::filesystem::exists(kProgram);
}

int connectLoopback(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

namespace {

// v2ray listens with SO_REUSEPORT: a second server started on a port that a test running beside
// this one found free at the same moment would share it, and the kernel would hand each connection
// to either server. The tests' servers hold a lock named after their port while they run; -1 when
// another server holds it.
int reservePort(uint16_t port)
{
    const std::string folder = std::filesystem::temp_directory_path().string() + "/kvtest-v2ray-ports";
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    const int fd = open((folder + "/" + std::to_string(port)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool logSaysStarted(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str().find(" started") != std::string::npos;
}

} // namespace

V2rayServer::V2rayServer(const std::string& userId, V2rayOptions options)
{
    static int serial = 0;
    m_folder = std::filesystem::temp_directory_path().string() + "/v2ray." + std::to_string(getpid()) + "." +
               std::to_string(++serial);
    std::filesystem::create_directories(m_folder);
    // A port found free may still be taken before the server binds it (the server then exits):
    // it is started again on another.
    for (int attempt = 0; attempt < 10 && !running(); ++attempt) {
        releasePort();
        m_port = freeLoopbackPort(false);
        m_portLock = reservePort(m_port);
        if (m_portLock < 0) {
            continue;
        }
        start(userId, options);
    }
}

void V2rayServer::start(const std::string& userId, const V2rayOptions& options)
{
    nlohmann::json config = {{"log", {{"loglevel", "warning"}, {"access", m_folder + "/access.log"}}},
                             {"inbounds",
                              {{{"listen", options.listen},
                                {"port", m_port},
                                {"protocol", "vless"},
                                {"settings", {{"clients", {{{"id", userId}}}}, {"decryption", "none"}}}}}},
                             {"outbounds", {{{"protocol", "freedom"}}}}};
    if (!options.hosts.empty()) {
        // The freedom outbound resolves names through the server's own table only when told to.
        // IPv4 only: asked for any address, v2ray also hands out ::1 for a name mapped to
        // 127.0.0.1 and dials either at random, and the tests' servers listen on IPv4.
        for (const auto& [name, address] : options.hosts) {
            config["dns"]["hosts"][name] = address;
        }
        config["outbounds"][0]["settings"]["domainStrategy"] = "UseIPv4";
    }
    std::ofstream(m_folder + "/config.json") << config.dump(2);
    const std::string log = m_folder + "/v2ray.log";
    std::filesystem::remove(log);
    m_process = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{kProgram, "-config", m_folder + "/config.json"}, log);
    // It says it started once its inbound listens (a connection alone could reach whatever else
    // holds the port).
    eventually([&] { return logSaysStarted(log) || !m_process->running(); });
    if (!running()) {
        m_process.reset();
    }
}

void V2rayServer::releasePort()
{
    if (m_portLock >= 0) {
        close(m_portLock);
        m_portLock = -1;
    }
}

V2rayServer::~V2rayServer()
{
    stop();
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
}

std::string V2rayServer::accessLog() const
{
    std::ifstream in(m_folder + "/access.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void V2rayServer::stop()
{
    if (m_process) {
        m_process->stop();
        m_process.reset();
    }
    releasePort();
}

} // namespace kvtest
