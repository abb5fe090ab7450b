// SQLite store of the app; see AppDatabase.h.
#include "AppDatabase.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPointer>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>
#include <QUuid>

// Opens a SQLite file, makes sure its tables exist and runs changes as all-or-nothing
// transactions. Both save forms go through runBlock, which refuses work unless the constructor set
// m_ok. They share one connection, which the destructor closes and unregisters.
Q_LOGGING_CATEGORY(lcStore, "corvane.store")

static const char* const Schema[] = {
    "CREATE TABLE IF NOT EXISTS MyAccGame (id INTEGER PRIMARY KEY AUTOINCREMENT, gameId INTEGER, gameInfo TEXT, "
    "liked INTEGER, sort_index INTEGER)",
    "CREATE TABLE IF NOT EXISTS GameCachedZoneInfo (id INTEGER PRIMARY KEY AUTOINCREMENT, gameId INTEGER, "
    "zoneInfo TEXT, secondZoneId INTEGER)",
    "CREATE TABLE IF NOT EXISTS GameZoneCachedNode (id INTEGER PRIMARY KEY AUTOINCREMENT, zoneId INTEGER, "
    "nodeInfo TEXT)",
    "CREATE TABLE IF NOT EXISTS GameZoneCachedNodeHistory (id INTEGER PRIMARY KEY AUTOINCREMENT, addTime INTEGER, "
    "nodeIp TEXT, zoneId INTEGER, nodeInfo TEXT)",
    "CREATE TABLE IF NOT EXISTS InfomationSaveInfo (id INTEGER PRIMARY KEY AUTOINCREMENT, msgId TEXT, "
    "isRead INTEGER, isDelete INTEGER)",
    "CREATE TABLE IF NOT EXISTS KVMacLog (id INTEGER PRIMARY KEY AUTOINCREMENT, logType TEXT, logContent TEXT, "
    "logTime TEXT)",
    "CREATE TABLE IF NOT EXISTS VPNDiverVersionInfo (id INTEGER PRIMARY KEY AUTOINCREMENT, area TEXT, "
    "configVersion TEXT, gameID INTEGER, savedName TEXT)",
};

// The random part of the connection name keeps two stores in one process apart; addDatabase with a
// name already in use would replace the earlier connection.
AppDatabase::AppDatabase(const QString& path, QObject* parent)
    : QObject(parent), m_connection(QStringLiteral("store-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
{
    // SQLite creates a missing file but not a missing folder.
    QDir().mkpath(QFileInfo(path).absolutePath());
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    m_db.setDatabaseName(path);
    if (!m_db.open()) {
        qCWarning(lcStore) << "cannot open the store" << path << m_db.lastError().text();
        return;
    }
    QSqlQuery query(m_db);
    m_ok = true;
    // One failed statement clears m_ok for good, though the remaining ones are still tried. A
    // table that already exists is left as it is, so a column added to Schema does not reach an
    // existing file.
    for (const char* statement : Schema) {
        if (!query.exec(QLatin1String(statement))) {
            qCWarning(lcStore) << "cannot create the store's tables:" << query.lastError().text();
            m_ok = false;
        }
    }
}

AppDatabase::~AppDatabase()
{
    m_db.close();
    // The member must let go of the connection before removeDatabase, which otherwise warns that
    // it is still in use.
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connection);
}

// A block must not save through this store itself: SQLite does not nest transactions, so the inner
// save would fail. In the failure paths the error text is taken before the rollback, since a
// failing rollback would replace it.
bool AppDatabase::runBlock(const ChangeBlock& block, QString* error)
{
    if (!m_ok || !m_db.transaction()) {
        *error = m_db.lastError().text();
        return false;
    }
    if (!block(m_db)) {
        *error = m_db.lastError().text();
        m_db.rollback();
        return false;
    }
    if (!m_db.commit()) {
        *error = m_db.lastError().text();
        m_db.rollback();
        return false;
    }
    return true;
}

bool AppDatabase::saveSync(const ChangeBlock& block)
{
    QString error;
    const bool saved = runBlock(block, &error);
    if (!saved) {
        qCWarning(lcStore) << "save failed:" << error;
    }
    return saved;
}

void AppDatabase::saveAsync(ChangeBlock block, SaveCompletion completion)
{
    // The block and completion are moved into the timer's closure, so they outlive this call. With
    // this object as context, a store destroyed before that turn runs neither. A saveSync made
    // right after this call commits before the queued block.
    QTimer::singleShot(0, this, [this, block = std::move(block), completion = std::move(completion)]() {
        QString error;
        const bool saved = runBlock(block, &error);
        if (!saved) {
            qCWarning(lcStore) << "save failed:" << error;
        }
        // The completion runs after a failure too, with saved false, and may be empty.
        if (completion) {
            completion(saved, error);
        }
    });
}
