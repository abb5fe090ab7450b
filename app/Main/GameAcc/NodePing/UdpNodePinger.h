// Measures a relay node's latency with UDP echo probes to one of its probe ports: a series of
// probes at a fixed interval, each the JSON text {"data": <send time>} answered by any datagram.
// After every probe it reports the round trip in milliseconds, measured on the monotonic clock to
// the microsecond (a node on the local network answers in a fraction of one; 0 only when the probe
// was lost or slower than the time limit), the answer's bytes (none when lost) and the loss over a window of the latest
// probes; after the last probe has had its time limit it stops and reports that once. Results arrive on the thread that
// started the series (the main thread in the app).
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <optional>

class QUdpSocket;

class UdpNodePinger : public QObject {
    Q_OBJECT
public:
    struct Options {
        int times = 1;         // probes in all
        int intervalMs = 100;  // between probe starts
        int lossWindow = 1;    // latest probes the loss counts over (at least 1)
        int maxDelayMs = 1000; // a probe's time limit; a slower answer counts as lost
    };
    // Delay in milliseconds, fractional (0: lost), the answer (none when lost), loss ratio 0..1.
    using ResultCallback = std::function<void(double delayMs, const std::optional<QByteArray>& answer, double loss)>;
    using StopCallback = std::function<void()>;

    // Starts a series and returns it; it deletes itself after its stop callback. A port outside
    // 1..65535 or an address that is not an IP address gives lost probes.
    static QPointer<UdpNodePinger> start(const QString& address, int port, const Options& options,
                                         ResultCallback onResult, StopCallback onStop = {});
    // Ends the series now: no further result, the stop callback once.
    void stop();

private:
    struct Probe {
        QUdpSocket* socket = nullptr;
        QTimer* timeout = nullptr;
        QElapsedTimer sent;
    };

    UdpNodePinger(const QString& address, int port, const Options& options, ResultCallback onResult,
                  StopCallback onStop);
    void sendProbe();
    void finishProbe(Probe* probe, double delayMs, const std::optional<QByteArray>& answer);

    QHostAddress m_address;
    int m_port;
    Options m_options;
    ResultCallback m_onResult;
    StopCallback m_onStop;
    QTimer m_interval;
    int m_left;
    QList<Probe*> m_pending;
    QList<bool> m_latestLost;
    bool m_stopped = false;
};
