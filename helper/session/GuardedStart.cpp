/*
 * Runs a start function and turns a std::exception into an error line and a false result; anything
 * thrown of another type passes through to the caller.
 */
#include "session/GuardedStart.h"

#include <exception>

#include "common/FarloLog.h"

namespace kvproxy {

bool startControlGuarded(const std::string& name, const std::string& address, const std::function<void()>& start)
{
    try {
        start();
        return true;
    } catch (const std::exception& error) {
        KV_LOG_ERROR("start %s control session refused, address:%s, message:%s", name.c_str(), address.c_str(),
                     error.what());
        return false;
    }
}

} // namespace kvproxy
