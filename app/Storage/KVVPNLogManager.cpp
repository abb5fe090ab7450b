// The helper log database; see KVVPNLogManager.h.
#include "KVVPNLogManager.h"

#include "Acceleration/KVFilePathTool.h"
#include "Acceleration/KVTools.h"
#include "Network/NotificationCenter.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLoggingCategory>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

// Keeps text lines in an SQLite table and, when an error flag is set, posts the newest of them
// through the notification center. addLog writes rows; checkUploadLogCheck reads the flag in the
// settings and passes on to uploadLogFileComplete, which clears the error keys before it reads the
// rows. If the database does not open, the object still exists but addLog does nothing.
Q_LOGGING_CATEGORY(lcVpnLog, "corvane.vpnlog")

KVVPNLogManager::KVVPNLogManager(const KVFilePathTool& paths, QSettings& groupDefaults, NotificationCenter& center,
                                 bool isRecord)
    : m_connection(QStringLiteral("vpnlog-") + QUuid::createUuid().toString(QUuid::WithoutBraces)),
      m_groupDefaults(groupDefaults), m_center(center)
{
    // addDatabase replaces a connection of the same name, so each manager makes a unique one.
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    m_db.setDatabaseName(paths.logFilePath() + QStringLiteral("/VpnLog.sqlite"));
    if (!m_db.open()) {
        qCWarning(lcVpnLog) << "cannot open the helper log database:" << m_db.lastError().text();
        return;
    }
    QSqlQuery query(m_db);
    if (query.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS t_log (id integer PRIMARY KEY AUTOINCREMENT, time text "
                                  "NOT NULL, content text NOT NULL);"))) {
        qCInfo(lcVpnLog).noquote() << QCoreApplication::translate("KVVPNLogManager", "创建成功");
    }
    if (isRecord) {
        const bool cleared = query.exec(QStringLiteral("Delete from t_log where 1=1"));
        qCInfo(lcVpnLog) << "cleared the helper log:" << cleared;
    }
}

KVVPNLogManager::~KVVPNLogManager()
{
    m_db.close();
    // removeDatabase expects that no QSqlDatabase object holds the connection any more, so the
    // member is reset first.
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connection);
}

QString KVVPNLogManager::currentTime()
{
    return KVTools::logTimeText(QDateTime::currentDateTime());
}

void KVVPNLogManager::addLog(const QString& text, bool showMemoryUsed)
{
    if (text.isEmpty() || !m_db.isOpen()) {
        return;
    }
    const QString time = currentTime();
    // One commit covers the text row and the memory row.
    m_db.transaction();
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("INSERT INTO t_log (time, content) VALUES (?,?)"));
    query.addBindValue(time);
    query.addBindValue(text);
    query.exec();
    if (showMemoryUsed) {
        query.prepare(QStringLiteral("INSERT INTO t_log (time, content) VALUES (?,?)"));
        query.addBindValue(time);
        query.addBindValue(KVTools::getMemoryUsed());
        query.exec();
    }
    m_db.commit();
}

void KVVPNLogManager::checkUploadLogCheck(bool checkOnly, const std::function<void()>& complete)
{
    if (m_groupDefaults.value(QStringLiteral("kVPNDidHasSomeError")).toBool()) {
        // With the flag set and checkOnly true, neither the upload nor the completion runs.
        if (!checkOnly) {
            uploadLogFileComplete(complete);
        }
        return;
    }
    if (complete) {
        complete();
    }
}

void KVVPNLogManager::uploadLogFileComplete(const std::function<void()>& complete)
{
    const QString reason =
        m_groupDefaults
            .value(QStringLiteral("kVpnStopReason"), QCoreApplication::translate("KVVPNLogManager", "未知原因"))
            .toString();
    // The reason has been read above; removing the key keeps it from being reported again with a
    // later stop.
    m_groupDefaults.remove(QStringLiteral("kVpnStopReason"));
    if (m_groupDefaults.value(QStringLiteral("kVPNStopForError")).toBool()) {
        m_center.post(Notification::VPNStopMobClick, reason);
    }
    m_groupDefaults.setValue(QStringLiteral("kVPNStopForError"), false);
    m_groupDefaults.setValue(QStringLiteral("kVPNDidHasSomeError"), false);
    m_groupDefaults.sync();

    QStringList lines;
    QSqlQuery query(m_db);
    // The inner select takes the newest 1000, the outer one puts them back in ascending order: ids
    // 1 to 1500 give 501 to 1500.
    if (query.exec(QStringLiteral("select *from ( select * from t_log order by id desc limit 0,1000 ) order by id"))) {
        while (query.next()) {
            // Both values are filled in one pass, so a %1 or %2 inside a log text stays as it is.
            lines.append(QStringLiteral("[%1]:%2").arg(query.value(QStringLiteral("time")).toString(),
                                                       query.value(QStringLiteral("content")).toString()));
        }
    }
    // Runs before the lines are posted, and also when there are none.
    if (complete) {
        complete();
    }
    if (!lines.isEmpty()) {
        m_center.post(Notification::UploadVPNLog, lines.join(QLatin1Char('\n')));
    }
}
