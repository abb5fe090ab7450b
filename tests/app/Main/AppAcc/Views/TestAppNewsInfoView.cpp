// The application screen's news panel with one, five and ten long entries: 314 points wide and as
// tall as its rows up to four, the rows from its top edge one under the other, the rest reached by scrolling, the thin
// scroller 5 points inside its ends, and each row reported as seen once it comes into view.
#include "AppTestMain.h"
#include "Common/OverlayScroller.h"
#include "Common/RowListView.h"
#include "Common/ScrollViews.h"
#include "GuiTestHelpers.h"
#include "Main/AppAcc/ViewControllers/AppNewAccViewController.h"
#include "Main/AppAcc/Views/AppOperateViews.h"
#include "ScriptedAcceleration.h"

#include <QScrollBar>
#include <QWheelEvent>

class TestAppNewsInfoView : public ScriptedScreensTest {
    Q_OBJECT
private:
    std::unique_ptr<QWidget> m_window;
    AppNewAccViewController* m_screen = nullptr;

    void afterScreensInit() override
    {
        m_window = std::make_unique<QWidget>();
        m_window->resize(1000, 660);
        m_screen = new AppNewAccViewController(*m_screens, m_window.get());
        m_screen->resize(1000, 660);
    }
    void beforeScreensCleanup() override
    {
        closeAllWindows();
        m_window.reset();
    }

    // The wheel turned down by one notch over the list.
    static void wheelDown(RowListView* list)
    {
        QWidget* view = list->viewport();
        const QPointF at(view->width() / 2.0, view->height() / 2.0);
        QWheelEvent wheel(at, view->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(view, &wheel);
    }

private slots:
    void rowsInThePanel_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("panelHeight");
        QTest::addColumn<QList<int>>("firstInView");
        QTest::newRow("one") << 1 << 36 << QList<int>{0};
        QTest::newRow("five") << 5 << 144 << QList<int>{0, 1, 2, 3};
        QTest::newRow("ten") << 10 << 144 << QList<int>{0, 1, 2, 3};
    }
    void rowsInThePanel()
    {
        QFETCH(int, count);
        QFETCH(int, panelHeight);
        QFETCH(QList<int>, firstInView);
        QJsonArray news;
        for (int i = 0; i < count; ++i) {
            news.append(QJsonObject{
                {"name", QStringLiteral("会员专享：全新加速线路上线，海外应用访问更快更稳定（第%1期）").arg(i)},
                {"redirect_way", "EXTERNAL_WEB"},
                {"redirect_content", "https://example.org/news"}});
        }
        m_server.setState("app_news", news);
        m_window->show(); // appearing loads the news
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        AppNewsInfoView* panel = m_screen->newsView();
        QVERIFY(waitUntil([panel, count]() { return panel->rows().size() == count; }, 15000));
        QVERIFY(waitUntil([panel, panelHeight]() { return panel->isVisible() && panel->height() == panelHeight; }));
        QCOMPARE(m_screen->newsHeight(), panelHeight);
        QCOMPARE(panel->width(), 314); // long titles do not widen it
        RowListView* list = panel->scrollView();
        QCOMPARE(list->geometry(), panel->rect());
        const QList<AppNewsItemView*> rows = panel->rows();
        for (int i = 0; i < rows.size(); ++i) {
            // From the panel's top edge, one under the other, as wide as the panel.
            QCOMPARE(QRect(rows.at(i)->mapTo(panel, QPoint(0, 0)), rows.at(i)->size()),
                     QRect(0, i * AppNewsItemView::RowHeight, panel->width(), AppNewsItemView::RowHeight));
        }
        QCOMPARE(list->rowsInView(), firstInView);
        QCOMPARE(reportedEvents(QStringLiteral("app_notice_view")), firstInView.size());

        // The wheel brings in every row down to the last, which ends at the panel's bottom.
        for (int notch = 0; notch < 50 && list->verticalScrollBar()->value() < list->verticalScrollBar()->maximum();
             ++notch) {
            wheelDown(list);
        }
        const QRect last(rows.last()->mapTo(panel, QPoint(0, 0)), rows.last()->size());
        QCOMPARE(last.bottom() + 1, panel->height());
        QCOMPARE(reportedEvents(QStringLiteral("app_notice_view")), count);

        // Under the pointer the scroller shows, 5 points inside both ends, once there is more to see.
        enter(list);
        QCOMPARE(list->scrollerShown(), count > 4);
        QCOMPARE(list->scroller()->geometry(),
                 QRect(panel->width() - OverlayScroller::Width, 5, OverlayScroller::Width, panelHeight - 10));
        leave(list);
    }
};

CORVANE_TEST_MAIN(TestAppNewsInfoView)
#include "TestAppNewsInfoView.moc"
