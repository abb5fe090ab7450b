// See SingleInstance.h.
#include "SingleInstance.h"

#include <QCryptographicHash>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcInstance, "corvane.instance")

namespace {
const QByteArray RaiseRequest = QByteArrayLiteral("raise\n");
}

SingleInstance::SingleInstance(QString name, QObject* parent) : QObject(parent), m_name(std::move(name))
{
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::nameFor(const QString& dataPath)
{
    const QByteArray hash = QCryptographicHash::hash(dataPath.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    return QStringLiteral("Corvane-%1-%2").arg(getuid()).arg(QString::fromLatin1(hash));
}

bool SingleInstance::notifyRunning()
{
    QLocalSocket socket;
    socket.connectToServer(m_name);
    if (!socket.waitForConnected(1000)) {
        return false;
    }
    socket.write(RaiseRequest);
    socket.waitForBytesWritten(1000);
    socket.disconnectFromServer();
    return true;
}

bool SingleInstance::claim()
{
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
