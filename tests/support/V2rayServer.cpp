#include "support/V2rayServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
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

V2rayServer::V2rayServer(const std::string& userId, V2rayOptions options)
{
    static int serial = 0;
    m_folder = std::filesystem::temp_directory_path().string() + "/v2ray." + std::to_string(getpid()) + "." +
               std::to_string(++serial);
    std::filesystem::create_directories(m_folder);
    m_port = freeLoopbackPort(false);
    nlohmann::json config = {{"log", {{"loglevel", "warning"}, {"access", m_folder + "/access.log"}}},
                             {"inbounds",
                              {{{"listen", options.listen},
                                {"port", m_port},
                                {"protocol", "vless"},
                                {"settings", {{"clients", {{{"id", userId}}}}, {"decryption", "none"}}}}}},
                             {"outbounds", {{{"protocol", "freedom"}}}}};
    if (!options.hosts.empty()) {
        // The freedom outbound resolves names through the server's own table only when told to.
        for (const auto& [name, address] : options.hosts) {
            config["dns"]["hosts"][name] = address;
        }
        config["outbounds"][0]["settings"]["domainStrategy"] = "UseIP";
    }
    std::ofstream(m_folder + "/config.json") << config.dump(2);
    m_process = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{kProgram, "-config", m_folder + "/config.json"}, m_folder + "/v2ray.log");
    eventually([&] {
        const int fd = connectLoopback(m_port);
        if (fd >= 0) {
            close(fd);
        }
        return fd >= 0 || !m_process->running();
    });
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
}

} // namespace kvtest
