// Settings of the specific-proxy switch, updated by the operations document ("steamsale_mapfile").
#pragma once

#include <string>

#include "common/ConfigNotes.h"
#include "common/JsonValue.h"

namespace kvproxy {

class SpecificProxyCfgMgr {
public:
    // Walks the "steamsale_mapfile" operations: a "switch" other than exactly "on" turns the proxy
    // off and ends the walk; "on" turns it on; a well-formed map file sets the process name.
    void update(const JsonValue& root, ConfigNotes& notes);

    bool m_verified = false;
    bool m_switch = false;
    std::string m_cdnProxyName;
};

} // namespace kvproxy
