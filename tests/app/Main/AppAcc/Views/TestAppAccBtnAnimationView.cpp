// The application screen's start button on its own: what a click does on each face (on the round
// face, on the face's icon and on its text), the round face following the pointer only while it
// takes clicks, the percentage ring's runs (one that stops short stays there turning; one that
// reaches 100 hides the ring and runs the last completion only), and the running animation kept
// through the stop until the stopped face.
#include "AppTestEnv.h"
#include "AppTestMain.h"
#include "Common/PercentLabel.h"
#include "Main/AppAcc/Views/AppAccBtnAnimationView.h"
#include "Main/AppAcc/Views/AppAccBtnItemView.h"
#include "Main/AppAcc/Views/AppAccProgressBar.h"
#include "Main/AppAcc/Views/AppAccProgressBarView.h"

#include <QEnterEvent>
#include <QLabel>
#include <QTest>

namespace {

using Face = AppAccBtnAnimationView::Face;

void showFace(AppAccBtnAnimationView& view, Face face)
{
    switch (face) {
    case Face::start:
        view.btnView()->showStart();
        break;
    case Face::failed:
        view.btnView()->showFailed();
        break;
    case Face::running:
        view.btnView()->showSuccess();
        break;
    case Face::starting:
        view.btnView()->showConnecting();
        break;
    case Face::stopping:
        view.btnView()->showDisconnecting();
        break;
    }
}

} // namespace

