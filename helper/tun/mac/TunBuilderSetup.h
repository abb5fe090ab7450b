// What a tun set-up (the object that opens the device and applies its settings) offers its
// client, whatever the platform.
#pragma once

#include <ostream>

#include "tun/client/TunBuilderCapture.h"
#include "tun/mac/DestructorBase.h"

namespace kvproxy::TunBuilderSetup {

// Exchanged with establish(); each set-up has its own.
struct Config {
    virtual ~Config() = default;
};

class Base : public DestructorBase {
public:
    // Opens the device and applies `settings`; returns the device's descriptor, which the caller
    // owns. Writes what it did to `log`. Throws on failure.
    virtual int establish(const TunBuilderCapture& settings, Config* config, std::ostream& log) = 0;
};

} // namespace kvproxy::TunBuilderSetup
