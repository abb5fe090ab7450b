// The distribution channel: the configuration's "TQAppChannel" entry, empty when absent.
#pragma once

#include "AppConfig.h"

class ChannelControlMananger {
public:
    static QString channel(const AppConfig& config) { return config.channel; }
};
