// Drives the test web API server (server/api_server.py) from a Qt test: starts it on loopback with
// a fresh certificate authority, switches its answers, and reads its record of requests.
#pragma once

#include "PeerProcess.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

class TestApiServer {
public:
    TestApiServer();
    ~TestApiServer();

    bool ok() const { return m_port != 0; }
    quint16 port() const { return m_port; }
    QString caFile() const { return m_dir.path() + QStringLiteral("/ca.pem"); }
    QString origin() const { return QStringLiteral("https://127.0.0.1:%1").arg(m_port); }
    // The same server under another host name: a different origin for the page-host checks.
    QString otherOrigin() const { return QStringLiteral("https://localhost:%1").arg(m_port); }

    // The next `times` requests to the path (every one when negative) get this answer.
    void answer(const QString& path, int status, const QJsonValue& body, int times = -1);
    // "no_answer", "slow" (with delay seconds), "hold" (answered once released) or "not_json".
    void mode(const QString& path, const QString& mode, int times = -1, double delay = 0);
    // Holds the next request to the path till release(path), then answers it with this answer.
    void holdAnswer(const QString& path, int status, const QJsonValue& body);
    // Answers the requests to the path held so far.
    void release(const QString& path);
    // While on, every request that comes, to any path, is held till releaseHeld() lets it go.
    void holdNew(bool on);
    // Lets the held requests numbered from..to go (a request's number is "seq" in its record).
    void releaseHeld(qint64 from, qint64 to = -1);
    // The requests not answered yet (held, slow, or their answer on its way out), oldest first:
    // each {"seq", "path", "held"}.
    QJsonArray pending();
    void setState(const QString& key, const QJsonValue& value);
    void page(const QString& path, const QJsonArray& actions);
    void clear();
    QJsonArray requests();
    QJsonArray requestsTo(const QString& path);

private:
    QJsonValue command(QJsonObject command);

    QTemporaryDir m_dir;
    PeerProcess m_peer;
    quint16 m_port = 0;
};
