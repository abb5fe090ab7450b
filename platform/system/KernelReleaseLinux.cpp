// The kernel release from uname(2).
#include <sys/utsname.h>

#include "platform/system/KernelRelease.h"

namespace platform {

std::string kernelRelease()
{
    utsname names{};
    return uname(&names) == 0 ? std::string(names.release) : std::string();
}

} // namespace platform
