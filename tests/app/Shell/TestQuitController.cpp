// The one quit path with a fake acceleration manager: quitting while idle ends at once; while a
// start is connecting, the start is stopped and the app ends only once the stop has reported;
// while accelerating, the user is asked, and only "确定" stops (and waits for the report) and quits.
#include "AppTestMain.h"
#include "Common/CVCustomerIconTitleAlertWindow.h"
#include "Common/HoverStyleButton.h"
#include "ModalHelpers.h"
#include "Shell/AccelerationControl.h"
#include "Shell/QuitController.h"

#include <QTest>

namespace {

class FakeAcceleration : public AccelerationControl {
public:
    bool accelerating = false;
    bool connecting = false;
    int stops = 0;
    std::function<void()> pendingDone;

    bool isAccelerating() const override { return accelerating; }
    bool isConnecting() const override { return connecting; }
    void stopAcc(std::function<void()> done) override
    {
        ++stops;
        pendingDone = std::move(done);
    }
    // The helper reports that the stop and the report have left.
    void reportStopped()
    {
        accelerating = connecting = false;
        if (pendingDone) {
            auto done = std::move(pendingDone);
            done();
        }
    }
};

} // namespace

class TestQuitController : public QObject {
    Q_OBJECT
private:
    FakeAcceleration m_acceleration;
    int m_terminations = 0;
    std::unique_ptr<QuitController> m_quit;

private slots:
    void init()
    {
        m_acceleration = FakeAcceleration();
        m_terminations = 0;
        m_quit = std::make_unique<QuitController>(m_acceleration, [this]() { ++m_terminations; });
    }

    void idleQuitsAtOnce()
    {
        QCOMPARE(m_quit->requestQuit(), QuitController::Outcome::quitNow);
        QCOMPARE(m_terminations, 1);
        QCOMPARE(m_acceleration.stops, 0);
    }

    void connectingStopsTheStartFirst()
    {
        m_acceleration.connecting = true;
        QCOMPARE(m_quit->requestQuit(), QuitController::Outcome::stopping);
        QVERIFY(QApplication::activeModalWidget() == nullptr); // nothing to confirm
        QCOMPARE(m_acceleration.stops, 1);
        QCOMPARE(m_terminations, 0);                                        // not before the stop has left
        QCOMPARE(m_quit->requestQuit(), QuitController::Outcome::stopping); // a second ask changes nothing
        QCOMPARE(m_acceleration.stops, 1);
        m_acceleration.reportStopped();
        QCOMPARE(m_terminations, 1);
    }

    void acceleratingAsks_data()
    {
        QTest::addColumn<int>("button"); // 0 取消, 1 确定, -1 the close button
        QTest::addColumn<bool>("quits");
        QTest::newRow("cancel") << 0 << false;
        QTest::newRow("close button") << -1 << false;
        QTest::newRow("confirm") << 1 << true;
    }

    void acceleratingAsks()
    {
        QFETCH(int, button);
        QFETCH(bool, quits);
        m_acceleration.accelerating = true;
        QString title;
        QStringList buttons;
        auto found = answerNextModal<CVCustomerIconTitleAlertWindow>(
            [&title, &buttons, button](CVCustomerIconTitleAlertWindow* alert) {
                title = alert->titleText();
                buttons = alert->buttonTitles();
                QVERIFY(alert->closeButton()->isVisibleTo(alert));
                alert->clickButton(button);
            });
        const QuitController::Outcome outcome = m_quit->requestQuit();
        QVERIFY(found->found);
        QCOMPARE(title, "退出应用");
        QCOMPARE(buttons, (QStringList{"取消", "确定"}));
        QCOMPARE(outcome, quits ? QuitController::Outcome::stopping : QuitController::Outcome::cancelled);
        QCOMPARE(m_acceleration.stops, quits ? 1 : 0);
        QCOMPARE(m_terminations, 0); // confirmed or not, nothing ends before the stop has left
        if (quits) {
            m_acceleration.reportStopped();
            QCOMPARE(m_terminations, 1);
        } else {
            QVERIFY(m_acceleration.accelerating);
        }
    }

    void noQuestionsAtSessionEnd()
    {
        m_acceleration.accelerating = true;
        QCOMPARE(m_quit->requestQuit(false), QuitController::Outcome::stopping);
        QCOMPARE(m_acceleration.stops, 1);
        m_acceleration.reportStopped();
        QCOMPARE(m_terminations, 1);
    }

    void aStopThatNeverReportsStillQuits()
    {
        m_acceleration.connecting = true;
        m_quit->setStopTimeout(200);
        m_quit->requestQuit();
        QTRY_COMPARE_WITH_TIMEOUT(m_terminations, 1, kTestWaitMs);
        m_acceleration.reportStopped(); // a late report ends nothing twice
        QCOMPARE(m_terminations, 1);
    }
};

CORVANE_TEST_MAIN(TestQuitController)
#include "TestQuitController.moc"
