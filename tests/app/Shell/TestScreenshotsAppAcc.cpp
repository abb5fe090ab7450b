// The application screen as a user sees it, kept as pictures in the screenshot folder: the screen
// idle with its notice, news and applications, hovered, pressed, starting, running, stopping and
// after a failed start; the node choice panel with its areas, an area loading, an area open with
// nodes of every quality, a hovered row, the badge of the line in use and the load errors; the
// mode chooser, the panel of every application and the automatic choice's button view; ten news
// entries scrolled to their end. A notice longer than its bar scrolls; the node panel's rows keep
// their views across reloads, so that a turning spinner goes on turning.
#include "AppScreenFixtures.h"
#include "AppTestMain.h"
#include "Common/AppImages.h"
#include "Common/CVHoverButton.h"
#include "Common/HoverReportingButtons.h"
#include "Common/ImageViews.h"
#include "Common/RowListView.h"
#include "GuiTestHelpers.h"
#include "Main/AppAcc/ViewControllers/AppNewAccViewController.h"
#include "Main/AppAcc/Views/AccAppListView.h"
#include "Main/AppAcc/Views/AccModeChooseView.h"
#include "Main/AppAcc/Views/AccNodeChooseView.h"
#include "Main/AppAcc/Views/AppAccBtnAnimationView.h"
#include "Main/AppAcc/Views/AppOperateViews.h"
#include "Main/AppAcc/Views/MarqueeLabel.h"
#include "Main/AppAcc/Views/NodeChooseView.h"
#include "Main/GameAcc/Views/ViewStyle.h"
#include "Main/GameAccDetail/GameAccDetailView.h"
#include "Screenshots.h"
#include "ScriptedAcceleration.h"
#include "UdpEchoResponders.h"

#include <QScrollBar>

namespace {

using Face = AppAccBtnAnimationView::Face;

} // namespace

class TestScreenshotsAppAcc : public ScriptedScreensTest {
    Q_OBJECT
private:
    std::unique_ptr<QWidget> m_window;
    AppNewAccViewController* m_screen = nullptr;

    void afterScreensInit() override
    {
        m_server.setState("app_notices", QJsonArray{QJsonObject{{"id", 3},
                                                                {"notice_title", "应用加速线路升级，体验更流畅"},
                                                                {"redirect_way", "EXTERNAL_WEB"},
                                                                {"redirect_content", "https://example.org/n"}}});
        m_server.setState("app_news", QJsonArray{QJsonObject{{"name", "新线路上线"}, {"redirect_way", "NO_REDIRECT"}},
                                                 QJsonObject{{"name", "会员活动进行中"},
                                                             {"redirect_way", "EXTERNAL_WEB"},
                                                             {"redirect_content", "https://example.org/a"}}});
        m_window = std::make_unique<QWidget>();
        ViewStyle::setDarkPage(m_window.get()); // the screen paints no ground of its own
        m_window->resize(1000, 660);
        m_screen = new AppNewAccViewController(*m_screens, m_window.get());
        m_screen->resize(1000, 660);
        m_ctx->appAcc.setStartDelayMs(300);
        m_window->show();
        m_window->activateWindow(); // hover looks follow the pointer only in the active window
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    }
    void beforeScreensCleanup() override
    {
        closeAllWindows();
        m_window.reset();
    }

