// The context's socket is the netfilter netlink socket that the process holds once the context is
// made and did not before: the library opens it then, and the process opens no other such socket
// but in these contexts, each under the library's lock.
#include <dirent.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <nftables/libnftables.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/netfilter/NftContext.h"

namespace platform {

namespace {

// libnftables keeps state of its own beside each context: one command at a time in the process.
std::mutex g_nftMutex;

bool netfilterSocket(int fd)
{
    int domain = 0;
    int protocol = 0;
    socklen_t length = sizeof(domain);
    if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) != 0 || domain != AF_NETLINK) {
        return false;
    }
    length = sizeof(protocol);
    return ::getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &length) == 0 && protocol == NETLINK_NETFILTER;
}

struct SocketFile {
    int fd;
    ino_t inode;
    bool operator==(const SocketFile& other) const { return fd == other.fd && inode == other.inode; }
};

// Every netfilter netlink socket of the process. libnftables opens its socket without
// close-on-exec, and an owned table lives as long as any process holds that socket: a program the
// process starts must not inherit it, so each is marked on the way.
std::vector<SocketFile> netfilterSockets()
{
    std::vector<SocketFile> found;
    DIR* folder = ::opendir("/proc/self/fd");
    if (folder == nullptr) {
        return found;
    }
    while (const dirent* entry = ::readdir(folder)) {
        char* end = nullptr;
        const int fd = static_cast<int>(std::strtol(entry->d_name, &end, 10));
        struct stat status {};
        if (end == entry->d_name || *end != '\0' || fd == ::dirfd(folder) || !netfilterSocket(fd) ||
            ::fstat(fd, &status) != 0) {
            continue;
        }
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0 && (flags & FD_CLOEXEC) == 0) {
            ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
        }
        found.push_back({fd, status.st_ino});
    }
    ::closedir(folder);
    return found;
}

// Puts a file of no use at the free number `fd`, for the library to close in place of the
// socket that was closed under it; false when the number is taken.
bool fillFreeNumber(int fd)
{
    const int placeholder = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (placeholder < 0 || placeholder == fd) {
        return placeholder == fd;
    }
    // The lowest free number from `fd` on: `fd` itself when it is free, taken in one step.
    const int copy = ::fcntl(placeholder, F_DUPFD_CLOEXEC, fd);
    ::close(placeholder);
    if (copy >= 0 && copy != fd) {
        ::close(copy);
    }
    return copy == fd;
}

} // namespace

std::unique_ptr<NftContext> NftContext::open(std::string& error)
{
    std::lock_guard<std::mutex> lock(g_nftMutex);
    const std::vector<SocketFile> before = netfilterSockets();
    nft_ctx* context = nft_ctx_new(NFT_CTX_DEFAULT);
    if (context == nullptr) {
        error = "the packet filter's library could not start";
        return nullptr;
    }
    nft_ctx_buffer_output(context); // what a listing prints is not wanted
    nft_ctx_buffer_error(context);
    std::vector<SocketFile> opened = netfilterSockets();
    opened.erase(std::remove_if(opened.begin(), opened.end(),
                                [&before](const SocketFile& file) {
                                    return std::find(before.begin(), before.end(), file) != before.end();
                                }),
                 opened.end());
    if (opened.size() != 1) {
        nft_ctx_free(context);
        error = "the packet filter's socket could not be found";
        return nullptr;
    }
    return std::unique_ptr<NftContext>(new NftContext(context, opened.front().fd, opened.front().inode));
}

NftContext::~NftContext()
{
    std::lock_guard<std::mutex> lock(g_nftMutex);
    if (socketHeld() || fillFreeNumber(m_socket)) {
        nft_ctx_free(m_context);
    }
}

bool NftContext::socketHeld() const
{
    struct stat status {};
    return ::fstat(m_socket, &status) == 0 && S_ISSOCK(status.st_mode) && status.st_ino == m_inode;
}

bool NftContext::run(const std::string& commands, std::string& error)
{
    std::lock_guard<std::mutex> lock(g_nftMutex);
    if (!socketHeld()) {
        error = "the packet filter's socket is closed";
        return false;
    }
    const bool done = nft_run_cmd_from_buffer(m_context, commands.c_str()) == 0;
    const std::string refusal = nft_ctx_get_error_buffer(m_context);
    if (!done) {
        // The first line says why; the lines after it quote the command.
        error = refusal.substr(0, refusal.find('\n'));
        while (!error.empty() && std::isspace(static_cast<unsigned char>(error.back())) != 0) {
            error.pop_back();
        }
        if (error.empty()) {
            error = "the packet filter refused the table";
        }
    }
    return done;
}

} // namespace platform
