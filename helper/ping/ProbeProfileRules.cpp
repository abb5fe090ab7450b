// Hands the custom profile's probe rules to their process-wide owners.
#include "ping/ProbeProfileRules.h"

#include <memory>

#include "ping/DupProcessingHandler.h"
#include "ping/PingTrafficMatcher.h"
#include "ping/ProcessingHandlerManager.h"

namespace kvproxy {

void ProbeProfileRules::setDupRules(const std::vector<DupRuler>& rules)
{
    auto handler = std::make_unique<DupProcessingHandler>();
    for (const DupRuler& rule : rules) {
        // Sorting is left off for each rule and done once after the loop. With the largest count
        // first, a sample that reaches several rules gets the most copies.
        handler->addRuler(rule.dup, false, false, rule.delayVariance, rule.lostRate);
    }
    handler->sortRulers(false);
    // The manager takes ownership, so the pointer must be released and not deleted here.
    Singleton<ProcessingHandlerManager>::instance()->registerHandler("dup", handler.release());
}

bool ProbeProfileRules::setPingTrafficMatch(const JsonValue& match)
{
    return Singleton<PingTrafficMatcher>::instance()->init(match);
}

} // namespace kvproxy
