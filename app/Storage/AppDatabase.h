// The app's local store: one SQLite file with a table per entity. Reads run at once on the main
// thread; change blocks run inside one transaction each, either at once (synchronous form) or on a
// later turn of the event loop (asynchronous forms), in the order they were asked for.
#pragma once

#include <QObject>
#include <QSqlDatabase>
#include <functional>

class AppDatabase : public QObject {
    Q_OBJECT
public:
    using ChangeBlock = std::function<bool(QSqlDatabase&)>; // false: roll the change back
    using SaveCompletion = std::function<void(bool saved, const QString& error)>;

    // Opens (and creates) the store at the path; ok() tells whether it could.
    explicit AppDatabase(const QString& path, QObject* parent = nullptr);
    ~AppDatabase() override;

    bool ok() const { return m_ok; }
    QSqlDatabase& database() { return m_db; }

    // Runs the block in a transaction and waits for its commit.
    bool saveSync(const ChangeBlock& block);
    // Runs the block in a transaction on a later turn, without and with a completion.
    void saveAsync(ChangeBlock block, SaveCompletion completion = {});

private:
    bool runBlock(const ChangeBlock& block, QString* error);

    QString m_connection;
    QSqlDatabase m_db;
    bool m_ok = false;
};
