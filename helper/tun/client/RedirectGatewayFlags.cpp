// Redirect flag word from the redirect directives.
#include "tun/client/RedirectGatewayFlags.h"

namespace kvproxy {

// Builds the flag word anew, starting from IPv4 alone. "redirect-private" is handled second, so
// with both directives present REROUTE_GW ends up cleared, while the words given to
// "redirect-gateway" still count.
void RedirectGatewayFlags::init(const OptionList& options)
{
    m_flags = IPV4;
    addFlags(options, "redirect-gateway", true);
    addFlags(options, "redirect-private", false);
}

void RedirectGatewayFlags::addFlags(const OptionList& options, const char* name, bool redirectGateway)
{
    const OptionList::IndexList* positions = options.getIndexPtr(name);
    // Without the directive ENABLE is not added; if neither is present, both redirect checks
    // answer false.
    if (positions == nullptr || positions->empty()) {
        return;
    }
    m_flags |= ENABLE;
    if (redirectGateway) {
        m_flags |= REROUTE_GW;
    } else {
        m_flags &= ~REROUTE_GW;
    }
    for (unsigned position : *positions) {
        const Option& option = options[position];
        for (size_t i = 1; i < option.size(); ++i) {
            option.validateArg(i, 64);
            addWord(option.get(i));
        }
    }
}

void RedirectGatewayFlags::addWord(const std::string& word)
{
    struct Entry {
        const char* word;
        unsigned set;
        unsigned clear;
    };
    static const Entry kWords[] = {
        {"local", LOCAL, 0},
        {"autolocal", AUTO_LOCAL, 0},
        {"def1", DEF1, 0},
        {"bypass-dhcp", BYPASS_DHCP, 0},
        {"bypass-dns", BYPASS_DNS, 0},
        {"block-local", BLOCK_LOCAL, 0},
        {"ipv4", IPV4, 0},
        {"!ipv4", 0, IPV4},
        {"ipv6", IPV6, 0},
        {"!ipv6", 0, IPV6},
    };
    for (const Entry& entry : kWords) {
        if (word == entry.word) {
            // "redirect-gateway def1" gives 1 + 2 + 16 + 256 = 275; a following "!ipv4" takes off
            // 256 and leaves 19. A word not in the table changes nothing.
            m_flags = (m_flags | entry.set) & ~entry.clear;
            return;
        }
    }
}

} // namespace kvproxy
