// Usage reports to the report host: attempt and quality reports of game and application
// acceleration, and click and view events. Times are server-time milliseconds; a failed post is
// tried again one second later, twice at most.
#pragma once

#include "Storage/GameModels.h"

#include <QJsonObject>
#include <QObject>
#include <QSettings>
#include <functional>
#include <optional>
#include <vector>

class CommonTool;
class NetworkManager;

class DataUploadManager : public QObject {
    Q_OBJECT
public:
    static constexpr int Retries = 2;

    DataUploadManager(NetworkManager& network, CommonTool& tool, QSettings& defaults,
                      std::function<double()> serverTimeOffset, QObject* parent = nullptr);

    void markTryStart();
    void reportGameAccTry(bool success, qint64 errorCode, const QString& errorMessage,
                          const std::optional<GameZoneInfo>& zone, const std::optional<KVNodeInfoModel>& node,
                          const KVGameInfo& game, const QJsonObject& cn2);
    void reportGameAccQuality(bool normalClose, qint64 errorCode, const QString& errorMessage, const KVGameInfo& game,
                              const std::optional<GameZoneInfo>& zone, const std::optional<KVNodeInfoModel>& node);
    void reportAppAccTry(bool success, const std::optional<AccNodeDetailModel>& node, qint64 errorCode,
                         const QString& errorMessage, qint64 gameNumber);
    void reportAppAccQuality(qint64 errorCode, const QString& errorMessage,
                             const std::optional<AccNodeDetailModel>& node);
    void reportActionEvent(const QString& clickName, const QJsonObject& extra = {});

    // Server-time milliseconds of now.
    qint64 now() const;
    // The report's "device_info" object.
    QJsonObject deviceInfo(const QString& cpu) const;
    void setNetworkingWay(std::function<QString()> way) { m_networkingWay = std::move(way); }
    // Runs `done` on a later turn once no report is in flight (answered, or failed after its retries).
    void whenSettled(std::function<void()> done);

private:
    void post(const QString& path, const QJsonObject& body, int retriesLeft);
    void send(const QString& path, const QJsonObject& body, int retriesLeft);
    void settleOne();
    QString startAttempt(qint64 nowMs); // stores the quality start and a fresh group id
    QJsonObject common(const QString& cpu) const;

    NetworkManager& m_network;
    CommonTool& m_tool;
    QSettings& m_defaults;
    std::function<double()> m_offset;
    std::function<QString()> m_networkingWay;
    int m_inFlight = 0; // reports posted and not yet answered or given up
    std::vector<std::function<void()>> m_settledWaiters;
    bool m_tryStart = false;
    qint64 m_accTryStartTime = 0;
};
