// See NetTypeString.h.
#include "NetTypeString.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

namespace NetTypeString {

QString primaryInterface(const QString& routeTable)
{
    QFile file(routeTable);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    file.readLine(); // header
    while (!file.atEnd()) {
        const QList<QByteArray> fields = file.readLine().simplified().split(' ');
        // Iface Destination Gateway ...: the default route has destination 00000000.
        if (fields.size() > 2 && fields.at(1) == "00000000") {
            return QString::fromLatin1(fields.at(0));
        }
    }
    return {};
}

QString getNetTypeString()
{
    const QString name = primaryInterface();
    const bool wireless = !name.isEmpty() && QFileInfo::exists(QStringLiteral("/sys/class/net/%1/wireless").arg(name));
    return wireless || name.isEmpty() ? QStringLiteral("Wi-Fi")
                                      : QCoreApplication::translate("DataUploadManager", "有线");
}

} // namespace NetTypeString
