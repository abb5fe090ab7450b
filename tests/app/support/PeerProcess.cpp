// See PeerProcess.h.
#include "PeerProcess.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QJsonDocument>

// Ends the child in two steps, end of input and then a kill, each with up to 5 s to take effect.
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

// One deadline covers the start and all reads: with 10000 ms, a start that takes 2000 leaves 8000
// for the line.
std::optional<QByteArray> readLineStartingWith(QProcess& process, const QByteArray& prefix, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    // A child still starting is not Running yet, and the state check below would take it for
    // ended.
    if (process.state() == QProcess::Starting) {
        process.waitForStarted(static_cast<int>(deadline.remainingTime()));
    }
    for (;;) {
        // What came with an earlier read first: a wait would only return with more.
        while (process.canReadLine()) {
            const QByteArray line = process.readLine().trimmed();
            if (line.startsWith(prefix)) {
                // With the prefix "READY ", the line "READY 42" gives "42".
                return line.mid(prefix.size());
            }
            qWarning().noquote() << "test peer: skipped line" << line.left(200);
        }
        // Checked only after the buffered lines are used up, so a child that prints its line and
        // exits at once still counts.
        if (process.state() != QProcess::Running) {
            qWarning().noquote() << "test peer" << process.program() << "ended before its" << prefix
                                 << "line:" << process.errorString() << "exit code" << process.exitCode();
            return std::nullopt;
        }
        if (deadline.hasExpired()) {
            qWarning().noquote() << "test peer" << process.program() << "printed no" << prefix << "line within"
                                 << timeoutMs / 1000 << "s";
            return std::nullopt;
        }
        process.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
    }
}

std::optional<QByteArray> PeerProcess::start(const QStringList& arguments, const QByteArray& readyPrefix)
{
    // The peer's error output goes to the test's own, which keeps it out of the lines parsed here.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral("python3"), arguments);
    return readLineStartingWith(m_process, readyPrefix);
}

QJsonValue PeerProcess::command(QJsonObject command)
{
    const qint64 id = ++m_lastId;
    command.insert("id", id);
    // Compact JSON has no line breaks, so the added one ends the command.
    m_process.write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
    m_process.waitForBytesWritten(kTestWaitMs);
    // Every command is answered with one line naming its id; anything else is skipped.
    for (;;) {
        while (!m_process.canReadLine()) {
            if (m_process.state() != QProcess::Running) {
                qFatal("the test peer ended while a command waited for its answer");
            }
            // The limit applies to each wait, and new output starts it afresh. If the peer ended
            // during the wait, the loop looks once more for a full line before giving up.
            if (!m_process.waitForReadyRead(kTestWaitMs) && m_process.state() == QProcess::Running) {
                qFatal("the test peer did not answer a command within %d s", kTestWaitMs / 1000);
            }
        }
        const QByteArray line = m_process.readLine().trimmed();
        const QJsonObject answer = QJsonDocument::fromJson(line).object();
        // Ids start at 1, while a line that is not JSON or has no id reads as 0, so it never
        // matches.
        if (answer.value("id").toInteger() == id) {
            return answer.value("reply");
        }
        qWarning().noquote() << "test peer: skipped line" << line.left(200);
    }
}
