/*
 * Acts as an ordinary kernel-socket client for a server whose loop advances inside `pump`, which
 * is why the send and receive loops below keep calling it between their own steps.
 */
#include "support/StreamExchange.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include <gtest/gtest.h>

#include "support/Eventually.h"

namespace kvtest {

std::string exchangeInPieces(uint16_t port, const std::string& bytes, size_t piece, const std::function<void()>& pump,
                             int fd, bool checkSends)
{
    if (fd < 0) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    for (size_t at = 0; at < bytes.size(); at += piece) {
        // The last piece is cut to what is left: 10 bytes in pieces of 4 go out as 4, 4 and 2.
        // MSG_NOSIGNAL turns a send to a closed peer into an error return instead of a SIGPIPE
        // that ends the test process.
        const ssize_t sent = ::send(fd, bytes.data() + at, std::min(piece, bytes.size() - at), MSG_NOSIGNAL);
        if (checkSends) {
            EXPECT_GT(sent, 0);
        }
        pump();
    }
    ::shutdown(fd, SHUT_WR);
    std::string got;
    for (const auto end = std::chrono::steady_clock::now() + kLoadedWait; std::chrono::steady_clock::now() < end;) {
        pump();
        char buffer[65536];
        // Must not block: the reply may need further turns of `pump` on this very thread.
        const ssize_t n = ::recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
            break;
        }
        if (n > 0) {
            got.append(buffer, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    return got;
}

} // namespace kvtest
