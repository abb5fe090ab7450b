// The helper's log database in the folder shared with the helper ("VPNLog/VpnLog.sqlite", table
// t_log) and the start-up check that posts its newest 1000 lines for upload after an error stop.
#pragma once

#include <QSettings>
#include <QSqlDatabase>
#include <functional>

class KVFilePathTool;
class NotificationCenter;

class KVVPNLogManager {
public:
    // Opens the database; in record mode every start begins with an empty table.
    KVVPNLogManager(const KVFilePathTool& paths, QSettings& groupDefaults, NotificationCenter& center, bool isRecord);
    ~KVVPNLogManager();
    KVVPNLogManager(const KVVPNLogManager&) = delete;
    KVVPNLogManager& operator=(const KVVPNLogManager&) = delete;

    void addLog(const QString& text) { addLog(text, true); }
    void addWithoutMemeroyLog(const QString& text) { addLog(text, false); }
    // Ignores an empty text; otherwise one row, and a memory-use row with the same time when asked.
    void addLog(const QString& text, bool showMemoryUsed);

    // When "kVPNDidHasSomeError" is set: uploads unless checkOnly; otherwise calls the completion.
    void checkUploadLogCheck(bool checkOnly, const std::function<void()>& complete = {});
    // Clears the error keys and posts the newest 1000 lines, oldest first, for upload.
    void uploadLogFileComplete(const std::function<void()>& complete = {});

    static QString currentTime();
    QSqlDatabase& dataBaseQueue() { return m_db; }

private:
    QString m_connection;
    QSqlDatabase m_db;
    QSettings& m_groupDefaults;
    NotificationCenter& m_center;
};
