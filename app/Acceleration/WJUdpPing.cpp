// See WJUdpPing.h.
#include "WJUdpPing.h"

#include "KVTools.h"
#include "KVUdpPingInfoModel.h"

#include <QDateTime>
#include <QHostInfo>
#include <QJsonObject>
#include <algorithm>

// Measures delay and loss to a UDP host by sending small JSON datagrams and timing the first
// answer to each. The tool's interval timer drives ping, which makes one item per probe. An
// answer, a time-out and a failed lookup or send all end in excuteHandleWithDelay, whose callback
// leads to onResult, where the result enters the loss window and goes on to the caller. stopPing
// ends the series, silences the probes still open and schedules the tool's deletion, which takes
// its child items along.
WJUdpPingItem::WJUdpPingItem(Callback callback, QObject* parent) : QObject(parent), m_pingCallBack(std::move(callback))
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] { excuteHandleWithDelay(0, false, std::nullopt); });
    connect(&m_socket, &QUdpSocket::readyRead, this, [this] {
        if (!m_socket.hasPendingDatagrams()) {
            return;
        }
        QByteArray answer(static_cast<qsizetype>(std::max<qint64>(m_socket.pendingDatagramSize(), 0)), '\0');
        m_socket.readDatagram(answer.data(), answer.size());
        excuteHandleWithDelay(static_cast<double>(m_sent.nsecsElapsed()) / 1e6, true, answer);
    });
}

