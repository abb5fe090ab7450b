// See UdpNodePinger.h.
#include "UdpNodePinger.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUdpSocket>

// Runs a timed series of UDP probes and turns their outcomes into reports. start sends the first
// probe at once and leaves the rest to the interval timer; sendProbe counts them down, giving each
// its own socket and time limit. Answer, timeout and failed send all meet in finishProbe, where
// membership of m_pending lets only the first count. stop drops what is pending and schedules the
// object's deletion, so callers hold it through a QPointer.
QPointer<UdpNodePinger> UdpNodePinger::start(const QString& address, int port, const Options& options,
                                             ResultCallback onResult, StopCallback onStop)
{
    auto* pinger = new UdpNodePinger(address, port, options, std::move(onResult), std::move(onStop));
    QPointer<UdpNodePinger> handle(pinger);
    pinger->sendProbe();
    // A send that fails reports from inside sendProbe, so the result callback may already have
    // ended the series by now.
    if (handle && !pinger->m_stopped) {
        pinger->m_interval.start();
    }
    return handle;
}

UdpNodePinger::UdpNodePinger(const QString& address, int port, const Options& options, ResultCallback onResult,
                             StopCallback onStop)
    : m_address(address), m_port(port), m_options(options), m_onResult(std::move(onResult)),
      m_onStop(std::move(onStop)), m_left(options.times)
{
    // At least 1 keeps the loss divisor above zero and keeps finishProbe from removing an entry
    // from an empty list.
    m_options.lossWindow = std::max(1, m_options.lossWindow);
    m_interval.setInterval(std::max(1, m_options.intervalMs));
    connect(&m_interval, &QTimer::timeout, this, &UdpNodePinger::sendProbe);
}

void UdpNodePinger::sendProbe()
{
    if (m_stopped) {
        return;
    }
    if (m_left <= 0) {
        // Every probe is out: stop once the last one has had its time limit.
        m_interval.stop();
        // With 3 probes, 100 ms apart and a 1000 ms limit, the sends fall at about 0, 100 and 200;
        // the tick at 300 lands here and stop follows at about 1300.
        QTimer::singleShot(m_options.maxDelayMs, this, &UdpNodePinger::stop);
        return;
    }
    --m_left;
    auto* probe = new Probe;
    probe->socket = new QUdpSocket(this);
    probe->timeout = new QTimer(this);
    probe->timeout->setSingleShot(true);
    m_pending.append(probe);
    connect(probe->timeout, &QTimer::timeout, this, [this, probe]() { finishProbe(probe, 0, std::nullopt); });
    connect(probe->socket, &QUdpSocket::readyRead, this, [this, probe]() {
        QByteArray answer;
        if (probe->socket->hasPendingDatagrams()) {
            answer.resize(static_cast<int>(std::max<qint64>(0, probe->socket->pendingDatagramSize())));
            const qint64 read = probe->socket->readDatagram(answer.data(), answer.size());
            answer.resize(static_cast<int>(std::max<qint64>(0, read)));
        }
        finishProbe(probe, static_cast<double>(probe->sent.nsecsElapsed()) / 1e6, answer);
    });
    probe->timeout->start(m_options.maxDelayMs);
    const QByteArray datagram =
        QJsonDocument(QJsonObject{{QStringLiteral("data"), QDateTime::currentMSecsSinceEpoch() / 1000.0}})
            .toJson(QJsonDocument::Compact);
    probe->sent.start();
    const bool validTarget = m_port >= 1 && m_port <= 65535 && !m_address.isNull();
    if (!validTarget || probe->socket->writeDatagram(datagram, m_address, static_cast<quint16>(m_port)) < 0) {
        finishProbe(probe, 0, std::nullopt);
    }
}

void UdpNodePinger::finishProbe(Probe* probe, double delayMs, const std::optional<QByteArray>& answer)
{
    if (!m_pending.removeOne(probe)) {
        return; // already reported
    }
    probe->timeout->stop();
    probe->socket->close();
    // This can run inside a signal of this same socket or timer, so both are deleted later, from
    // the event loop.
    probe->socket->deleteLater();
    probe->timeout->deleteLater();
    delete probe;
    if (m_stopped) {
        return;
    }
    const bool lost = !answer || delayMs > m_options.maxDelayMs;
    if (lost) {
        delayMs = 0;
    }
    if (m_latestLost.size() >= m_options.lossWindow) {
        m_latestLost.removeFirst();
    }
    m_latestLost.append(lost);
    // The divisor is the whole window even before it has filled: with a window of 5, one loss in
    // the first two probes gives 0.2, not 0.5.
    const double loss =
        static_cast<double>(m_latestLost.count(true)) / std::max<double>(m_latestLost.size(), m_options.lossWindow);
    if (m_onResult) {
        m_onResult(delayMs, lost ? std::nullopt : answer, loss);
    }
}

void UdpNodePinger::stop()
{
    if (m_stopped) {
        return;
    }
    m_stopped = true;
    m_interval.stop();
    for (Probe* probe : std::as_const(m_pending)) {
        probe->socket->close();
        delete probe;
    }
    m_pending.clear();
    m_onResult = nullptr;
    // m_stopped is already set, so a callback that calls stop again returns at once.
    if (StopCallback onStop = std::move(m_onStop)) {
        onStop();
    }
    deleteLater();
}
