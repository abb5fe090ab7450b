// The app's end of the helper's service channel: a Unix stream socket carrying length-framed JSON
// calls ({"id", "method", "args"}) and answers ({"id", "reply"} or {"id", "noReply": true}). Calls
// may overlap; each answer finds its call by id. Runs on the thread that made it (the GUI thread),
// never blocks, and calls each reply callback at most once, only with an answer of the helper.
// Every call ends: a call the helper leaves unanswered for the call time-out ends with its failure
// callback instead (an answer that comes later is dropped).
#pragma once

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QLocalSocket>
#include <QObject>
#include <functional>
#include <optional>

#include "platform/channel/ServiceFrame.h"

class HelperChannel : public QObject {
    Q_OBJECT
public:
    // The helper's "reply" value; nothing when it answered that it sends no reply.
    using Reply = std::function<void(const std::optional<QJsonValue>& reply)>;
    // Called instead of the reply when the helper did not answer within the call time-out.
    using Failed = std::function<void()>;
    // The wait for an answer, as long as the app's web requests wait for theirs.
    static constexpr int DefaultCallTimeoutMs = 20000;

    explicit HelperChannel(QString socketPath, QObject* parent = nullptr);
    ~HelperChannel() override;

    // Starts connecting; calls made meanwhile wait for the connection.
    void open();
    // Closes the channel without reporting an interruption; pending replies are dropped.
    void invalidate();
    bool isOpen() const { return m_socket.state() == QLocalSocket::ConnectedState; }
    // For calls made from now on.
    void setCallTimeoutMs(int milliseconds) { m_callTimeoutMs = milliseconds; }

    void call(const QString& method, const QJsonArray& args, Reply reply, Failed failed = {});
    // The protocol's four calls. Text replies give the text, or nothing for any other answer.
    void getVersion(std::function<void(const std::optional<QString>&)> reply, Failed failed = {});
    void startConfig(const QJsonObject& startConfig, const QJsonObject& divertConfig,
                     std::function<void(const std::optional<QString>&)> reply, Failed failed = {});
    void disconnect(std::function<void(const std::optional<QString>&)> reply, Failed failed = {});
    // The stored message of an identifier as a dictionary; no call of `reply` when the helper has
    // none to send (as the helper's own protocol says).
    void getMessage(const QString& identifier, std::function<void(const QJsonObject&)> reply, Failed failed = {});

signals:
    // The helper closed the channel, or it failed, after it was open (the helper ended).
    void interrupted();
    // The channel could not be opened (no helper listening, access refused).
    void openFailed(const QString& error);

private:
    void send(const QByteArray& body);
    void onReadyRead();
    void onConnected();
    void onDisconnected();
    void onError(QLocalSocket::LocalSocketError error);
    void expire(quint64 id);
    static std::function<void(const std::optional<QJsonValue>&)>
    textReply(std::function<void(const std::optional<QString>&)> reply);

    QString m_socketPath;
    QLocalSocket m_socket;
    platform::ServiceFrameReader m_reader;
    QList<QByteArray> m_queued; // frames written before the connection is up
    struct Pending {
        QString method;
        Reply reply;
        Failed failed;
    };
    QHash<quint64, Pending> m_pending;
    int m_callTimeoutMs = DefaultCallTimeoutMs;
    quint64 m_nextId = 1;
    bool m_wasOpen = false;
    bool m_invalidated = false;
};
