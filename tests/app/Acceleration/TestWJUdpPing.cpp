// The UDP echo probe against a responder on loopback: delay, the node's "default" area delay and
// the loss window, probes that get no answer, a bound below one second, and the series' end.
#include "Acceleration/WJUdpPing.h"
#include "AppTestEnv.h"
#include "AppTestMain.h"
#include "UdpProbeResponder.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {

struct Result {
    double delay;
    qint64 areaDelay;
    double loss;
};

} // namespace

class TestWJUdpPing : public QObject {
    Q_OBJECT
private slots:
    void answeredSeries()
    {
        UdpProbeResponder responder(20);
        QList<Result> results;
        bool stopped = false;
        WJUdpPingTool::startPing(
            "127.0.0.1", responder.port(), 2, 0.1, 1,
            [&results](double delay, qint64 area, double loss, const std::optional<QByteArray>&) {
                results.append({delay, area, loss});
            },
            [&stopped] { stopped = true; });
        QVERIFY(waitUntil([&stopped] { return stopped; }));
        QCOMPARE(results.size(), 2);
        for (const Result& result : results) {
            QVERIFY(result.delay >= 20 && result.delay < 1000);
            QCOMPARE(result.areaDelay, 33);
            QCOMPARE(result.loss, 0.0);
        }
        // The probe is {"data": the send time} without blanks.
        QCOMPARE(responder.probes().size(), 2);
        const QJsonObject probe = QJsonDocument::fromJson(responder.probes().first()).object();
        QVERIFY(probe.value("data").toString().toDouble() > 1.7e9);
        QVERIFY(!responder.probes().first().contains(' '));
    }

    void lossWindow_data()
    {
        QTest::addColumn<int>("window");
        QTest::addColumn<double>("firstLoss");
        QTest::newRow("window 1: the latest probe alone") << 1 << 1.0;
        QTest::newRow("window 5: unfilled entries count as received") << 5 << 0.2;
    }
    void lossWindow()
    {
        QFETCH(int, window);
        QFETCH(double, firstLoss);
        UdpProbeResponder silent(0, true);
        QList<Result> results;
        WJUdpPingTool::startPing(
            "127.0.0.1", silent.port(), 1, 0.1, window,
            [&results](double delay, qint64 area, double loss, const std::optional<QByteArray>&) {
                results.append({delay, area, loss});
            },
            {}, 0.2);
        QVERIFY(waitUntil([&results] { return !results.isEmpty(); }));
        QCOMPARE(results.first().delay, 0.0);
        QCOMPARE(results.first().areaDelay, 0);
        QCOMPARE(results.first().loss, firstLoss);
    }

    // A bound below one second is still a time-out of that length, not of zero seconds.
    void boundBelowOneSecondStillWaits()
    {
        UdpProbeResponder responder(100);
        QList<Result> results;
        WJUdpPingTool* tool = WJUdpPingTool::startPing(
            "127.0.0.1", responder.port(), -1, 0.3, 1,
            [&results](double delay, qint64 area, double loss, const std::optional<QByteArray>&) {
                results.append({delay, area, loss});
            },
            {}, 0.5);
        QVERIFY(waitUntil([&results] { return results.size() >= 2; }));
        tool->stopPing();
        for (const Result& result : results) {
            QVERIFY(result.delay >= 100);
            QCOMPARE(result.loss, 0.0);
        }
        // Stopped: nothing more arrives.
        const qsizetype count = results.size();
        QTest::qWait(700);
        QCOMPARE(results.size(), count);
    }

    // A node on the local network answers in a fraction of a millisecond: that is a measured
    // delay, not a lost probe.
    void answerBelowOneMillisecondIsMeasured()
    {
        UdpProbeResponder responder(0);
        QList<Result> results;
        bool stopped = false;
        WJUdpPingTool::startPing(
            "127.0.0.1", responder.port(), 5, 0.05, 4,
            [&results](double delay, qint64 area, double loss, const std::optional<QByteArray>&) {
                results.append({delay, area, loss});
            },
            [&stopped] { stopped = true; });
        QVERIFY(waitUntil([&stopped] { return stopped; }));
        QCOMPARE(results.size(), 5);
        for (const Result& result : results) {
            QVERIFY2(result.delay > 0 && result.delay < 1000, qPrintable(QString::number(result.delay)));
            QCOMPARE(result.loss, 0.0);
        }
    }

    void slowAnswerCountsAsLost()
    {
        UdpProbeResponder responder(400);
        QList<Result> results;
        WJUdpPingTool::startPing(
            "127.0.0.1", responder.port(), 1, 0.1, 1,
            [&results](double delay, qint64 area, double loss, const std::optional<QByteArray>&) {
                results.append({delay, area, loss});
            },
            {}, 0.2);
        QVERIFY(waitUntil([&results] { return !results.isEmpty(); }));
        QCOMPARE(results.first().delay, 0.0);
        QCOMPARE(results.first().loss, 1.0);
        QTest::qWait(400); // the late answer reaches no callback
        QCOMPARE(results.size(), 1);
    }
};

CORVANE_TEST_GUILESS_MAIN(TestWJUdpPing)
#include "TestWJUdpPing.moc"
