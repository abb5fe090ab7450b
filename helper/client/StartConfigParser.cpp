// The frame of the start configuration reader: parse once, then the groups of steps in order.
#include "client/StartConfigParser.h"

#include "client/StartConfigSteps.h"
#include "common/FarloLog.h"
#include "http/SuperProxyStart.h"
#include "ping/report/DelayDetectionManager.h"

namespace kvproxy {

bool parseStartConfig(const std::string& text, StartSectionReaders& readers, StartIdentity& identity)
{
    rapidjson::Document document;
    parseConfigText(text, document);
    const JsonValue& root = document;

    // The only step that can fail goes first, so that a failure leaves nothing half-written.
    if (superProxySettings(root) != nullptr && !Singleton<SuperProxyStart>::instance()->allocatePorts(2)) {
        KV_LOG_ERROR("init http filter service ports failed.");
        return false;
    }

    readGameAndClient(root, text, identity);
    readLocalSettings(root, text, readers);
    readHttpFilter(root);
    readWindowsAndLimits(root);
    readControlPorts(root, text, readers);
    readTlsNames(root);
    if (!Singleton<DelayDetectionManager>::instance()->initConfig(text)) {
        KV_LOG_DEBUG("delay detection init failed");
    }
    return true;
}

} // namespace kvproxy
