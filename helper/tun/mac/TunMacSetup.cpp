// Opening the tun device and running the set-up's step lists.
#include "tun/mac/TunMacSetup.h"

#include <sstream>

#include "common/FarloLog.h"
#include "common/ScopedFD.h"
#include "platform/tun/TunDevice.h"
#include "tun/StrError.h"
#include "tun/mac/ErrorCode.h"

namespace kvproxy::TunMac {

namespace {

constexpr unsigned kUnitCount = 256;

} // namespace

Setup::Setup(std::shared_ptr<platform::ConfigStore> store, SystemResolverSettings resolver)
    : m_store(std::move(store)), m_resolver(std::move(resolver))
{
}

Setup::~Setup()
{
    std::ostringstream discarded;
    try {
        destroy(discarded);
    } catch (const std::exception& error) {
        KV_LOG_ERROR("tun set-up: tear-down failed: %s", error.what());
    }
}

int Setup::establish(const TunBuilderCapture& settings, TunBuilderSetup::Config* config, std::ostream& log)
{
    auto* setupConfig = dynamic_cast<Config*>(config);
    if (setupConfig == nullptr) {
        throw tun_mac_setup("missing config");
    }
    destroy(log);

    setupConfig->tun_prefix = false;
    ScopedFD device;
    try {
        for (unsigned unit = 0; unit < kUnitCount && !device.defined(); ++unit) {
            device.reset(openUtunUnit(setupConfig->iface_name, unit, &setupConfig->offload));
        }
        if (!device.defined()) {
            throw UTun::utun_error("cannot open available utun device");
        }
    } catch (const std::exception& error) {
        throw ErrorCode(ExceptionCode::FATAL | Error::TUN_SETUP_FAILED, error.what());
    }
    setupConfig->tun_prefix = true;

    ActionListPtr add = makeRc<ActionList>();
    m_removeActions = makeRc<ActionList>();
    // A throw from here on closes the device (and with it its addresses and routes); the
    // remove list is not armed before the add list has run.
    tunConfig(setupConfig->iface_name, settings, *add, *m_removeActions, log);
    const bool configured = add->run(log);
    m_removeActions->m_enableDestroy = true;
    if (!configured) {
        // A tunnel with a missing route or address would look up and carry nothing: take back
        // what was done and report the failure.
        log << "ERROR: the set-up of " << setupConfig->iface_name << " failed, taking it down again" << std::endl;
        destroy(log);
        throw tun_mac_setup("a step of the interface configuration failed");
    }
    log << "open " << setupConfig->iface_name << " SUCCEEDED" << std::endl;
    return device.release();
}

void Setup::destroy(std::ostream& log)
{
    if (m_removeActions) {
        m_removeActions->destroy(log);
        m_removeActions.reset();
    }
}

int Setup::openUtunUnit(std::string& name, unsigned unit, bool* offload)
{
    const platform::TunOpenResult opened =
        platform::openTunDevice("utun" + std::to_string(unit), offload != nullptr && *offload);
    if (opened.fd >= 0) {
        name = opened.name;
        if (offload != nullptr) {
            *offload = opened.offload;
        }
        return opened.fd;
    }
    if (opened.busy) {
        KV_LOG_ERROR("error msg:%s", strerror_str(opened.error).c_str());
        return -1;
    }
    throw UTun::utun_error(std::string(opened.failedCall) + ": " + strerror_str(opened.error));
}

} // namespace kvproxy::TunMac
