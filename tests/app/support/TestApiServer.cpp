// See TestApiServer.h.
#include "TestApiServer.h"

#include <QDebug>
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
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(60000)) {
                return;
            }
        }
        const QByteArray line = m_process.readLine().trimmed();
        if (line.startsWith("READY ")) {
            m_port = static_cast<quint16>(line.mid(6).toUInt());
            return;
        }
        qWarning().noquote() << "test server: skipped line" << line.left(200);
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

QJsonValue TestApiServer::command(QJsonObject command)
{
    const qint64 id = ++m_lastId;
    command.insert("id", id);
    m_process.write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
    m_process.waitForBytesWritten(5000);
    // Every command is answered with one line naming its id; anything else is skipped.
    for (;;) {
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(60000)) {
                qFatal("the test web API server did not answer a command");
            }
        }
        const QByteArray line = m_process.readLine().trimmed();
        const QJsonObject answer = QJsonDocument::fromJson(line).object();
        if (answer.value("id").toInteger() == id) {
            return answer.value("reply");
        }
        qWarning().noquote() << "test server: skipped line" << line.left(200);
    }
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
    return command({{"cmd", "requests"}}).toArray();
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
