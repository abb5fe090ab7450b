/*
 * Decides from the characters alone whether an interface name has the accepted form; it does not
 * ask the system whether such an interface exists.
 */
#include "tun/mac/InterfaceName.h"

namespace kvproxy {

namespace {

bool isAlnum(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

} // namespace

bool isSafeInterfaceName(const std::string& name)
{
    if (name.empty() || name.size() > 15 || !isAlnum(name[0])) {
        return false;
    }
    for (const char c : name) {
        if (!isAlnum(c) && c != '_' && c != '-' && c != '.') {
            return false;
        }
    }
    return true;
}

} // namespace kvproxy
