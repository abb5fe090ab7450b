// See HelperChannel.h.
#include "HelperChannel.h"

#include "Network/JsonValue.h"

#include <QJsonDocument>
#include <QLoggingCategory>
#include <QTimer>

// Sends JSON calls to the helper over a local socket and matches the answers to them by id. call()
// records the callbacks in m_pending, starts a timer and passes the text to send(), which writes
// the frame or queues it and opens the connection. onReadyRead() cuts the incoming bytes into
// frames and takes the matching entry out before calling back; expire() does the same when the
// timer is first. Since both remove the entry first, a call gets its reply or its failure
// callback, not both. m_wasOpen and m_invalidated decide whether a lost connection is reported as
// interrupted, as openFailed or not at all.
Q_LOGGING_CATEGORY(lcHelperChannel, "corvane.helper.channel")

HelperChannel::HelperChannel(QString socketPath, QObject* parent) : QObject(parent), m_socketPath(std::move(socketPath))
{
    connect(&m_socket, &QLocalSocket::readyRead, this, &HelperChannel::onReadyRead);
    connect(&m_socket, &QLocalSocket::connected, this, &HelperChannel::onConnected);
    connect(&m_socket, &QLocalSocket::disconnected, this, &HelperChannel::onDisconnected);
    connect(&m_socket, &QLocalSocket::errorOccurred, this, &HelperChannel::onError);
}

HelperChannel::~HelperChannel()
{
    // The socket is declared before the reader, queue and pending table, so it is destroyed after
    // them. Closing it here lets its disconnected signal run while those members still exist.
    invalidate();
}

void HelperChannel::open()
{
    // Also returns while connecting or closing, so send() may call this for each queued frame
    // without starting a second attempt.
    if (m_socket.state() != QLocalSocket::UnconnectedState) {
        return;
    }
    m_invalidated = false;
    m_socket.connectToServer(m_socketPath);
}

void HelperChannel::invalidate()
{
    // Set before abort(), which can emit disconnected at once; onDisconnected() reads the flag to
    // keep a wanted close from being reported as an interruption.
    m_invalidated = true;
    m_pending.clear();
    m_queued.clear();
    m_socket.abort();
}

void HelperChannel::call(const QString& method, const QJsonArray& args, Reply reply, Failed failed)
{
    const quint64 id = m_nextId++;
    const QJsonObject request{{QStringLiteral("id"), static_cast<qint64>(id)},
                              {QStringLiteral("method"), method},
                              {QStringLiteral("args"), args}};
    // A call with neither callback gets no entry and no timer; an answer to it finds nothing in
    // m_pending and is skipped.
    if (reply || failed) {
        m_pending.insert(id, Pending{method, std::move(reply), std::move(failed)});
        // Ids are never reused: a call answered or dropped before its time is simply not found.
        QTimer::singleShot(m_callTimeoutMs, this, [this, id]() { expire(id); });
    }
    send(Json::compactText(request));
}

void HelperChannel::expire(quint64 id)
{
    const auto pending = m_pending.find(id);
    if (pending == m_pending.end()) {
        return;
    }
    // Copied and erased before the callback runs, as the callback may make a new call or close the
    // channel and so change m_pending under the iterator.
    const Pending call = pending.value();
    m_pending.erase(pending);
    qCWarning(lcHelperChannel).noquote() << "the helper did not answer" << call.method << "within"
                                         << m_callTimeoutMs / 1000.0 << "s";
    if (call.failed) {
        call.failed();
    }
}

void HelperChannel::send(const QByteArray& body)
{
    // The call is not sent, but its entry in m_pending stays, so the caller hears of it through
    // the time-out and not at once.
    if (static_cast<quint64>(body.size()) > platform::kServiceFrameMax) {
        qCWarning(lcHelperChannel) << "call larger than the channel allows; not sent";
        return;
    }
    const std::string frame = platform::encodeServiceFrame(std::string_view(body.constData(), body.size()));
    const QByteArray bytes(frame.data(), static_cast<qsizetype>(frame.size()));
    if (m_socket.state() != QLocalSocket::ConnectedState) {
        // Queued before open(), so the frame is already in place whenever onConnected() runs.
        m_queued.append(bytes);
        open();
        return;
    }
    m_socket.write(bytes);
}

void HelperChannel::onConnected()
{
    // From here on a loss of the connection counts as an interruption instead of a failed opening.
    m_wasOpen = true;
    // The queue is emptied before writing, so the frames go out once, in the order of the calls.
    const QList<QByteArray> queued = std::exchange(m_queued, {});
    for (const QByteArray& bytes : queued) {
        m_socket.write(bytes);
    }
}

