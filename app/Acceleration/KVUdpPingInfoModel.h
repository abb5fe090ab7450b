// The reply of a relay node's UDP echo probe port: {"data": text, "delay": [{"area": text,
// "delay": integer}, ...]}, one delay per area the node measures to.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

struct KVNodeUDPAreaDelayModel {
    qint64 delay = 0;
    QString area;
};

struct KVUdpPingInfoModel {
    QString data;
    QList<KVNodeUDPAreaDelayModel> delay;

    // Nothing when the bytes are no JSON object; missing or mistyped keys read as empty or 0.
    static std::optional<KVUdpPingInfoModel> fromJson(const QByteArray& bytes);
    // The delay of the first entry for `area`, if any.
    std::optional<qint64> delayOf(const QString& area) const;
};
