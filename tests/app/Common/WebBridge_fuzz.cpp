// Feeds arbitrary message bodies, as a sign-in page sends them through the web channel (JSON that
// the channel turns into a variant), through what the app reads of them: the sign-in credential of
// "loginComplete" and the device list of "needOfflineOtherDevice". Nothing may crash, and every entry of
// the list becomes one device.
#include "Account/DeviceOverLimitModel.h"
#include "Network/JsonValue.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QVariant>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    const QVariant body = document.toVariant();
    const QJsonObject object = QJsonObject::fromVariantMap(body.toMap());
    const QString credential = object.value(QStringLiteral("login_credential")).toString();
    const DeviceOverLimitModel model = DeviceOverLimitModel::fromJson(object);
    // One device per entry of "data", whatever each entry is.
    if (model.data.size() != Json::arrayValue(object.value(QStringLiteral("data"))).size()) {
        std::abort();
    }
    return credential.isNull() ? 0 : 0;
}