    void keep(const QString& name)
    {
        QTest::qWait(400); // pictures and slides settle
        QVERIFY(saveScreenshot(m_window.get(), name));
    }
    bool face(Face expected)
    {
        return waitUntil([this, expected]() { return m_screen->accAnimationView()->face() == expected; });
    }
    bool accelerate()
    {
        m_screen->startAccTapped();
        if (!waitUntil([this]() { return gameStarts().size() == 1; })) {
            return false;
        }
        play(EAcceleratorStatus::connecting);
        play(EAcceleratorStatus::on);
        return face(Face::running);
    }
    // Opens the node panel and waits for its areas.
    AccNodeChooseView* nodePanel()
    {
        AccNodeChooseView* panel = m_screen->nodeChooseView();
        m_screen->nodeRowClicked();
        return waitUntil([panel]() { return panel->dataSource().size() == 6; }) ? panel : nullptr;
    }

private slots:
    void screenIdleStartingAndFailed()
    {
        QVERIFY(waitUntil([this]() { return m_screen->appListView()->apps().size() == 2; }));
        keep(QStringLiteral("app-screen-idle"));
        enter(m_screen->modeSelectView());
        QVERIFY(waitUntil([this]() { return m_screen->newsView()->rows().size() == 2; }));
        enter(m_screen->newsView()->rows().at(1));
        keep(QStringLiteral("app-screen-hover"));
        leave(m_screen->modeSelectView());
        leave(m_screen->newsView()->rows().at(1));
        // The start button's press: it shrinks a little and comes back.
        m_screen->accAnimationView()->playClickAnimation({});
        QTest::qWait(AppAccBtnAnimationView::PressMs / 3);
        QVERIFY(saveScreenshot(m_window.get(), QStringLiteral("app-screen-start-pressed")));
        QTest::qWait(AppAccBtnAnimationView::PressMs);

        m_ctx->appAcc.setStartDelayMs(3000);
        m_screen->startAccTapped();
        QVERIFY(face(Face::starting));
        keep(QStringLiteral("app-screen-starting"));
        QVERIFY(waitUntil([this]() { return gameStarts().size() == 1; }));
        play(EAcceleratorStatus::connecting);
        play(EAcceleratorStatus::off, 1009, QString());
        QVERIFY(face(Face::failed));
        QVERIFY(waitUntil([this]() { return m_screen->serviceBtn()->isVisible(); }));
        keep(QStringLiteral("app-screen-failed"));
    }

    void screenAccelerating()
    {
        QVERIFY(accelerate());
        keep(QStringLiteral("app-screen-accelerating"));
        AccNodeChooseView* panel = nodePanel();
        QVERIFY(panel);
        QVERIFY(
            waitUntil([panel]() { return !panel->rowViews().isEmpty() && panel->rowViews().first()->badgeShown(); }));
        keep(QStringLiteral("app-node-choice-accelerating"));
        panel->dismiss();
        QVERIFY(waitUntil([panel]() { return !panel->isVisible(); }));

        // Stopping: the helper reports disconnecting and, for the picture, not yet off.
        m_helper.set(QStringLiteral("on_disconnect"), QJsonArray{QJsonArray{0.0, QJsonObject{{"status", 4}}}});
        m_screen->stopAccTapped();
        QVERIFY(face(Face::stopping));
        keep(QStringLiteral("app-screen-stopping"));
        play(EAcceleratorStatus::off);
        QVERIFY(face(Face::start));
    }

    void nodeChoice()
    {
        UdpEchoResponders nodes(QJsonArray{QJsonObject{{"bind", "127.0.0.2"}, {"delay_ms", 35}},
                                           QJsonObject{{"bind", "127.0.0.3"}, {"delay_ms", 250}},
                                           QJsonObject{{"bind", "127.0.0.4"}, {"delay_ms", 400}},
                                           QJsonObject{{"bind", "127.0.0.5"}, {"silent", true}}});
        QVERIFY(nodes.ok());
        QJsonArray list;
        const QStringList names{"香港-35ms", "香港-250ms", "香港-400ms", "香港-无响应"};
        for (int i = 0; i < names.size(); ++i) {
            list.append(QJsonObject{{"name", names.at(i)},
                                    {"sip", QStringLiteral("127.0.0.%1").arg(i + 2)},
                                    {"udping_port", nodes.port(i)},
                                    {"sid", i + 1}});
        }
        m_server.setState("app_nodes", QJsonObject{{"hk", list}});
        AccNodeChooseView* panel = nodePanel();
        QVERIFY(panel);
        panel->setProbeWindowMs(1500);
        QVERIFY(
            waitUntil([panel]() { return panel->contentBox()->x() == panel->width() - panel->contentBox()->width(); }));
        keep(QStringLiteral("app-node-choice"));
        enter(panel->rowViews().at(0));
        enter(panel->rowViews().at(4));
        keep(QStringLiteral("app-node-choice-hover"));
        leave(panel->rowViews().at(0));
        leave(panel->rowViews().at(4));
        panel->handleSelection(2);
        QVERIFY(panel->rowViews().at(2)->loadingShown());
        keep(QStringLiteral("app-node-choice-loading"));
        QVERIFY(waitUntil([panel]() { return panel->dataSource().size() == 10; }, 10000));
        enter(panel->rowViews().at(4));
        keep(QStringLiteral("app-node-choice-nodes"));
    }

