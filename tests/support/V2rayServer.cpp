#include "support/V2rayServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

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

V2rayServer::V2rayServer(const std::string& userId)
{
    static int serial = 0;
    m_folder = std::filesystem::temp_directory_path().string() + "/v2ray." + std::to_string(getpid()) + "." +
               std::to_string(++serial);
    std::filesystem::create_directories(m_folder);
    m_port = freeLoopbackPort(false);
    std::ofstream(m_folder + "/config.json") << R"({"log": {"loglevel": "warning"},
        "inbounds": [{"listen": "127.0.0.1", "port": )"
                                             << m_port << R"(, "protocol": "vless",
        "settings": {"clients": [{"id": ")" << userId
                                             << R"("}], "decryption": "none"}}],
        "outbounds": [{"protocol": "freedom"}]})";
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

void V2rayServer::stop()
{
    if (m_process) {
        m_process->stop();
        m_process.reset();
    }
}

} // namespace kvtest
