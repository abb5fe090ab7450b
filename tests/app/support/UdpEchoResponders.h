// Starts UDP echo responders (server/udp_echo.py) that stand in for relay nodes' probe ports: each
// on an address of its own, answering after a delay, with or without the node's area delays, or
// never. Header only: the support library links no widgets and needs nothing of this.
#pragma once

#include "AppTestPaths.h"
#include "PeerProcess.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QList>
#include <QProcess>
#include <QString>

class UdpEchoResponders {
public:
    explicit UdpEchoResponders(const QJsonArray& spec)
    {
        QString script = testServerScript();
        script.replace(QStringLiteral("api_server.py"), QStringLiteral("udp_echo.py"));
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("python3"),
                        {script, QString::fromUtf8(QJsonDocument(spec).toJson(QJsonDocument::Compact))});
        if (const std::optional<QByteArray> ports = readLineStartingWith(m_process, "READY")) {
            for (const QByteArray& port : ports->split(' ')) {
                if (!port.isEmpty()) {
                    m_ports.append(port.toInt());
                }
            }
        }
    }
    ~UdpEchoResponders()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }
    bool ok() const { return !m_ports.isEmpty(); }
    int port(int index) const { return m_ports.value(index); }
    // How many datagrams the responder at the index has received so far.
    int received(int index)
    {
        while (m_process.canReadLine()) {
            const QByteArray line = m_process.readLine().trimmed();
            if (line.startsWith("GOT ")) {
                m_got.append(line.mid(4).toInt());
            }
        }
        m_process.waitForReadyRead(0);
        return static_cast<int>(m_got.count(index));
    }

private:
    QProcess m_process;
    QList<int> m_ports;
    QList<int> m_got;
};
