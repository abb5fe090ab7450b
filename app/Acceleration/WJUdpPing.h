// The app's own UDP echo probe of a relay node: WJUdpPingItem is one probe (one datagram
// {"data": send time} out, the first datagram back or a time-out), WJUdpPingTool a series of them
// at a fixed interval that reports, after each probe, its delay, the node's delay figure for the
// area "default" and the loss over a window of the latest probes. Delays are milliseconds measured
// on the monotonic clock to the microsecond: a node on the local network answers well under one
// millisecond, and such an answer is a success like any other. Everything runs on the thread that
// made it (the GUI thread).
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUdpSocket>
#include <functional>
#include <optional>

class WJUdpPingItem : public QObject {
    Q_OBJECT
public:
    // delay (ms, fractional), success, the answer's bytes (none when lost)
    using Callback = std::function<void(double delayMs, bool success, const std::optional<QByteArray>& data)>;

    // Creates, sends and returns the probe (owned by `parent`); the callback runs exactly once.
    static WJUdpPingItem* startPing(const QString& address, quint16 port, int timeoutMs, Callback callback,
                                    QObject* parent);
    // Closes the socket; no result reaches the callback any more.
    void close();
    static double getCurrentTime();

private:
    WJUdpPingItem(Callback callback, QObject* parent);
    void send(const QHostAddress& address, quint16 port);
    void excuteHandleWithDelay(double delayMs, bool success, const std::optional<QByteArray>& data);

    Callback m_pingCallBack;
    QUdpSocket m_socket;
    double m_sendDate = 0;
    QElapsedTimer m_sent; // the round trip's clock
    QTimer m_timer;
};

class WJUdpPingTool : public QObject {
    Q_OBJECT
public:
    // delay (ms, fractional; 0 when lost), the "default" area delay (0 when none), loss 0..1, the
    // answer bytes
    using Callback =
        std::function<void(double delayMs, qint64 areaDelayMs, double loss, const std::optional<QByteArray>& data)>;

    // A running series; `times` -1 probes until stopPing. `maxDelay` (seconds) is each probe's
    // time-out and the bound of a valid delay. The tool deletes itself after its stop.
    static WJUdpPingTool* startPing(const QString& address, quint16 port, int times, double intervalSeconds,
                                    int lossCalcuCount, Callback callback, std::function<void()> stoppedCallBack = {},
                                    double maxDelay = 1.0);
    void stopPing();
    double maxDelay() const { return m_maxDelay; }

private:
    WJUdpPingTool(QString address, quint16 port, int times, double intervalSeconds, int lossCalcuCount,
                  Callback callback);
    void ping();
    void connnetToServer();
    void onResult(WJUdpPingItem* item, double delayMs, bool success, const std::optional<QByteArray>& data);

    QString m_adress;
    quint16 m_port = 0;
    int m_allCount = 0;
    int m_lossCalcuCount = 1;
    double m_maxDelay = 1.0;
    Callback m_pingCallBack;
    std::function<void()> m_stopedCallBack;
    QTimer m_pingTimer;
    QList<QPointer<WJUdpPingItem>> m_itemArr;
    QList<bool> m_latestPingResults; // true: lost; oldest first
    bool m_stopped = false;
};
