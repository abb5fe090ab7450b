// The app's own log: one store row per line, each line encrypted on its own (AES-128-CBC, fixed key
// and IV from the configuration), uploaded per kind as one text file and deleted once the upload
// has succeeded. vpn lines are always kept; normal lines only while recording is on.
#pragma once

#include "AppDatabase.h"
#include "Network/AppConfig.h"
#include "Network/AppLog.h"
#include "Network/AppNetworkSession.h"

#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <functional>
#include <optional>

class CommonTool;
struct CVUserState;

struct KVMacLogModel {
    QString logType;
    QString logContent;
    QString logTime;
};

class KVMacLogManager : public QObject, public AppLog {
    Q_OBJECT
public:
    using UploadCompletion = std::function<void(bool success, const QString& message)>;

    KVMacLogManager(const AppConfig& config, AppDatabase& store, const CVUserState& user, CommonTool& tool,
                    QObject* parent = nullptr);

    // An upload that has not finished by then fails ("上传失败"), as the shared client's requests do.
    static constexpr int UploadTimeoutMs = AppNetworkSession::DefaultTimeoutMs;
    void setUploadTimeout(int milliseconds) { m_session.setTransferTimeout(milliseconds); }

    bool recordingLog() const { return m_recordingLog; }
    void setRecordingLog(bool on) { m_recordingLog = on; }

    // AppLog
    void addLog(KVMacLogType type, const QString& content) override;

    // The stored rows of one kind, or nothing when there are none.
    std::optional<QList<KVMacLogModel>> fetchLogs(KVMacLogType type);
    static bool deleteLogs(KVMacLogType type, QSqlDatabase& db);
    // Posts the file bytes (no file part when empty); on success deletes every row of that kind.
    void upload(KVMacLogType type, const QByteArray& data, UploadCompletion completion);
    // Fetches, joins and uploads the rows of one kind; false (and nothing sent) when there are none.
    bool uploadStoredLogs(KVMacLogType type, UploadCompletion completion = {});

    // The clear line "[time]-[type]:content" and its stored form (lower-case hex of the ciphertext).
    static QByteArray clearLine(const QString& timeText, KVMacLogType type, const QString& content);
    QString encryptLine(const QByteArray& clear) const;

private:
    const AppConfig& m_config;
    AppDatabase& m_store;
    const CVUserState& m_user;
    CommonTool& m_tool;
    AppNetworkSession m_session;
    bool m_recordingLog = false;
};
