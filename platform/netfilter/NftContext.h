// One libnftables context and the netfilter netlink socket it holds for its whole life: a table
// made over it with the owner flag belongs to that socket, and goes when the socket closes. The
// socket is known by its number and its inode, so the context tells when the number no longer
// names it (closed under it, or taken since by another file of the process): it then runs no
// command there and never closes that number.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

struct nft_ctx;

namespace platform {

class NftContext {
public:
    // A context with a socket of its own, which no program the process starts inherits; none,
    // with `error`, when the library cannot start or its socket cannot be told apart.
    static std::unique_ptr<NftContext> open(std::string& error);
    // Frees the context, which closes its socket: the kernel removes what the socket owned. When
    // the number is another file's now, the context is left as it is (a few kilobytes), so that
    // the library does not close that file.
    ~NftContext();
    NftContext(const NftContext&) = delete;
    NftContext& operator=(const NftContext&) = delete;

    // Whether the context's socket is still open under its number.
    bool socketHeld() const;
    // Runs `commands` as one transaction; false, with `error` (the library's first line, or that
    // the socket is gone), when refused.
    bool run(const std::string& commands, std::string& error);

private:
    NftContext(nft_ctx* context, int socket, ino_t inode) : m_context(context), m_socket(socket), m_inode(inode) {}

    nft_ctx* m_context;
    int m_socket; // the number of the context's netlink socket
    ino_t m_inode;
};

} // namespace platform