    // A notice that fits the bar stands still; a longer one scrolls to the left without end.
    void noticeScrollsWhenLong()
    {
        MarqueeLabel* label = m_screen->noticeLabel();
        QVERIFY(waitUntil([label]() { return label->isVisible() && !label->text().isEmpty(); }));
        QVERIFY(!label->isScrolling());
        const QString longTitle = QStringLiteral("应用加速线路升级，").repeated(8);
        m_server.setState("app_notices", QJsonArray{QJsonObject{{"id", 4}, {"notice_title", longTitle}}});
        m_screen->loadOperateData({static_cast<int>(EOperateDataType::notice)});
        QVERIFY(waitUntil([label, longTitle]() { return label->text() == longTitle; }));
        QVERIFY(label->isScrolling());
        QVERIFY(waitUntil([label]() { return label->offset() > 20; }));
        keep(QStringLiteral("app-screen-long-notice"));
    }

    // Ten news entries with long titles: four rows in the panel, scrolled to the end under the pointer.
    void manyNews()
    {
        QJsonArray news;
        for (int i = 1; i <= 10; ++i) {
            news.append(QJsonObject{
                {"name", QStringLiteral("第%1期：全新加速线路上线，海外应用访问更快更稳定，会员专享").arg(i)},
                {"redirect_way", i % 2 ? "EXTERNAL_WEB" : "NO_REDIRECT"},
                {"redirect_content", "https://example.org/a"}});
        }
        AppNewsInfoView* panel = m_screen->newsView();
        QVERIFY(waitUntil([panel]() { return panel->rows().size() == 2; })); // the appearance's load
        m_server.setState("app_news", news);
        m_screen->loadOperateData({static_cast<int>(EOperateDataType::news)});
        QVERIFY(waitUntil([panel]() { return panel->rows().size() == 10 && panel->height() == 144; }));
        RowListView* list = panel->scrollView();
        QVERIFY(waitUntil([list]() { return list->verticalScrollBar()->maximum() > 0; }));
        list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
        enter(list);
        enter(panel->rows().last());
        keep(QStringLiteral("app-screen-many-news"));
        leave(panel->rows().last());
        leave(list);
    }

    // A reload (here: a second area opened while the first still loads) keeps every row's view, and
    // the first area's spinner goes on turning rather than starting over.
    void nodeRowsKeepTheirViews()
    {
        m_server.mode("/api/client/get_support_node", "slow", -1, 1.0);
        AccNodeChooseView* panel = nodePanel();
        QVERIFY(panel);
        panel->handleSelection(2);
        AccServerNodeListCellView* first = panel->rowViews().at(2);
        QVERIFY(first->loadingShown());
        // A spinner that starts (over) stands at 0 until its next step.
        QVERIFY(waitUntil([first]() { return first->loadingView()->angle() != 0; }));
        const QList<AccServerNodeListCellView*> before = panel->rowViews();
        panel->handleSelection(4);
        QCOMPARE(panel->rowViews(), before);
        QVERIFY(panel->rowViews().at(4)->loadingShown());
        QVERIFY(first->loadingShown());
        QVERIFY(first->loadingView()->isRotating());
        QVERIFY2(first->loadingView()->angle() != 0, "the spinner started over");
    }

