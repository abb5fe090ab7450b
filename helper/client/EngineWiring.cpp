// Connects the lower layers' seams to the engine parts that serve them.
#include "client/EngineWiring.h"

#include <memory>

#include "common/ClientConfigure.h"
#include "lwip/StackPort.h"
#include "ping/ProbeProfileRules.h"

namespace kvproxy {

void wireEngineServices()
{
    wireStackPort();
    Singleton<ClientConfigure>::instance()->setProfileRuleOwners(std::make_shared<ProbeProfileRules>());
}

} // namespace kvproxy
