// strerror_r wrapper (the GNU form returns a pointer that may or may not be our buffer).
#include "tun/StrError.h"

#include <cstring>

namespace kvproxy {

std::string strerror_str(int error)
{
    char buffer[128] = {};
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
    const char* text = strerror_r(error, buffer, sizeof buffer);
    return text != nullptr && text[0] != '\0' ? text : "UNKNOWN_SYSTEM_ERROR";
#else
    if (strerror_r(error, buffer, sizeof buffer) != 0 || buffer[0] == '\0') {
        return "UNKNOWN_SYSTEM_ERROR";
    }
    return buffer;
#endif
}

} // namespace kvproxy
