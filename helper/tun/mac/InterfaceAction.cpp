// Running one netlink change of the tun set-up.
#include "tun/mac/InterfaceAction.h"

#include "tun/StrError.h"

namespace kvproxy {

bool InterfaceAction::run(std::ostream& out)
{
    out << m_description << std::endl;
    const int error = m_apply ? m_apply() : 0;
    if (error != 0) {
        out << "Error: " << strerror_str(error) << std::endl;
    }
    return error == 0;
}

} // namespace kvproxy
