// See TestApiServer.h.
#include "TestApiServer.h"

#include <QJsonDocument>

TestApiServer::TestApiServer()
{
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral("python3"),
                    {QStringLiteral(CORVANE_TEST_SERVER), QStringLiteral("--dir"), m_dir.path()});
    if (!m_process.waitForStarted(10000)) {
        return;
    }
    while (m_process.state() == QProcess::Running) {
        if (!m_process.canReadLine() && !m_process.waitForReadyRead(20000)) {
            return;
        }
        const QByteArray line = m_process.readLine().trimmed();
        if (line.startsWith("READY ")) {
            m_port = static_cast<quint16>(line.mid(6).toUInt());
            return;
        }
    }
}

TestApiServer::~TestApiServer()
{
    m_process.closeWriteChannel(); // the server exits when its commands end
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QByteArray TestApiServer::command(const QJsonObject& command)
{
    m_process.write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
    m_process.waitForBytesWritten(5000);
    // Every command is answered with exactly one line; waiting long keeps the two in step.
    while (!m_process.canReadLine()) {
        if (!m_process.waitForReadyRead(60000)) {
            qFatal("the test web API server did not answer a command");
        }
    }
    return m_process.readLine().trimmed();
}

void TestApiServer::answer(const QString& path, int status, const QJsonValue& body, int times)
{
    QJsonObject c{{"cmd", "answer"}, {"path", path}, {"status", status}, {"body", body}};
    if (times >= 0) {
        c.insert("times", times);
    }
    command(c);
}

void TestApiServer::mode(const QString& path, const QString& mode, int times, double delay)
{
    QJsonObject c{{"cmd", "answer"}, {"path", path}, {"mode", mode}, {"delay", delay}};
    if (times >= 0) {
        c.insert("times", times);
    }
    command(c);
}

void TestApiServer::setState(const QString& key, const QJsonValue& value)
{
    command({{"cmd", "set"}, {"key", key}, {"value", value}});
}

void TestApiServer::page(const QString& path, const QJsonArray& actions)
{
    command({{"cmd", "page"}, {"path", path}, {"actions", actions}});
}

void TestApiServer::clear()
{
    command({{"cmd", "clear"}});
}

QJsonArray TestApiServer::requests()
{
    const QByteArray line = command({{"cmd", "requests"}});
    if (qEnvironmentVariableIsSet("CORVANE_TEST_DEBUG")) {
        qDebug().noquote() << "requests:" << line.left(2000);
    }
    return QJsonDocument::fromJson(line).array();
}

QJsonArray TestApiServer::requestsTo(const QString& path)
{
    QJsonArray matching;
    for (const QJsonValue& request : requests()) {
        if (request.toObject().value("path").toString() == path) {
            matching.append(request);
        }
    }
    return matching;
}
