// See HelperMessageWatcher.h.
#include "HelperMessageWatcher.h"

#include <QDir>
#include <sys/stat.h>

HelperMessageWatcher::HelperMessageWatcher(QString folder, QStringList identifiers, QObject* parent)
    : QObject(parent), m_folder(std::move(folder)), m_identifiers(std::move(identifiers))
{
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &HelperMessageWatcher::scan);
    ensureWatching();
}

bool HelperMessageWatcher::ensureWatching()
{
    if (m_watcher.directories().contains(m_folder)) {
        return true;
    }
    if (!QDir(m_folder).exists() || !m_watcher.addPath(m_folder)) {
        return false;
    }
    // Messages already there are not news; only what replaces them is.
    for (const QString& identifier : m_identifiers) {
        m_seen.insert(identifier, signatureOf(identifier));
    }
    return true;
}

QString HelperMessageWatcher::signatureOf(const QString& identifier) const
{
    struct stat info {};
    if (::stat(QFile::encodeName(m_folder + u'/' + identifier).constData(), &info) != 0) {
        return {};
    }
    // Every message is a new file renamed into place: its inode changes even within one clock tick.
    return QStringLiteral("%1:%2.%3:%4")
        .arg(info.st_ino)
        .arg(info.st_mtim.tv_sec)
        .arg(info.st_mtim.tv_nsec)
        .arg(info.st_size);
}

void HelperMessageWatcher::scan()
{
    if (!QDir(m_folder).exists()) {
        m_watcher.removePath(m_folder); // the helper removed it; watch again once it is back
        return;
    }
    for (const QString& identifier : m_identifiers) {
        const QString signature = signatureOf(identifier);
        if (signature != m_seen.value(identifier)) {
            m_seen.insert(identifier, signature);
            if (!signature.isEmpty()) {
                emit messageArrived(identifier);
            }
        }
    }
}