void HelperChannel::onReadyRead()
{
    const QByteArray bytes = m_socket.readAll();
    m_reader.append(bytes.constData(), static_cast<size_t>(bytes.size()));
    std::string body;
    // One read may bring several answers or part of one. With two and a half frames the loop
    // handles two, then gets NeedMore, and the half waits in m_reader for the next read.
    while (true) {
        const platform::ServiceFrameReader::Result result = m_reader.next(body);
        if (result == platform::ServiceFrameReader::Result::NeedMore) {
            return;
        }
        if (result == platform::ServiceFrameReader::Result::TooLarge) {
            qCWarning(lcHelperChannel) << "the helper announced an answer larger than the channel allows; closing";
            // The stream cannot be followed past a frame that is not accepted, so the connection
            // is given up; onDisconnected() then starts with a fresh reader.
            m_socket.abort();
            return;
        }
        const QJsonDocument answer =
            QJsonDocument::fromJson(QByteArray(body.data(), static_cast<qsizetype>(body.size())));
        const QJsonObject object = answer.object();
        const std::optional<qint64> id = Json::optionalInt(object.value(QStringLiteral("id")));
        // A malformed body costs only its own frame: the frame's length has already been consumed,
        // so the next answer can still be read.
        if (!answer.isObject() || !id) {
            qCWarning(lcHelperChannel) << "malformed answer from the helper dropped";
            continue;
        }
        const auto pending = m_pending.find(static_cast<quint64>(*id));
        if (pending == m_pending.end()) {
            continue;
        }
        const bool noReply = object.value(QStringLiteral("noReply")).toBool();
        if (!noReply && !object.contains(QStringLiteral("reply"))) {
            // Neither a reply nor the lack of one: the call stays open till its time-out.
            qCWarning(lcHelperChannel) << "answer without a reply dropped";
            continue;
        }
        // The callback is copied out and the entry erased first, because the reply may call into
        // this channel again and invalidate the iterator.
        const Reply reply = pending.value().reply;
        m_pending.erase(pending);
        if (reply) {
            reply(noReply ? std::nullopt : std::optional<QJsonValue>(object.value(QStringLiteral("reply"))));
        }
        if (m_invalidated) {
            return; // the reply closed the channel
        }
    }
}

void HelperChannel::onDisconnected()
{
    m_pending.clear();
    // Drops a half-received frame, which would otherwise be joined to the first bytes of the next
    // connection.
    m_reader = platform::ServiceFrameReader();
    // Reset in the same step, so that a failure of the next opening is again reported as
    // openFailed.
    const bool wasOpen = std::exchange(m_wasOpen, false);
    if (wasOpen && !m_invalidated) {
        emit interrupted();
    }
}

void HelperChannel::onError(QLocalSocket::LocalSocketError error)
{
    if (error == QLocalSocket::PeerClosedError || m_invalidated) {
        return; // the disconnected signal reports it
    }
    if (!m_wasOpen) {
        // The frames belonged to the attempt that failed; kept, they would be sent late, on some
        // later connection.
        m_queued.clear();
        emit openFailed(m_socket.errorString());
    }
}

std::function<void(const std::optional<QJsonValue>&)>
HelperChannel::textReply(std::function<void(const std::optional<QString>&)> reply)
{
    // The returned function is never empty, even around an empty `reply`, so call() records an
    // entry and a time-out for each text call.
    return [reply = std::move(reply)](const std::optional<QJsonValue>& value) {
        if (reply) {
            reply(value && value->isString() ? std::optional<QString>(value->toString()) : std::nullopt);
        }
    };
}

void HelperChannel::getVersion(std::function<void(const std::optional<QString>&)> reply, Failed failed)
{
    call(QStringLiteral("getVersion"), {}, textReply(std::move(reply)), std::move(failed));
}

void HelperChannel::startConfig(const QJsonObject& startConfig, const QJsonObject& divertConfig,
                                std::function<void(const std::optional<QString>&)> reply, Failed failed)
{
    call(QStringLiteral("startConfig"), QJsonArray{startConfig, divertConfig}, textReply(std::move(reply)),
         std::move(failed));
}

void HelperChannel::disconnect(std::function<void(const std::optional<QString>&)> reply, Failed failed)
{
    call(QStringLiteral("disconnect"), {}, textReply(std::move(reply)), std::move(failed));
}

void HelperChannel::getMessage(const QString& identifier, std::function<void(const QJsonObject&)> reply, Failed failed)
{
    call(
        QStringLiteral("getMessage"), QJsonArray{identifier},
        [reply = std::move(reply)](const std::optional<QJsonValue>& value) {
            // When there is no object to pass on, `reply` is not called, and neither is `failed`:
            // the answer has already removed the entry that the timer looks for.
            if (value && value->isObject() && reply) {
                reply(value->toObject());
            }
        },
        std::move(failed));
}
