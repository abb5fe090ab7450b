// A relay node's UDP probe port on loopback for the app tests: answers each probe after a delay
// with the node's area delays, or keeps silent; keeps the probes it got.
#pragma once

#include <QHostAddress>
#include <QTimer>
#include <QUdpSocket>

// Answers each probe after `delayMs` with the node's area delays, or not at all when silent.
class UdpProbeResponder : public QObject {
public:
    explicit UdpProbeResponder(int delayMs, bool silent = false) : m_delayMs(delayMs), m_silent(silent)
    {
        m_socket.bind(QHostAddress::LocalHost, 0);
        connect(&m_socket, &QUdpSocket::readyRead, this, [this] {
            while (m_socket.hasPendingDatagrams()) {
                QByteArray probe(static_cast<qsizetype>(m_socket.pendingDatagramSize()), '\0');
                QHostAddress from;
                quint16 port = 0;
                m_socket.readDatagram(probe.data(), probe.size(), &from, &port);
                m_probes.append(probe);
                if (m_silent) {
                    continue;
                }
                QTimer::singleShot(m_delayMs, this, [this, from, port] {
                    m_socket.writeDatagram(
                        R"({"data":"x","delay":[{"area":"eu","delay":9},{"area":"default","delay":33}]})", from, port);
                });
            }
        });
    }
    quint16 port() const { return m_socket.localPort(); }
    const QList<QByteArray>& probes() const { return m_probes; }

private:
    QUdpSocket m_socket;
    int m_delayMs;
    bool m_silent;
    QList<QByteArray> m_probes;
};