class TestAppAccBtnAnimationView : public QObject {
    Q_OBJECT
private slots:
    void clicksByFace_data()
    {
        QTest::addColumn<Face>("face");
        QTest::addColumn<int>("starts");
        QTest::addColumn<int>("stops");
        QTest::addColumn<QStringList>("events");
        QTest::newRow("ready") << Face::start << 3 << 0 << QStringList{"acc_app_click"};
        QTest::newRow("failed") << Face::failed << 3 << 0 << QStringList{"acc_app_click"};
        QTest::newRow("running") << Face::running << 0 << 3 << QStringList{"acc_app_length", "acc_app_stop"};
        QTest::newRow("starting") << Face::starting << 0 << 0 << QStringList{};
        QTest::newRow("stopping") << Face::stopping << 0 << 0 << QStringList{};
    }
    void clicksByFace()
    {
        QFETCH(Face, face);
        QFETCH(int, starts);
        QFETCH(int, stops);
        QFETCH(QStringList, events);
        AppAccBtnAnimationView view;
        int started = 0;
        int stopped = 0;
        QStringList reported;
        view.startAccBlock = [&started]() { ++started; };
        view.stopAccBlock = [&stopped]() { ++stopped; };
        view.reportEvent = [&reported](const QString& event) { reported.append(event); };
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view, kTestWaitMs));
        showFace(view, face);
        QVERIFY(waitUntil([&]() { return view.face() == face; }));
        QWidget* faceView = view.btnView()->faceView(face);
        QVERIFY(faceView->isVisible());
        QCOMPARE(view.btnView()->accBtn()->isEnabled(), starts + stops > 0);

        // The round face away from the face's own views, the face's icon, the face's text.
        QTest::mouseClick(view.btnView()->accBtn(), Qt::LeftButton, {}, QPoint(95, 12));
        if (QWidget* icon = view.btnView()->faceButton(face)) {
            QTest::mouseClick(icon, Qt::LeftButton);
        } else {
            view.handleClick();
        }
        const QPoint text = faceView->geometry().center() + QPoint(0, faceView->height() / 2 - 4);
        QTest::mouseClick(view.btnView(), Qt::LeftButton, {}, text);
        QCOMPARE(started, starts);
        QCOMPARE(stopped, stops);
        QStringList expected;
        for (int i = 0; i < starts + stops; ++i) {
            expected += events;
        }
        QCOMPARE(reported, expected);
    }

    void roundFaceFollowsThePointerOnlyWhileItTakesClicks()
    {
        AppAccBtnAnimationView view;
        view.show();
        view.activateWindow(); // the pointer counts only in the active window
        QVERIFY(QTest::qWaitForWindowActive(&view, kTestWaitMs));
        AppAccBtnItemView* item = view.btnView()->accBtn();
        QEnterEvent enter(QPointF(95, 12), QPointF(95, 12), QPointF(95, 12));
        QEvent leave(QEvent::Leave);

        showFace(view, Face::starting);
        QVERIFY(waitUntil([&view]() { return view.face() == Face::starting; }));
        QCoreApplication::sendEvent(item, &enter);
        QCOMPARE(item->imageName(), "acc_btn_bg_img");
        // Drawn as it is, not greyed out.
        QCOMPARE(item->grab().toImage().pixelColor(95, 95).name(), "#1f6f5a");

        showFace(view, Face::start);
        QVERIFY(waitUntil([&view]() { return view.face() == Face::start; }));
        QCoreApplication::sendEvent(item, &enter);
        QCOMPARE(item->imageName(), "acc_btn_bg_img_hover");
        QCoreApplication::sendEvent(item, &leave);
        QCOMPARE(item->imageName(), "acc_btn_bg_img");
    }

    // A run that ends short of 100 stays at its end with the ring turning, and never finishes.
    void runShortOfTheEndStaysThere()
    {
        AppAccBtnAnimationView view;
        view.show();
        bool completed = false;
        view.showProgress(0, false, 30, 0.3, [&completed]() { completed = true; });
        AppAccProgressBarView* ring = view.progressView();
        QVERIFY(ring->isVisible());
        QVERIFY(view.ringRotating());
        QVERIFY(waitUntil([ring]() { return !ring->isRunning(); }));
        QCoreApplication::processEvents();
        QCOMPARE(ring->progressLabel()->plainText(), "30%");
        QCOMPARE(ring->progressLabel()->color(), QColor("#C9CACB"));
        QVERIFY(ring->isVisible());
        QVERIFY(view.ringRotating());
        QVERIFY(!completed);

        // A run continued from the value shown starts there.
        view.showProgress(0, true, 60, 10);
        QCOMPARE(ring->currentValue(), 30);
    }

    // A run that reaches 100 shows 100%, stops and hides the ring, then runs the completion of the
    // last call only.
    void runToTheEndRunsTheLastCompletion()
    {
        AppAccBtnAnimationView view;
        view.show();
        int first = 0;
        int last = 0;
        view.showProgress(0, false, 100, 0.2, [&first]() { ++first; });
        view.showProgress(0, true, 100, 0.3, [&last]() { ++last; });
        AppAccProgressBarView* ring = view.progressView();
        QVERIFY(waitUntil([&last]() { return last == 1; }));
        QCOMPARE(first, 0);
        QCOMPARE(ring->progressLabel()->plainText(), "100%");
        QVERIFY(!view.ringRotating());
        QCOMPARE(ring->progressBar()->angle(), 0.0); // back at its start
        QVERIFY(!ring->isAnimation);
        QVERIFY(ring->isHidden());
        QTest::qWait(100);
        QCOMPARE(last, 1); // once
    }

    // A finish already on its way when the acceleration stops is dropped: the stopped face stays.
    void stoppingDropsAFinishOnItsWay()
    {
        AppAccBtnAnimationView view;
        view.show();
        bool completed = false;
        view.showProgress(0, false, 100, 60, [&completed]() { completed = true; });
        view.progressView()->fininskBlock(); // as the run reaching 100 calls it
        view.showStopped(false);
        QTest::qWait(50);
        QVERIFY(!completed);
        QVERIFY(view.progressView()->isHidden());
        QVERIFY(!view.ringRotating());

        view.showProgress(0, false, 100, 60, [&completed]() { completed = true; });
        view.progressView()->fininskBlock();
        QVERIFY(waitUntil([&completed]() { return completed; }));
    }

    void runningAnimationLastsUntilStopped()
    {
        AppAccBtnAnimationView view;
        view.show();
        view.showAccelerating();
        QVERIFY(waitUntil([&view]() { return view.face() == Face::running; }));
        QVERIFY(view.accingAnimationShown());
        view.showDisconnecting();
        QVERIFY(waitUntil([&view]() { return view.face() == Face::stopping; }));
        QVERIFY(view.accingAnimationShown());
        QVERIFY(view.progressView()->isHidden());
        view.showStopped(true);
        QVERIFY(waitUntil([&view]() { return view.face() == Face::failed; }));
        QVERIFY(!view.accingAnimationShown());
        const auto labels = view.btnView()->faceView(Face::failed)->findChildren<QLabel*>();
        QCOMPARE(labels.size(), 1);
        QCOMPARE(labels.first()->text(), "加速失败，重新加速");
    }
};

CORVANE_TEST_MAIN(TestAppAccBtnAnimationView)
#include "TestAppAccBtnAnimationView.moc"
