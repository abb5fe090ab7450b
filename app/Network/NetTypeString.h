// How this machine reaches the network, as the usage reports name it: "有线" when the interface of
// the default route is wired, else "Wi-Fi".
#pragma once

#include <QString>

namespace NetTypeString {

// The interface of the IPv4 default route (from /proc/net/route), empty when there is none.
QString primaryInterface(const QString& routeTable = QStringLiteral("/proc/net/route"));
QString getNetTypeString();

} // namespace NetTypeString
