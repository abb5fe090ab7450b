// See TestApiServer.h.
#include "TestApiServer.h"
#include "AppTestPaths.h"

// Turns each call into one JSON command for the server process, its "cmd" naming the action. The
// constructor starts the script on the temporary folder and must get a port before the other calls
// are of use. Queries convert the peer's reply to an array, and a reply of another type gives an
// empty one.
TestApiServer::TestApiServer()
{
    const std::optional<QByteArray> port =
        m_peer.start({testServerScript(), QStringLiteral("--dir"), m_dir.path()}, "READY ");
    // No value, or text that is not a number, gives port 0, which ok() reports as a failed start.
    m_port = port ? static_cast<quint16>(port->toUInt()) : 0;
}

// Members go in reverse order of declaration, so m_peer is destroyed before the folder its process
// was given.
TestApiServer::~TestApiServer() = default;

QJsonValue TestApiServer::command(QJsonObject command)
{
    return m_peer.command(std::move(command));
}

void TestApiServer::answer(const QString& path, int status, const QJsonValue& body, int times)
{
    QJsonObject c{{"cmd", "answer"}, {"path", path}, {"status", status}, {"body", body}};
    // Zero is still sent; only a negative count leaves "times" out.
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

void TestApiServer::holdAnswer(const QString& path, int status, const QJsonValue& body)
{
    command({{"cmd", "answer"}, {"path", path}, {"mode", "hold"}, {"status", status}, {"body", body}, {"times", 1}});
}

void TestApiServer::release(const QString& path)
{
    command({{"cmd", "release"}, {"path", path}});
}

void TestApiServer::holdNew(bool on)
{
    command({{"cmd", "hold_new"}, {"on", on}});
}

void TestApiServer::releaseHeld(qint64 from, qint64 to)
{
    QJsonObject c{{"cmd", "release_held"}, {"from", from}};
    // releaseHeld(5) sends only "from": 5, with no upper bound.
    if (to >= 0) {
        c.insert("to", to);
    }
    command(c);
}

QJsonArray TestApiServer::pending()
{
    return command({{"cmd", "pending"}}).toArray();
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
        // The whole path must match: "/a" does not find "/a/b".
        if (request.toObject().value("path").toString() == path) {
            matching.append(request);
        }
    }
    return matching;
}
