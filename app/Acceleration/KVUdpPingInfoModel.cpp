// See KVUdpPingInfoModel.h.
#include "KVUdpPingInfoModel.h"

#include "Network/JsonValue.h"

#include <QJsonDocument>

// Parses a probe reply and finds delays in it by area name. Bytes that are no JSON parse to a
// document without an object, so they end as nothing just like a top-level list.
std::optional<KVUdpPingInfoModel> KVUdpPingInfoModel::fromJson(const QByteArray& bytes)
{
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (!document.isObject()) {
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    KVUdpPingInfoModel model;
    model.data = Json::stringValue(object.value(QStringLiteral("data")));
    for (const QJsonValue& entry : Json::arrayValue(object.value(QStringLiteral("delay")))) {
        const QJsonObject area = Json::dictionaryValue(entry);
        model.delay.append({Json::intValue(area.value(QStringLiteral("delay"))),
                            Json::stringValue(area.value(QStringLiteral("area")))});
    }
    return model;
}

std::optional<qint64> KVUdpPingInfoModel::delayOf(const QString& area) const
{
    // Compares names exactly, in list order. Nothing means the area is not listed; 0 can also
    // stand for a delay that was missing or mistyped.
    for (const KVNodeUDPAreaDelayModel& entry : delay) {
        if (entry.area == area) {
            return entry.delay;
        }
    }
    return std::nullopt;
}