double WJUdpPingItem::getCurrentTime()
{
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

WJUdpPingItem* WJUdpPingItem::startPing(const QString& address, quint16 port, int timeoutMs, Callback callback,
                                        QObject* parent)
{
    auto* item = new WJUdpPingItem(std::move(callback), parent);
    // Started before the address is resolved, so the time-out covers the name lookup too, while
    // the reported delay counts only from send.
    item->m_timer.start(std::max(timeoutMs, 0));
    const QHostAddress literal(address);
    if (!literal.isNull()) {
        item->send(literal, port);
        return item;
    }
    QPointer<WJUdpPingItem> guard(item);
    QHostInfo::lookupHost(address, item, [guard, port](const QHostInfo& info) {
        if (!guard) {
            return;
        }
        for (const QHostAddress& found : info.addresses()) {
            if (found.protocol() == QAbstractSocket::IPv4Protocol) {
                guard->send(found, port);
                return;
            }
        }
        guard->excuteHandleWithDelay(0, false, std::nullopt);
    });
    return item;
}

void WJUdpPingItem::send(const QHostAddress& address, quint16 port)
{
    m_sendDate = getCurrentTime();
    // Restarted for the round trip alone; 350000 ns on this clock is reported as 0.35 ms.
    m_sent.start();
    const QJsonObject probe{{QStringLiteral("data"), QString::number(m_sendDate, 'f', 6)}};
    const QByteArray datagram = KVTools::dictConvertToJsonString(probe).toUtf8();
    if (port == 0 || !m_socket.bind(QHostAddress(QHostAddress::AnyIPv4), 0) ||
        m_socket.writeDatagram(datagram, address, port) != datagram.size()) {
        // Reported on a later turn, as a socket's failures are: the caller has its probe by then.
        QTimer::singleShot(0, this, [this] { excuteHandleWithDelay(0, false, std::nullopt); });
    }
}

void WJUdpPingItem::excuteHandleWithDelay(double delayMs, bool success, const std::optional<QByteArray>& data)
{
    // Taking the callback out first makes the result single: a time-out, answer or failure that
    // comes second finds it empty and reports nothing.
    Callback callback = std::exchange(m_pingCallBack, nullptr);
    m_timer.stop();
    m_socket.close();
    if (callback) {
        callback(delayMs, success, data);
    }
}

void WJUdpPingItem::close()
{
    m_pingCallBack = nullptr;
    m_timer.stop();
    m_socket.close();
}

WJUdpPingTool::WJUdpPingTool(QString address, quint16 port, int times, double intervalSeconds, int lossCalcuCount,
                             Callback callback)
    : m_adress(std::move(address)), m_port(port), m_allCount(times), m_lossCalcuCount(std::max(lossCalcuCount, 1)),
      m_pingCallBack(std::move(callback))
{
    m_pingTimer.setInterval(static_cast<int>(intervalSeconds * 1000));
    connect(&m_pingTimer, &QTimer::timeout, this, &WJUdpPingTool::ping);
}

WJUdpPingTool* WJUdpPingTool::startPing(const QString& address, quint16 port, int times, double intervalSeconds,
                                        int lossCalcuCount, Callback callback, std::function<void()> stoppedCallBack,
                                        double maxDelay)
{
    auto* tool = new WJUdpPingTool(address, port, times, intervalSeconds, lossCalcuCount, std::move(callback));
    tool->m_maxDelay = maxDelay;
    // Even with no probes to send, ping only queues the stop for a later turn, so the stop
    // callback set below is in place in time.
    tool->ping();
    tool->m_pingTimer.start();
    tool->m_stopedCallBack = std::move(stoppedCallBack);
    return tool;
}

void WJUdpPingTool::ping()
{
    if (m_allCount == -1) {
        connnetToServer();
    } else if (m_allCount > 0) {
        --m_allCount;
        connnetToServer();
    } else {
        // The count is used up, but the last probe may still be waiting, so the stop comes one
        // time-out later. With 3 probes 1 s apart and a bound of 1 s, they leave at 0, 1 and 2 s,
        // the tick at 3 s lands here and the series stops at about 4 s.
        QPointer<WJUdpPingTool> self(this);
        QTimer::singleShot(static_cast<int>(m_maxDelay * 1000), this, [self] {
            if (self) {
                self->stopPing();
            }
        });
    }
}

void WJUdpPingTool::connnetToServer()
{
    // The whole time-out, not whole seconds of it: a bound below one second must not become zero.
    const int timeoutMs = static_cast<int>(m_maxDelay * 1000);
    QPointer<WJUdpPingTool> self(this);
    // The callback is built before the probe exists, so it reaches the probe through this shared
    // holder, filled once startPing returns. That works because no result is reported from inside
    // startPing.
    auto item = std::make_shared<QPointer<WJUdpPingItem>>();
    *item = WJUdpPingItem::startPing(
        m_adress, m_port, timeoutMs,
        [self, item](double delay, bool success, const std::optional<QByteArray>& data) {
            if (self) {
                self->onResult(*item, delay, success, data);
            }
        },
        this);
    if (*item) {
        m_itemArr.append(*item);
    }
}

void WJUdpPingTool::onResult(WJUdpPingItem* item, double delayMs, bool success, const std::optional<QByteArray>& data)
{
    if (m_latestPingResults.size() >= m_lossCalcuCount) {
        m_latestPingResults.removeFirst();
    }
    m_itemArr.removeAll(QPointer<WJUdpPingItem>(item));
    if (item) {
        // Deferred because the probe is still running the code that called this.
        item->deleteLater();
    }
    // Lost: no answer, or one slower than the bound. A fast answer is never lost, however small
    // its delay.
    const bool lost = !success || delayMs > m_maxDelay * 1000;
    if (lost) {
        delayMs = 0;
    }
    m_latestPingResults.append(lost);
    if (!m_pingCallBack) {
        return;
    }
    // The divisor is the full window even while it fills: with a window of 10, one loss in the
    // first 3 probes gives 0.1, not 0.33.
    const auto lostCount = static_cast<double>(m_latestPingResults.count(true));
    const double loss =
        lostCount / static_cast<double>(std::max<qsizetype>(m_latestPingResults.size(), m_lossCalcuCount));
    qint64 areaDelay = 0;
    if (data) {
        if (const std::optional<KVUdpPingInfoModel> model = KVUdpPingInfoModel::fromJson(*data)) {
            areaDelay = model->delayOf(QStringLiteral("default")).value_or(0);
        }
    }
    m_pingCallBack(delayMs, areaDelay, loss, data);
}

void WJUdpPingTool::stopPing()
{
    // Later ticks may have queued further stops, and the stop callback may call back in here; only
    // the first call goes on.
    if (std::exchange(m_stopped, true)) {
        return;
    }
    m_pingTimer.stop();
    if (auto stopped = std::exchange(m_stopedCallBack, nullptr)) {
        stopped();
    }
    m_pingCallBack = nullptr;
    for (const QPointer<WJUdpPingItem>& item : m_itemArr) {
        if (item) {
            item->close();
        }
    }
    deleteLater();
}