    // Loading the areas (the HUD), the areas failing (the error view, until its retry), an area's
    // nodes failing (the toast); the close button.
    void nodeChoiceLoadingAndErrors()
    {
        const QString areas = QStringLiteral("/api/common_bll/v1/game_zone_list");
        m_server.mode(areas, "slow", 1, 3.0);
        m_screen->nodeRowClicked();
        AccNodeChooseView* panel = m_screen->nodeChooseView();
        QVERIFY(
            waitUntil([panel]() { return panel->contentBox()->x() == panel->width() - panel->contentBox()->width(); }));
        QVERIFY(saveScreenshot(m_window.get(), QStringLiteral("app-node-choice-loading-areas")));
        QVERIFY(waitUntil([panel]() { return panel->dataSource().size() == 6; }));

        panel->dismiss();
        QVERIFY(waitUntil([panel]() { return !panel->isVisible(); }));

        m_server.answer(areas, 500, QJsonObject(), 1);
        m_screen->nodeRowClicked();
        QVERIFY(waitUntil([panel]() { return panel->loadErrorShown(); }));
        keep(QStringLiteral("app-node-choice-error"));
        panel->reGetServerAction();
        QVERIFY(waitUntil([panel]() { return panel->dataSource().size() == 6; }));
        QVERIFY(!panel->loadErrorShown());

        m_server.answer(QStringLiteral("/api/client/get_support_node"), 500, QJsonObject(), 1);
        panel->handleSelection(2);
        QVERIFY(waitUntil([panel]() { return !panel->dataSource().at(2)->loading; }));
        QVERIFY(saveScreenshot(m_window.get(), QStringLiteral("app-node-choice-nodes-failed")));

        // The grey cross, white under the pointer, closes the panel.
        KVHoverButton* close = panel->closeBtn();
        QVERIFY(close && close->isVisible() && panel->contentBox()->isAncestorOf(close));
        const QSize side = close->iconSize();
        QCOMPARE(close->icon().pixmap(side).toImage(), Ui::icon("icon_common_alert_close").pixmap(side).toImage());
        enter(close);
        QCOMPARE(close->icon().pixmap(side).toImage(),
                 Ui::icon("icon_common_alert_close_hover").pixmap(side).toImage());
        QTest::mouseClick(close, Qt::LeftButton, {}, close->rect().center());
        QVERIFY(!panel->isShowing());
    }

    void sidePanels()
    {
        m_screen->modeRowClicked();
        AccModeChooseView* modes = m_screen->modeChooseView();
        QVERIFY(
            waitUntil([modes]() { return modes->contentBox()->x() == modes->width() - modes->contentBox()->width(); }));
        enter(modes->actionButton(AccModeChooseView::AccMode::global));
        keep(QStringLiteral("app-mode-chooser"));
        modes->dismiss();
        QVERIFY(waitUntil([modes]() { return !modes->isVisible(); }));

        QVERIFY(waitUntil([this]() { return m_screen->appListView()->apps().size() == 2; }));
        m_screen->moreBtn()->click();
        AccAppMoreListView* more = m_screen->appMoreView();
        QVERIFY(waitUntil([more]() { return more->contentBox()->x() == more->width() - more->contentBox()->width(); }));
        keep(QStringLiteral("app-more-applications"));
        // Ten applications: the screen's panel shows eight of them, this one all ten.
        m_server.setState("speedup_apps", supportedApplications(10));
        m_screen->requestSupportApps();
        QVERIFY(waitUntil([more]() { return more->appListView()->apps().size() == 10; }));
        keep(QStringLiteral("app-more-applications-ten"));

        QWidget page;
        ViewStyle::setDarkPage(&page);
        page.resize(280, 80);
        auto* automatic = new NodeChooseView(&page);
        automatic->setGeometry(20, 20, 240, 40);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QVERIFY(saveScreenshot(&page, QStringLiteral("app-node-choose-button")));
    }
};

CORVANE_TEST_MAIN(TestScreenshotsAppAcc)
#include "TestScreenshotsAppAcc.moc"
