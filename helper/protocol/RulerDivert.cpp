// The divert action a recognised payload protocol gives its flow.
#include "protocol/RulerDivert.h"

#include "common/FarloLog.h"
#include "protocol/ProtocolFilter.h"

namespace kvproxy {

// Records the ruler's name as the destination's domain, then turns that ruler's out tag into the
// divert type. A ruler with no tag returns false but still leaves its name as the domain, while an
// empty ruler leaves the destination untouched.
bool divertByRuler(EndPointAdapter& destination, const std::string& ruler, bool stream)
{
    if (ruler.empty()) {
        return false;
    }
    destination.setDomain(ruler);
    const std::string tag = Singleton<ProtocolFilter>::instance()->getOutTag(ruler);
    if (tag.empty()) {
        return false;
    }
    if (stream) {
        KV_LOG_DEBUG("tcp session applicationProtocol %s filter dest:%s divert %s, process name:%s", ruler.c_str(),
                     destination.addressPortText().c_str(), tag.c_str(), destination.m_processName.c_str());
    } else {
        KV_LOG_DEBUG("protocol %s filter dest:%s divert %s", ruler.c_str(), destination.addressPortText().c_str(),
                     tag.c_str());
    }
    destination.setDivertType(tag);
    return true;
}

} // namespace kvproxy
