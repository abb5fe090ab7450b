// See PeerProcess.h.
#include "PeerProcess.h"

#include <QDebug>
#include <QJsonDocument>

PeerProcess::~PeerProcess()
{
    if (m_process.state() == QProcess::NotRunning) {
        return;
    }
    m_process.closeWriteChannel(); // the peer exits when its commands end
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QByteArray PeerProcess::readLine(int timeoutMs)
{
    while (!m_process.canReadLine()) {
        if (!m_process.waitForReadyRead(timeoutMs)) {
            return {};
        }
    }
    return m_process.readLine().trimmed();
}

std::optional<QByteArray> PeerProcess::start(const QStringList& arguments, const QByteArray& readyPrefix)
{
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral("python3"), arguments);
    if (!m_process.waitForStarted(10000)) {
        return std::nullopt;
    }
    while (m_process.state() == QProcess::Running) {
        const QByteArray line = readLine(60000);
        if (line.startsWith(readyPrefix)) {
            return line.mid(readyPrefix.size());
        }
        if (line.isEmpty() && !m_process.canReadLine() && m_process.state() != QProcess::Running) {
            break;
        }
        qWarning().noquote() << "test peer: skipped line" << line.left(200);
    }
    return std::nullopt;
}

QJsonValue PeerProcess::command(QJsonObject command)
{
    const qint64 id = ++m_lastId;
    command.insert("id", id);
    m_process.write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
    m_process.waitForBytesWritten(5000);
    // Every command is answered with one line naming its id; anything else is skipped.
    for (;;) {
        const QByteArray line = readLine(60000);
        if (line.isEmpty() && m_process.state() != QProcess::Running) {
            qFatal("the test peer ended while a command waited for its answer");
        }
        const QJsonObject answer = QJsonDocument::fromJson(line).object();
        if (answer.value("id").toInteger() == id) {
            return answer.value("reply");
        }
        qWarning().noquote() << "test peer: skipped line" << line.left(200);
    }
}
