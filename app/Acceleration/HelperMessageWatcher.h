// Watches the helper's message folder (one file per message identifier, each replaced by a rename)
// and tells which identifier got a new message. The file's content is not read: the message itself
// is pulled over the service channel.
#pragma once

#include <QFileSystemWatcher>
#include <QHash>
#include <QObject>
#include <QStringList>

class HelperMessageWatcher : public QObject {
    Q_OBJECT
public:
    HelperMessageWatcher(QString folder, QStringList identifiers, QObject* parent = nullptr);

    // Starts watching when the folder exists (the helper makes it when it starts); called again
    // whenever the helper may have made it. True while watching.
    bool ensureWatching();
    const QString& folder() const { return m_folder; }

signals:
    void messageArrived(const QString& identifier);

private:
    void scan();
    QString signatureOf(const QString& identifier) const;

    QString m_folder;
    QStringList m_identifiers;
    QFileSystemWatcher m_watcher;
    QHash<QString, QString> m_seen; // identifier -> inode, time and size of the last file seen
};
