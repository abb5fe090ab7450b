// See NetTypeString.h.
#include "NetTypeString.h"

#include "platform/netif/SystemNetwork.h"

#include <QCoreApplication>

namespace NetTypeString {

// Turns the platform layer's numeric network type into display text; unknown codes also come out
// as Wi-Fi.
QString textOf(int netType)
{
    return netType == 1 ? QCoreApplication::translate("DataUploadManager", "有线") : QStringLiteral("Wi-Fi");
}

QString getNetTypeString()
{
    return textOf(platform::netType());
}

} // namespace NetTypeString
