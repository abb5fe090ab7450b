// See SingleInstance.h.
#include "SingleInstance.h"

#include "platform/channel/PeerCredentials.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcInstance, "corvane.instance")

namespace {
const QByteArray RaiseRequest = QByteArrayLiteral("raise\n");

// A folder (not a link) of this user's that nobody else may enter or write.
bool privateFolder(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

// The other end of a connected local socket runs as this user.
bool sameUser(qintptr descriptor)
{
    const std::optional<platform::PeerIdentity> peer = platform::streamPeerIdentity(static_cast<int>(descriptor));
    return peer && peer->uid == ::getuid();
}
} // namespace

SingleInstance::SingleInstance(QString path, QObject* parent) : QObject(parent), m_name(std::move(path))
{
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::nameFor(const QString& dataPath)
{
    const QByteArray hash = QCryptographicHash::hash(dataPath.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    const QString file = QStringLiteral("/Corvane-%1").arg(QString::fromLatin1(hash));
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && runtime.startsWith(u'/') && privateFolder(runtime)) {
        return runtime + file;
    }
    // No runtime folder (a session without one): a folder of our own in the temporary folder,
    // used only when it is ours alone; one that someone else made first is not used at all.
    const QString folder = QDir::tempPath() + QStringLiteral("/Corvane-%1").arg(::getuid());
    ::mkdir(QFile::encodeName(folder).constData(), 0700);
    if (!privateFolder(folder)) {
        qCWarning(lcInstance).noquote() << folder << "is not a private folder of this user's";
        return {};
    }
    return folder + file;
}

bool SingleInstance::notifyRunning()
{
    QLocalSocket socket;
    socket.connectToServer(m_name);
    if (!socket.waitForConnected(1000)) {
        return false;
    }
    if (!sameUser(socket.socketDescriptor())) {
        qCWarning(lcInstance).noquote() << "a program of another user listens on" << m_name << "; not ours";
        return false;
    }
    socket.write(RaiseRequest);
    socket.waitForBytesWritten(1000);
    socket.disconnectFromServer();
    return true;
}

bool SingleInstance::claim()
{
    if (m_name.isEmpty()) {
        qCWarning(lcInstance) << "no private folder for the single-instance socket: later launches are not noticed";
        return true;
    }
    if (notifyRunning()) {
        qCInfo(lcInstance) << "Corvane is already running; its window comes forward";
        return false;
    }
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_name)) {
        // Nobody answered on the name: a socket left by an app that did not end cleanly.
        QLocalServer::removeServer(m_name);
        if (!m_server->listen(m_name)) {
            qCWarning(lcInstance) << "cannot listen for later launches:" << m_server->errorString();
            return true;
        }
    }
    connect(m_server, &QLocalServer::newConnection, this, [this]() {
        while (QLocalSocket* socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            if (!sameUser(socket->socketDescriptor())) {
                qCWarning(lcInstance) << "refused a launch request of another user";
                socket->abort();
                socket->deleteLater();
                continue;
            }
            connect(socket, &QLocalSocket::readyRead, this, [this, socket]() {
                if (socket->canReadLine() && socket->readLine(64) == RaiseRequest) {
                    qCInfo(lcInstance) << "a second launch asked for the window";
                    emit activationRequested();
                }
                if (socket->bytesAvailable() > 64) {
                    socket->abort(); // anything else is not ours to read
                }
            });
        }
    });
    return true;
}
