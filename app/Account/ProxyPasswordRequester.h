// The acceleration screen that asks for the proxy password (game detail panel, application screen).
#pragma once

#include <QString>

class ProxyPasswordRequester {
public:
    virtual ~ProxyPasswordRequester() = default;
    // No password can be had: the screen goes back to "off", redraws, shows the message and reports
    // a failed start with code -1 and that message.
    virtual void proxyPasswordUnavailable(const QString& message) = 0;
    // The next step of the screen's start pipeline.
    virtual void continueWithProxyPassword(bool success, const QString& password) = 0;
};
