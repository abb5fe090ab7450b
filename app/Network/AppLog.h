// The app log as its writers see it (the web API client, the acceleration control).
#pragma once

#include <QString>

enum class KVMacLogType { vpn, normal };

inline QString logTypeText(KVMacLogType type)
{
    return type == KVMacLogType::vpn ? QStringLiteral("vpn") : QStringLiteral("normal");
}

class AppLog {
public:
    virtual ~AppLog() = default;
    // Records one line; returns once it is stored (or dropped: normal lines while recording is off).
    virtual void addLog(KVMacLogType type, const QString& content) = 0;
};
