// A test peer written in Python, run as a child process: it prints one ready line, then takes one
// JSON command per line on its standard input and answers each with one line {"id", "reply"}. It
// ends when its standard input closes.
#pragma once

#include "TestWait.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QProcess>
#include <optional>

// Reads a started child's output lines until one starts with `prefix`: the rest of that line, or
// nothing (with a warning that says why) once the child ended or `timeoutMs` passed. Other lines
// are skipped.
std::optional<QByteArray> readLineStartingWith(QProcess& process, const QByteArray& prefix,
                                               int timeoutMs = kTestWaitMs);

class PeerProcess {
public:
    PeerProcess() = default;
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // Runs "python3 arguments..." and waits for the line that starts with `readyPrefix`; the rest
    // of that line, or nothing when the peer did not come up.
    std::optional<QByteArray> start(const QStringList& arguments, const QByteArray& readyPrefix);
    // Sends one command and waits for its answer's "reply".
    QJsonValue command(QJsonObject command);

private:
    QProcess m_process;
    qint64 m_lastId = 0;
};
