// The application screen driven by a scripted stand-in of the acceleration manager: the mode
// chooser (its marks under the pointer, the selector rows' arrows and values, the side panels' close
// buttons, the applications' "更多 " button), the start button through its faces, failed starts on
// automatic and chosen nodes, the supported applications' grids, the automatic choice's button view,
// the node panel ranking the nodes of an area by UDP echo latency against real responders, with
// lists of an earlier showing left alone, and its rows' mark of the line in use.
#include "Acceleration/PrivilegedHelperManager.h"
#include "AppScreenFixtures.h"
#include "AppTestMain.h"
#include "Common/Animations.h"
#include "Common/AppImages.h"
#include "Common/CVCustomerIconTitleAlertWindow.h"
#include "Common/CVHoverButton.h"
#include "Common/EventViews.h"
#include "Common/HoverReportingButtons.h"
#include "Common/KVCustomHoverView.h"
#include "Common/OverlayScroller.h"
#include "GuiTestHelpers.h"
#include "Main/AppAcc/ViewControllers/AppNewAccViewController.h"
#include "Main/AppAcc/Views/AccAppListView.h"
#include "Main/AppAcc/Views/AccNodeChooseView.h"
#include "Main/AppAcc/Views/AppAccBtnAnimationView.h"
#include "Main/AppAcc/Views/AppListItemView.h"
#include "Main/AppAcc/Views/AppOperateViews.h"
#include "Main/AppAcc/Views/NodeChooseView.h"
#include "Main/GameAcc/Views/ViewStyle.h"
#include "Main/GameAccDetail/GameAccDetailView.h"
#include "Main/GameAccDetail/GameScreens.h"
#include "Main/Home/MainScreens.h"
#include "Main/Home/MainViewController.h"
#include "ModalHelpers.h"
#include "Screenshots.h"
#include "ScriptedAcceleration.h"
#include "UdpEchoResponders.h"

#include "Common/WJToastView.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QFile>
#include <QGraphicsEffect>
#include <QLabel>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTimer>
#include <utility>

namespace {

using Face = AppAccBtnAnimationView::Face;
using Mode = AccModeChooseView::AccMode;
const QString SupportNode = QStringLiteral("/api/client/get_support_node");
const QString LogUpload = QStringLiteral("/api/common_bll/v1/external/all_log/action/upload");
const QString LoginStatus = QStringLiteral("/api/common_bll/v2/member/login_status");

// A widget that counts the presses that reach it.
class PressCountingWidget : public QWidget {
public:
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

QList<SupportAccAppInfo> someApps(int count)
{
    QList<SupportAccAppInfo> apps;
    for (int i = 0; i < count; ++i) {
        apps.append(SupportAccAppInfo::fromJson(
            QJsonObject{{"app_name", QStringLiteral("应用%1").arg(i)},
                        {"app_package_name", QStringLiteral("org.example.none%1").arg(i)}}));
    }
    return apps;
}

QStringList names(const QList<NodeRow>& rows)
{
    QStringList list;
    for (const NodeRow& row : rows) {
        switch (row->type) {
        case NodeListWrapperModel::ListCellType::autoServer:
            list.append("auto");
            break;
        case NodeListWrapperModel::ListCellType::spacing:
            list.append("-");
            break;
        case NodeListWrapperModel::ListCellType::server:
            list.append("area:" + row->serverInfo->areaNameEn);
            break;
        case NodeListWrapperModel::ListCellType::node:
            list.append(row->nodeInfo->name);
            break;
        }
    }
    return list;
}

// Counts the mouse presses that reach a widget.
class PressCounter : public QObject {
public:
    int presses = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        presses += event->type() == QEvent::MouseButtonPress ? 1 : 0;
        return QObject::eventFilter(watched, event);
    }
};

// Whether the button shows the app's picture of that name.
bool showsImage(const QAbstractButton* button, const QString& name)
{
    const QSize size = button->iconSize();
    return !button->icon().isNull() && button->icon().pixmap(size).toImage() == Ui::icon(name).pixmap(size).toImage();
}

// The main window's screens: the application screen on the test's screens, a blank game screen.
class ApplicationScreenOnly : public MainScreens {
public:
    explicit ApplicationScreenOnly(GameScreens& screens) : m_screens(screens) {}
    QWidget* makeAppAccScreen(AppContext&) override
    {
        screen = new AppNewAccViewController(m_screens);
        return screen;
    }
    QWidget* makeGameAccScreen(AppContext&) override { return new QWidget; }
    bool isGameStartUnderWay() const override { return false; }
    void dismissGameDetail() override {}

    AppNewAccViewController* screen = nullptr;

private:
    GameScreens& m_screens;
};

// Whether the widget lies whole inside each of its ancestors up to `top`, so that none of it is cut.
bool wholeIn(const QWidget* widget, const QWidget* top)
{
    for (const QWidget* w = widget; w != top; w = w->parentWidget()) {
        if (!w->parentWidget() || !w->parentWidget()->rect().contains(w->geometry())) {
            return false;
        }
    }
    return true;
}

} // namespace

class TestAppNewAccViewController : public ScriptedScreensTest {
    Q_OBJECT
private:
    std::unique_ptr<QWidget> m_window;
    AppNewAccViewController* m_screen = nullptr;

    // Opens the mode chooser, or the panel of every application through "更多 ", and returns it.
    SlideInPanel* openSidePanel(bool modes)
    {
        if (modes) {
            m_screen->modeRowClicked();
            return m_screen->modeChooseView();
        }
        m_screen->moreBtn()->click();
        return m_screen->appMoreView();
    }

    void afterScreensInit() override
    {
        m_window = std::make_unique<QWidget>();
        ViewStyle::setDarkPage(m_window.get()); // the screen paints no ground of its own
        m_window->resize(1000, 700);
        m_screen = new AppNewAccViewController(*m_screens, m_window.get());
        m_screen->resize(1000, 700);
        m_ctx->appAcc.setStartDelayMs(300); // the fetching face lasts long enough to be seen
        m_window->show();
    }
    void beforeScreensCleanup() override
    {
        closeAllWindows();
        m_window.reset();
        m_screens.reset();
    }
    // The start documents' relay node ("server" section).
    QString startNode(qsizetype index) { return gameStarts().at(index)["server"]["address"].toString(); }

    // The pointer reports of the screen's containers and buttons need its window to be the active one.
    bool activeWindow()
    {
        m_window->activateWindow();
        return QTest::qWaitForWindowActive(m_window.get(), kTestWaitMs);
    }

    bool face(Face expected)
    {
        return waitUntil([this, expected]() { return m_screen->accAnimationView()->face() == expected; });
    }
    bool accelerated()
    {
        if (!waitUntil([this]() { return gameStarts().size() == 1; })) {
            return false;
        }
        play(EAcceleratorStatus::connecting);
        play(EAcceleratorStatus::on);
        return face(Face::running);
    }

    // Game 12 accelerated through the game detail panel, which slides in over `host`.
    bool accelerateAGame(QWidget& host)
    {
        m_screens->gameTabView = &host;
        const KVGameInfo game = KVGameInfo::fromJson(
            QJsonObject{{"game_id", 12}, {"zone_info", QJsonArray{QJsonObject{{"acct_id", 121}, {"name", "亚服"}}}}});
        const qsizetype starts = gameStarts().size();
        m_screens->detailPanel().show(game, game.zone_info.first(),
                                      KVNodeInfoModel::fromJson(QJsonObject{{"public_ip", "127.0.0.5"}}), &host);
        if (!waitUntil([this, starts]() { return gameStarts().size() == starts + 1; })) {
            return false;
        }
        play(EAcceleratorStatus::on);
        return m_ctx->accelerator.accingGameId() == 12;
    }

private slots:
    void startButtonThroughItsFaces()
    {
        QCOMPARE(m_screen->accAnimationView()->face(), Face::start);
        QCOMPARE(m_screen->nodeSelectView()->contentLabel()->text(), "自动选择");
        m_screen->accAnimationView()->handleClick();
        QVERIFY(face(Face::starting));
        QCOMPARE(m_screen->uiStatus(), EAcceleratorUIStatus::getAccInfo);
        QVERIFY(!m_screen->modeSelectView()->isEnabled);
        QCOMPARE(m_ctx->accelerator.accingGameId(), 655);
        QVERIFY(accelerated());
        QVERIFY(m_screen->accAnimationView()->accingAnimationShown());
        QVERIFY(m_screen->modeSelectView()->isEnabled);
        QVERIFY(m_screens->isAppAccelerating());
        QCOMPARE(startNode(0), "198.51.100.7"); // the node service's first node

        // The automatic line in use, chosen again in the node panel: the panel only closes (no
        // alert, no report, no restart).
        AccNodeChooseView* panel = m_screen->nodeChooseView();
        m_screen->nodeRowClicked();
        QVERIFY(waitUntil([panel]() { return panel->dataSource().size() == 6; }));
        QVERIFY(panel->dataSource().first()->isSelected);
        const qsizetype alerts = CVCustomerIconTitleAlertWindow::openAlerts().size();
        panel->handleSelection(0);
        QVERIFY(!panel->isShowing());
        QCOMPARE(CVCustomerIconTitleAlertWindow::openAlerts().size(), alerts);
        QVERIFY(!m_screen->accNode());
        QCOMPARE(stops(), 0);
        emit m_ctx->accelerator.accDurationTick("00:01:02", 62);
        QCOMPARE(m_screen->accAnimationView()->accTimeLabel()->text(), "00:01:02");
        QVERIFY(waitUntil([this]() {
            for (const QJsonValue& r : m_server.requestsTo("/api/client/submit_action_event")) {
                if (r["json"]["click_name"].toString() == "acc_app_success") {
                    return true;
                }
            }
            return false;
        }));

        m_screen->accAnimationView()->handleClick(); // the running face stops
        QVERIFY(waitUntil([this]() { return stops() == 1; }));
        QVERIFY(face(Face::start));
        QVERIFY(!m_screen->accAnimationView()->accingAnimationShown());
        QVERIFY(!m_screen->errorShown());
    }

    // While a start fetches its details, the end of an earlier acceleration (disconnecting, then
    // off) leaves the fetching face and the disabled rows alone; the start then goes on.
    void endOfAnEarlierAccelerationWhileFetching()
    {
        m_screen->accAnimationView()->handleClick();
        QVERIFY(face(Face::starting));
        QCOMPARE(m_screen->uiStatus(), EAcceleratorUIStatus::getAccInfo);
        play(EAcceleratorStatus::disconnecting);
        play(EAcceleratorStatus::off);
        QTest::qWait(50); // the screen redraws on its next turn
        QCOMPARE(m_screen->uiStatus(), EAcceleratorUIStatus::getAccInfo);
        QCOMPARE(m_screen->accAnimationView()->face(), Face::starting);
        QVERIFY(!m_screen->modeSelectView()->isEnabled);
        QVERIFY(!m_screen->nodeSelectView()->isEnabled);
        QVERIFY(accelerated());
        QVERIFY(m_screen->nodeSelectView()->isEnabled);
    }

    void operationDataOnAppearance()
    {
        m_server.setState(
            "app_notices",
            QJsonArray{QJsonObject{{"notice_title", "应用公告"}, {"after_acct", 1}, {"redirect_way", "NO_REDIRECT"}}});
        m_server.setState("app_news", QJsonArray{QJsonObject{{"name", "a"}}, QJsonObject{{"name", "b"}}});
        m_screen->hide();
        m_screen->show(); // appearing loads notices, adverts and news again
        QVERIFY(waitUntil([this]() { return m_screen->newsHeight() == 72; }));
        QVERIFY(!m_screen->noticeShown()); // only while accelerated
        QVERIFY(m_screen->bannerView()->dotsShown());
        QVERIFY(waitUntil([this]() {
            int views = 0;
            for (const QJsonValue& r : m_server.requestsTo("/api/client/submit_action_event")) {
                views += r["json"]["click_name"].toString() == "app_banner_view" ? 1 : 0;
            }
            return views >= 2;
        }));
        // The carousel lies on its backing, black at half opacity with corners rounded by 12 (drawn
        // here with the carousel put aside); the start button stands on its glow.
        QWidget* back = m_screen->bannerBackView();
        QVERIFY(back->isVisible());
        QVERIFY(back->isAncestorOf(m_screen->bannerView()));
        m_screen->bannerView()->hide();
        const QImage page = m_window->grab().toImage();
        m_screen->bannerView()->show();
        const QPoint origin = back->mapTo(m_window.get(), QPoint(0, 0));
        const QColor ground = page.pixelColor(origin + QPoint(back->width() / 2, back->height() / 2));
        const QColor beside = page.pixelColor(origin + QPoint(back->width() / 2, -2));
        QVERIFY2(qAbs(ground.red() - beside.red() / 2) <= 2 && qAbs(ground.green() - beside.green() / 2) <= 2,
                 qPrintable(ground.name() + " on " + beside.name()));
        QCOMPARE(page.pixelColor(origin + QPoint(1, 1)), beside);
        QCOMPARE(m_screen->accAnimationView()->parentWidget(), m_screen->accBtnBgView());
        const QPoint glow =
            m_screen->accBtnBgView()->mapTo(m_window.get(), QPoint(m_screen->accBtnBgView()->width() / 2, 20));
        QVERIFY(page.pixelColor(glow).green() > beside.green() + 2);

        const QJsonObject notices = m_server.requestsTo("/api/common_bll/v1/game_notices").last()["query"].toObject();
        QCOMPARE(notices["game_id"].toString(), "655");
        m_screen->startAccClicked();
        QVERIFY(accelerated()); // the on animation's end loads the notice again: now shown
        QVERIFY(waitUntil([this]() { return m_screen->noticeShown(); }));
        QVERIFY(!m_screen->noticeButtonShown());
    }

    void supportedApplicationsInstalledFirst()
    {
        const QString applications =
            QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/applications";
        QDir().mkpath(applications);
        QJsonArray apps;
        for (int i = 0; i < 10; ++i) {
            apps.append(QJsonObject{{"app_name", QStringLiteral("应用%1").arg(i)},
                                    {"app_package_name", QStringLiteral("org.example.app%1").arg(i)}});
        }
        for (int installed : {4, 7}) {
            QFile entry(applications + QStringLiteral("/org.example.app%1.desktop").arg(installed));
            QVERIFY(entry.open(QIODevice::WriteOnly));
            entry.write("[Desktop Entry]\nType=Application\nName=A\nExec=true\n");
        }
        m_server.setState("speedup_apps", apps);
        AppNewAccViewController screen(*m_screens);
        QVERIFY(waitUntil([&screen]() { return screen.appListView()->apps().size() == 8; }));
        QCOMPARE(screen.appListView()->apps().at(0).app_name, "应用4");
        QCOMPARE(screen.appListView()->apps().at(1).app_name, "应用7");
        QCOMPARE(screen.appListView()->apps().at(2).app_name, "应用0");
        QCOMPARE(screen.appMoreView()->appListView()->apps().size(), 10);

        const qsizetype toasts = WJToastView::history().size();
        screen.appListView()->openApp(2); // not installed
        QCOMPARE(WJToastView::history().mid(toasts), QStringList{"识别到该应用未安装，请前往下载应用后加速"});
        screen.appListView()->openApp(0); // installed: opened, no toast
        QCOMPARE(WJToastView::history().size(), toasts + 1);
    }

    void failedStarts()
    {
        // An automatic node that fails is blacklisted and forgotten.
        AccNodeDetailModel automatic = AccNodeDetailModel::fromJson(QJsonObject{{"name", "自动"}, {"sip", "9.9.9.9"}});
        m_ctx->defaults.setValue(AppNewAccViewController::RecentAccAppNodeKey, automatic.toJSON().toVariantMap());
        {
            AppNewAccViewController restored(*m_screens);
            QVERIFY(restored.accNode().has_value());
        }
        m_ctx->macLog.setRecordingLog(true);
        m_ctx->macLog.addLog(KVMacLogType::normal, QStringLiteral("a line before the failure")); // sent with it
        // The acceleration lines of an earlier session go when a start is sent.
        m_ctx->macLog.addLog(KVMacLogType::vpn, QStringLiteral("a line of the last session"));
        const QString lastSession = m_ctx->macLog.fetchLogs(KVMacLogType::vpn)->last().logContent;
        m_screen->startAccClicked();
        QVERIFY(waitUntil([this]() { return gameStarts().size() == 1; }));
        for (const KVMacLogModel& row : m_ctx->macLog.fetchLogs(KVMacLogType::vpn).value_or(QList<KVMacLogModel>())) {
            QVERIFY(row.logContent != lastSession);
        }
        play(EAcceleratorStatus::connecting);
        play(EAcceleratorStatus::off, 1009, {});
        QVERIFY(face(Face::failed));
        QCOMPARE(m_screen->errorText(), "加速已断开，请稍后重试。错误码：1009");
        QCOMPARE(m_screen->blackNodeArr(), QStringList{"198.51.100.7"});
        // The screen sends the app's own lines (the web API's), as the log window's "application" kind.
        QVERIFY(waitUntil([this]() { return !m_server.requestsTo(LogUpload).isEmpty(); }));
        QCOMPARE(m_server.requestsTo(LogUpload).first()["fields"]["log_type"].toString(), "application");

        // A node the user chose that fails: a switch prompt, no blacklist.
        AccNodeDetailModel chosen = AccNodeDetailModel::fromJson(QJsonObject{{"name", "东京-1"}, {"sip", "8.8.4.4"}});
        m_screen->setAccNode(chosen);
        QCOMPARE(m_screen->nodeSelectView()->contentLabel()->text(), "东京-1");
        QVERIFY(waitUntil([this]() { return gameStarts().size() == 2; }));
        QCOMPARE(startNode(1), "8.8.4.4");
        play(EAcceleratorStatus::connecting);
        play(EAcceleratorStatus::off, std::nullopt, "节点不可用");
        QVERIFY(face(Face::failed));
        QCOMPARE(m_screen->errorText(), "节点不可用");
        QCOMPARE(m_screen->blackNodeArr().size(), 1);
        QVERIFY(waitUntil([]() { return !CVCustomerIconTitleAlertWindow::openAlerts().isEmpty(); }));
        CVCustomerIconTitleAlertWindow::openAlerts().last()->clickButton(1); // "确定": automatic
        QCOMPARE(m_screen->nodeSelectView()->contentLabel()->text(), "自动选择");
        QVERIFY(!m_screen->accNode());

        // Another failure on an automatic node: blacklisted too.
        m_screen->startAccClicked();
        QVERIFY(waitUntil([this]() { return gameStarts().size() == 3; }));
        play(EAcceleratorStatus::connecting);
        play(EAcceleratorStatus::off, 2009, {});
        QVERIFY(face(Face::failed));
        QCOMPARE(m_screen->blackNodeArr().size(), 2);
    }

    // A later status of the applications' acceleration (the helper connecting again) takes the
    // last failure's error line and service button away.
    void laterStatusHidesTheError()
    {
        m_screen->startAccClicked();
        QVERIFY(waitUntil([this]() { return gameStarts().size() == 1; }));
        play(EAcceleratorStatus::connecting);
        play(EAcceleratorStatus::off, 1009, {});
        QVERIFY(face(Face::failed));
        QVERIFY(m_screen->errorShown());
        play(EAcceleratorStatus::connecting);
        QVERIFY(waitUntil([this]() { return !m_screen->errorShown(); }));
        QVERIFY(!m_screen->serviceBtn()->isVisible());
    }

    // A forced sign-off as the helper reports it (the event "FORCE_OFFLINE" with its code and no
    // message), while the start is under way and while the acceleration runs: the login state is
    // asked again, once; other events ask nothing.
    void forcedSignOffIsRechecked_data()
    {
        QTest::addColumn<bool>("running");
        QTest::addColumn<QString>("eventName");
        QTest::addColumn<int>("rechecks");
        QTest::newRow("failed start, forced") << false << "FORCE_OFFLINE" << 1;
        QTest::newRow("running, forced") << true << "FORCE_OFFLINE" << 1;
        QTest::newRow("running, another event") << true << "CONNECT_FAILED" << 0;
    }
    void forcedSignOffIsRechecked()
    {
        QFETCH(bool, running);
        QFETCH(QString, eventName);
        QFETCH(int, rechecks);
        QStringList decided; // the events weighed for a re-check so far
        connect(&m_ctx->serverState, &ServerStateManager::loginRecheckDecided, this,
                [&decided](const QString& name) { decided.append(name); });
        m_screen->startAccClicked();
        QVERIFY(waitUntil([this]() { return gameStarts().size() == 1; }));
        play(EAcceleratorStatus::connecting, std::nullopt, {}, "CONNECTING");
        if (running) {
            play(EAcceleratorStatus::on, std::nullopt, {}, "CONNECTED");
            QVERIFY(face(Face::running));
        }
        // The re-checks of the statuses so far are decided and their requests answered.
        QVERIFY(waitUntil([&decided, running]() {
            return decided.contains("CONNECTING") && (!running || decided.contains("CONNECTED"));
        }));
        QVERIFY(networkSettled());
        const qsizetype checks = m_server.requestsTo(LoginStatus).size();
        play(EAcceleratorStatus::off, 300007, {}, eventName);
        QVERIFY(face(Face::failed));
        QVERIFY(waitUntil([&decided, eventName]() { return decided.contains(eventName); }));
        QVERIFY(networkSettled());
        QCOMPARE(m_server.requestsTo(LoginStatus).size(), checks + rechecks);
        disconnect(&m_ctx->serverState, &ServerStateManager::loginRecheckDecided, this, nullptr);
    }

    // The side panel's box slides in from the right edge over 0.3 s on a blurred copy of what lies
    // under it, and out again when dismissed; at length 0 it is in place at once.
    void sidePanelSlidesIn()
    {
        m_screen->modeRowClicked();
        AccModeChooseView* chooser = m_screen->modeChooseView();
        QVERIFY(chooser->isShowing());
        QWidget* box = chooser->contentBox();
        auto* slide = box->findChild<QPropertyAnimation*>();
        QVERIFY(slide);
        QCOMPARE(slide->propertyName(), QByteArray("geometry"));
        QCOMPARE(slide->duration(), SlideInPanel::SlideMs);
        QCOMPARE(slide->startValue().toRect().left(), chooser->width());
        const QRect resting(chooser->width() - box->width(), 0, box->width(), chooser->height());
        QCOMPARE(slide->endValue().toRect(), resting);
        QVERIFY(!chooser->backdrop().isNull());
        QCOMPARE(chooser->backdrop().size(), resting.size());
        QVERIFY(waitUntil([&]() { return box->geometry() == resting; }));
        chooser->select(Mode::smart); // the chosen mode: only closes
        QVERIFY(waitUntil([&]() { return !chooser->isVisible(); }));
        QCOMPARE(box->geometry().left(), chooser->width());

        Animations::setScale(0);
        m_screen->modeRowClicked();
        QCOMPARE(box->geometry(), resting);
        chooser->select(Mode::smart);
        QVERIFY(!chooser->isVisible());
        Animations::setScale(1);
    }

    // The window changes size while a side panel's box is still sliding in or out: the slide ends at
    // the window's new right edge (in: the box rests there, the window's whole height; out: it is
    // gone beyond it). The slides are made long, so the change surely comes while one is under way,
    // and then played to their end at once.
    void sidePanelSlideEndsAtTheNewEdge_data()
    {
        QTest::addColumn<bool>("modes");
        QTest::addColumn<bool>("in");
        QTest::addColumn<QSize>("size");
        QTest::newRow("modes, in, smaller") << true << true << QSize(900, 600);
        QTest::newRow("applications, in, larger") << false << true << QSize(1200, 760);
        QTest::newRow("applications, out, smaller") << false << false << QSize(900, 600);
        QTest::newRow("modes, out, larger") << true << false << QSize(1200, 760);
    }
    void sidePanelSlideEndsAtTheNewEdge()
    {
        QFETCH(bool, modes);
        QFETCH(bool, in);
        QFETCH(QSize, size);
        const auto restore = qScopeGuard([]() { Animations::setScale(1); });
        if (!in) {
            Animations::setScale(0); // in place at once, to be dismissed
        }
        SlideInPanel* panel = openSidePanel(modes);
        QWidget* box = panel->contentBox();
        Animations::setScale(100);
        if (!in) {
            QCOMPARE(box->geometry().right(), panel->width() - 1);
            panel->dismiss();
        }
        QPointer<QPropertyAnimation> slide = box->findChild<QPropertyAnimation*>();
        QVERIFY(slide);
        m_window->resize(size);
        QVERIFY(waitUntil([&]() { return panel->size() == size; }));
        QVERIFY(slide && slide->state() == QAbstractAnimation::Running);
        slide->setCurrentTime(slide->duration());
        QVERIFY(waitUntil([&]() { return !slide; }));
        if (in) {
            QCOMPARE(box->geometry(), QRect(size.width() - box->width(), 0, box->width(), size.height()));
            QVERIFY(panel->isVisible());
        } else {
            QVERIFY(!panel->isVisible());
            QCOMPARE(box->geometry().left(), size.width());
        }
    }

    // Beside a side panel's box a right click does nothing, a left click closes the panel; neither
    // press reaches the views under the panel.
    void sidePanelClosesOnlyOnLeftClick()
    {
        m_screen->modeRowClicked();
        SlideInPanel* panel = m_screen->modeChooseView();
        QVERIFY(panel->isShowing());
        PressCounter under;
        panel->parentWidget()->installEventFilter(&under);
        const QPoint beside((panel->width() - panel->contentBox()->width()) / 2, panel->height() / 2);
        QTest::mouseClick(panel, Qt::RightButton, {}, beside);
        QVERIFY(panel->isShowing());
        QVERIFY(panel->isVisible());
        QTest::mouseClick(panel, Qt::LeftButton, {}, beside);
        QVERIFY(!panel->isShowing());
        QCOMPARE(under.presses, 0);
    }

    // The start button's press: the whole button shrinks to 0.93 and comes back over 0.3 s, about its
    // centre, drawn scaled while its place and size stay as they are.
    void startButtonPress()
    {
        AppAccBtnAnimationView button;
        button.show();
        const QRect rest = button.btnView()->geometry();
        bool completed = false;
        button.playClickAnimation([&completed]() { completed = true; });
        auto* press = button.btnView()->findChild<QPropertyAnimation*>();
        QVERIFY(press);
        QCOMPARE(press->targetObject(), button.btnView()->graphicsEffect());
        QCOMPARE(press->propertyName(), QByteArray("scale"));
        QCOMPARE(press->duration(), AppAccBtnAnimationView::PressMs);
        QCOMPARE(press->keyValueAt(1.0 / 3).toDouble(), 0.93);
        // The completion runs on its own timer: on a busy machine it may come before the animation's
        // last frame, so the button is back at rest once both have happened.
        const QPointer<QPropertyAnimation> running(press);
        QVERIFY(waitUntil([&completed, &running]() { return completed && running.isNull(); }));
        QCOMPARE(button.btnView()->geometry(), rest);
        QVERIFY(!button.btnView()->graphicsEffect());
    }

    void modeChooser()
    {
        m_screen->modeRowClicked();
        AccModeChooseView* chooser = m_screen->modeChooseView();
        QVERIFY(chooser->isShowing());
        QCOMPARE(chooser->iconName(Mode::smart), "icon_acc_mode_select");
        chooser->select(Mode::smart); // the chosen mode: only closes
        QVERIFY(!chooser->isShowing());
        QTest::qWait(200);
        QCOMPARE(m_screen->uiStatus(), EAcceleratorUIStatus::off);

        m_screen->modeRowClicked();
        chooser->select(Mode::global); // nothing runs: applied at once, and a start begins
        QCOMPARE(m_screen->accMode(), Mode::global);
        QVERIFY(m_ctx->defaults.value(AppNewAccViewController::GlobalAccModeKey).toBool());
        QCOMPARE(m_screen->modeSelectView()->titleLabel()->text(), "全局模式");
        QVERIFY(accelerated());

        // While applications are accelerated the chooser asks first.
        m_screen->modeRowClicked();
        chooser->select(Mode::smart);
        QVERIFY(chooser->isShowing());
        QVERIFY(waitUntil([]() { return !CVCustomerIconTitleAlertWindow::openAlerts().isEmpty(); }));
        CVCustomerIconTitleAlertWindow* alert = CVCustomerIconTitleAlertWindow::openAlerts().last();
        QCOMPARE(alert->contentText(), "当前正在加速中，确定修改模式将导致重新加载");
        alert->clickButton(0); // "取消"
        QCOMPARE(m_screen->accMode(), Mode::global);
        chooser->select(Mode::smart);
        QVERIFY(waitUntil([]() { return !CVCustomerIconTitleAlertWindow::openAlerts().isEmpty(); }));
        CVCustomerIconTitleAlertWindow::openAlerts().last()->clickButton(1); // "确定"
        QCOMPARE(m_screen->accMode(), Mode::smart);
        QVERIFY(waitUntil([this]() { return stops() == 1; })); // the running acceleration restarts on the new mode
    }

    // The automatic choice's button view: the picture and the transparent button fill it, the name
    // sits 11 points from each icon, and a click anywhere on it is the button's alone.
    void nodeChooseViewSetUp()
    {
        PressCountingWidget under;
        under.resize(300, 80);
        auto* view = new NodeChooseView(&under);
        view->setGeometry(20, 20, 240, 40);
        under.show();
        QVERIFY(QTest::qWaitForWindowExposed(&under, kTestWaitMs));

        QCOMPARE(view->nodeNameLabel()->text(), "自动模式（推荐）");
        QCOMPARE(ViewStyle::textColor(view->nodeNameLabel()), QColor(62, 69, 95));
        QCOMPARE(view->nodeNameLabel()->font().pixelSize(), 13);
        QCOMPARE(view->backImageView()->objectName(), "icon_app_acc_node_choose_back");
        QCOMPARE(view->backImageView()->geometry(), view->rect());
        QVERIFY(!view->backImageView()->pixmap().isNull());
        QCOMPARE(view->backBtn()->geometry(), view->rect());
        QVERIFY(view->backBtn()->isFlat());
        QCOMPARE(view->nodeLeftIcon()->objectName(), "icon_app_acc_node_auto");
        QCOMPARE(view->nodeRightIcon()->objectName(), "icon_app_acc_node_select");
        for (QLabel* icon : {view->nodeLeftIcon(), view->nodeRightIcon()}) {
            QVERIFY(!icon->isHidden());
            QVERIFY(!icon->pixmap().isNull());
        }
        const QRect name = view->nodeNameLabel()->geometry();
        QCOMPARE(name.left() - view->nodeLeftIcon()->geometry().right() - 1, NodeChooseView::LabelGap);
        QCOMPARE(view->nodeRightIcon()->geometry().left() - name.right() - 1, NodeChooseView::LabelGap);

        QSignalSpy clicks(view->backBtn(), &QPushButton::clicked);
        const QList<QPoint> points{view->nodeLeftIcon()->geometry().center(), name.center(),
                                   view->nodeRightIcon()->geometry().center(), QPoint(1, 1)};
        for (const QPoint& point : points) {
            QTest::mouseClick(under.windowHandle(), Qt::LeftButton, {}, view->mapTo(&under, point));
        }
        QCOMPARE(clicks.size(), points.size());
        QCOMPARE(under.presses, 0);
    }

    // The screen's grid shows 42-point icons in 60 x 62 items; the side panel's, 48-point icons in
    // 80 x 70 items. Names are 12-point, white at 60 %.
    void appListIconSizes_data()
    {
        QTest::addColumn<bool>("panel");
        QTest::addColumn<bool>("fastLaunch");
        QTest::addColumn<int>("icon");
        QTest::addColumn<QSize>("item");
        QTest::newRow("screen") << false << false << 42 << QSize(60, 62);
        QTest::newRow("more applications") << true << true << 48 << QSize(80, 70);
    }
    void appListIconSizes()
    {
        QFETCH(bool, panel);
        QFETCH(bool, fastLaunch);
        QFETCH(int, icon);
        QFETCH(QSize, item);
        AccAppListView* list = panel ? m_screen->appMoreView()->appListView() : m_screen->appListView();
        QCOMPARE(list->isFastLanuch, fastLaunch);
        list->setApps(someApps(5));
        QCOMPARE(list->itemViews().size(), 5);
        for (AppListItemView* view : list->itemViews()) {
            QCOMPARE(view->appImageView()->size(), QSize(icon, icon));
            QCOMPARE(view->size(), item);
            QCOMPARE(view->nameLabel()->font().pixelSize(), 12);
            QCOMPARE(ViewStyle::textColor(view->nameLabel()), ViewStyle::hex("#FFFFFF", 0.6));
        }
        QCOMPARE(list->itemViews().at(3)->nameLabel()->toolTip(), "应用3");
    }

    // The panel of supported applications is 314 x 196 in the main window at its usual and its least
    // size, under five or four news rows: its header and both rows of four applications lie whole in
    // it, with no need to scroll; the tenth application is in the panel of every application.
    void applicationPanelHoldsTwoRows_data()
    {
        QTest::addColumn<QSize>("window");
        QTest::addColumn<int>("news");
        QTest::newRow("1000 x 660, five news") << QSize(1000, 660) << 5;
        QTest::newRow("900 x 600, five news") << QSize(900, 600) << 5;
        QTest::newRow("900 x 600, four news") << QSize(900, 600) << 4;
        QTest::newRow("900 x 600, three news") << QSize(900, 600) << 3;
    }
    void applicationPanelHoldsTwoRows()
    {
        QFETCH(QSize, window);
        QFETCH(int, news);
        m_server.setState("speedup_apps", supportedApplications(10));
        QJsonArray entries;
        for (int i = 0; i < news; ++i) {
            entries.append(
                QJsonObject{{"name", QStringLiteral("新线路上线 %1").arg(i)}, {"redirect_way", "NO_REDIRECT"}});
        }
        m_server.setState("app_news", entries);
        ApplicationScreenOnly screens(*m_screens);
        MainViewController main(*m_ctx, &screens);
        main.resize(window);
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        QCOMPARE(main.size(), window);
        AppNewAccViewController* screen = screens.screen;
        QVERIFY(screen);
        QVERIFY(waitUntil([screen]() { return screen->appListView()->itemViews().size() == 8; }));
        QVERIFY(waitUntil([screen, news]() { return screen->newsView()->rows().size() == news; }));
        QVERIFY(waitUntil([screen]() { return screen->bannerBackView()->isVisible(); }));
        QCOMPARE(screen->appMoreView()->appListView()->apps().size(), 10);

        QWidget* panel = screen->appListBgView();
        QCOMPARE(panel->size(), QSize(AppNewAccViewController::AppListWidth, AppNewAccViewController::AppListHeight));
        QVERIFY2(wholeIn(panel, &main), "the panel is cut by the window");
        QVERIFY(wholeIn(screen->moreBtn(), panel));
        AccAppListView* list = screen->appListView();
        QCOMPARE(list->columns(), 4);
        QCOMPARE(list->scrollView()->verticalScrollBar()->maximum(), 0);
        const QList<AppListItemView*> items = list->itemViews();
        for (int i = 0; i < items.size(); ++i) {
            QVERIFY2(wholeIn(items.at(i), panel), qPrintable(QStringLiteral("application %1 is cut").arg(i)));
            // Four to a row, the second row under the first.
            QCOMPARE(items.at(i)->y(), items.at(i % 4)->y() + (i / 4) * (62 + 14));
            QCOMPARE(items.at(i)->x(), items.at(i % 4)->x());
        }
        // The row spreads over the panel's width, 12 points in at the left and 1 at the right.
        QCOMPARE(items.at(0)->mapTo(panel, QPoint()).x(), 12);
        QCOMPARE(items.at(3)->mapTo(panel, QPoint()).x() + 60, AppNewAccViewController::AppListWidth - 1);
        // The news panel stands above the applications without covering them.
        QVERIFY(screen->newsView()->geometry().bottom() < panel->geometry().top());
    }

    // More applications than the side panel's height scroll, on the thin scroller, to the last one.
    void sidePanelScrollsItsApplications()
    {
        Animations::setScale(0);
        AccAppMoreListView* panel = m_screen->appMoreView();
        AccAppListView* list = panel->appListView();
        list->setApps(someApps(48));
        panel->slideIn(m_window.get());
        QVERIFY(OverlayScroller::of(list->scrollView())); // the thin scroller over the items
        QVERIFY(waitUntil([list]() { return list->scrollView()->verticalScrollBar()->maximum() > 0; }));
        AppListItemView* last = list->itemViews().last();
        QVERIFY(last->visibleRegion().isEmpty());
        list->scrollView()->ensureWidgetVisible(last);
        QVERIFY(waitUntil([last]() { return !last->visibleRegion().isEmpty(); }));
        panel->dismiss();
        Animations::setScale(1);
    }

    // The name brightens to white while the pointer is over the item; a click on the item opens
    // its application (here not installed: the toast).
    void appListItemHoverAndClick()
    {
        // The screen's own first list (the server's two default applications) comes first, so
        // that its answer cannot replace the list asked for below.
        QVERIFY(waitUntil([this]() {
            const auto items = m_screen->appListView()->itemViews();
            return items.size() == 2 && items.at(1)->nameLabel()->text() == QStringLiteral("聊天");
        }));
        QJsonArray apps;
        for (const SupportAccAppInfo& app : someApps(2)) {
            apps.append(QJsonObject{{"app_name", app.app_name}, {"app_package_name", app.app_package_name}});
        }
        m_server.setState("speedup_apps", apps);
        m_screen->requestSupportApps();
        // This list's items, shown once the grid has laid them out.
        QVERIFY(waitUntil([this]() {
            const auto items = m_screen->appListView()->itemViews();
            return items.size() == 2 && items.at(1)->nameLabel()->text() == QStringLiteral("应用1") &&
                   items.at(1)->isVisible();
        }));
        QVERIFY(activeWindow());
        AppListItemView* item = m_screen->appListView()->itemViews().at(1);
        QVERIFY(item->isVisible());
        enter(item->conView());
        QCOMPARE(ViewStyle::textColor(item->nameLabel()), ViewStyle::hex("#FFFFFF", 1.0));
        leave(item->conView());
        QCOMPARE(ViewStyle::textColor(item->nameLabel()), ViewStyle::hex("#FFFFFF", 0.6));

        const qsizetype toasts = WJToastView::history().size();
        const QPoint onIcon = item->appImageView()->mapTo(m_window.get(), item->appImageView()->rect().center());
        QTest::mouseClick(m_window->windowHandle(), Qt::LeftButton, {}, onIcon);
        QCOMPARE(WJToastView::history().mid(toasts), QStringList{"识别到该应用未安装，请前往下载应用后加速"});
    }

    // Under the pointer an entry brightens; its mark shows the hover picture only when it is not
    // the chosen mode, and goes back when the pointer leaves.
    void modeEntryHover_data()
    {
        QTest::addColumn<Mode>("chosen");
        QTest::addColumn<Mode>("hovered");
        QTest::addColumn<QString>("underPointer");
        QTest::newRow("other entry") << Mode::smart << Mode::global << "icon_acc_mode_normal_hover";
        QTest::newRow("chosen entry") << Mode::smart << Mode::smart << "icon_acc_mode_select";
        QTest::newRow("other entry, global chosen") << Mode::global << Mode::smart << "icon_acc_mode_normal_hover";
    }
    void modeEntryHover()
    {
        QFETCH(Mode, chosen);
        QFETCH(Mode, hovered);
        QFETCH(QString, underPointer);
        AccModeChooseView* chooser = m_screen->modeChooseView();
        m_screen->modeRowClicked();
        chooser->mode = chosen;
        chooser->updateSelection();
        QVERIFY(activeWindow());
        const QString resting = chosen == hovered ? "icon_acc_mode_select" : "icon_acc_mode_unselect";
        QCOMPARE(chooser->iconName(hovered), resting);
        QCOMPARE(chooser->entryBackground(hovered), AccModeChooseView::EntryBackground);

        enter(chooser->actionButton(hovered));
        QCOMPARE(chooser->iconName(hovered), underPointer);
        QCOMPARE(chooser->entryBackground(hovered), AccModeChooseView::EntryHoverBackground);
        auto* mark = chooser->findChild<QLabel*>(underPointer);
        QVERIFY(mark);
        QVERIFY(!mark->pixmap().isNull());
        const Mode other = hovered == Mode::smart ? Mode::global : Mode::smart;
        QCOMPARE(chooser->iconName(other), chosen == other ? "icon_acc_mode_select" : "icon_acc_mode_unselect");
        QCOMPARE(chooser->entryBackground(other), AccModeChooseView::EntryBackground);

        leave(chooser->actionButton(hovered));
        QCOMPARE(chooser->iconName(hovered), resting);
        QCOMPARE(chooser->entryBackground(hovered), AccModeChooseView::EntryBackground);
    }

    // The selector row's arrow: drawn 4 points after the title, 22 points square, brighter under the
    // pointer; a disabled row keeps its look.
    void selectRowArrow()
    {
        QVERIFY(activeWindow());
        AppAccSelectItemView* row = m_screen->modeSelectView();
        QLabel* arrow = row->iconImage();
        QCOMPARE(row->iconName(), "acc_select_item_icon_normal");
        QCOMPARE(arrow->size(), QSize(AppAccSelectItemView::IconSide, AppAccSelectItemView::IconSide));
        QVERIFY(arrow->isVisible());
        QCOMPARE(arrow->x() - row->titleLabel()->geometry().right() - 1, 4);
        const QImage normal = arrow->pixmap().toImage();
        QVERIFY(!normal.isNull());

        enter(row);
        QCOMPARE(row->iconName(), "acc_select_item_icon_hover");
        QVERIFY(!arrow->pixmap().isNull());
        QVERIFY(arrow->pixmap().toImage() != normal);
        QCOMPARE(ViewStyle::textColor(row->titleLabel()), ViewStyle::hex("#FFFFFF", 1.0));
        leave(row);
        QCOMPARE(row->iconName(), "acc_select_item_icon_normal");
        QCOMPARE(arrow->pixmap().toImage(), normal);

        row->isEnabled = false;
        enter(row);
        QCOMPARE(row->iconName(), "acc_select_item_icon_normal");
        row->isEnabled = true;
    }

    // Under the pointer of another window the row keeps its look.
    void selectRowHoverOnlyInActiveWindow()
    {
        AppAccSelectItemView* row = m_screen->modeSelectView();
        QWidget other;
        other.resize(200, 100);
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other, kTestWaitMs));
        enter(row);
        QVERIFY(!row->isHover);
        QCOMPARE(row->iconName(), "acc_select_item_icon_normal");
        QCOMPARE(ViewStyle::textColor(row->titleLabel()), ViewStyle::hex("#FFFFFF", 0.8));
        leave(row);

        QVERIFY(activeWindow());
        enter(row);
        QVERIFY(row->isHover);
        QCOMPARE(row->iconName(), "acc_select_item_icon_hover");
        leave(row);
    }

    // A row's value too wide for it is cut with an ellipsis at its end, and again to the new width
    // when the row widens or narrows; the whole value is its tooltip. A short one shows whole.
    void selectRowValueCutAtItsEnd_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("cut");
        QTest::newRow("short") << "自动选择" << false;
        QTest::newRow("long") << QStringLiteral("东京-软银-专线-").repeated(12) << true;
    }
    void selectRowValueCutAtItsEnd()
    {
        QFETCH(QString, value);
        QFETCH(bool, cut);
        AppAccSelectItemView* row = m_screen->nodeSelectView();
        QLabel* label = row->contentLabel();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get(), kTestWaitMs));
        const int rowWidth = row->width();
        row->setContent(value);
        QCOMPARE(label->toolTip(), value);
        QVERIFY(waitUntil([&]() { return label->width() > 10; }));
        const auto shown = [label, value, cut]() {
            const QString text = label->text();
            if (!cut) {
                return text == value;
            }
            return text.endsWith(QChar(0x2026)) && value.startsWith(text.chopped(1)) &&
                   label->fontMetrics().horizontalAdvance(text) <= label->width();
        };
        QVERIFY(shown());
        QCOMPARE(row->width(), rowWidth); // the value never widens the row
        const QString narrow = label->text();

        m_window->resize(1600, 700);
        m_screen->resize(1600, 700);
        QVERIFY(waitUntil([&]() { return row->width() > rowWidth; }));
        QVERIFY(shown());
        if (cut) {
            QVERIFY(label->text().size() > narrow.size());
        }
        // Narrower again: the longer cut does not hold the row wide.
        m_window->resize(1000, 700);
        m_screen->resize(1000, 700);
        QVERIFY(waitUntil([&]() { return row->width() == rowWidth; }));
        QVERIFY(shown());
        QCOMPARE(label->text(), narrow);
    }

    // Both side panels close with the grey cross, white under the pointer.
    void sidePanelCloseButtons_data()
    {
        QTest::addColumn<bool>("modes"); // else: every application, opened with "更多 "
        QTest::newRow("mode chooser") << true;
        QTest::newRow("more applications") << false;
    }
    void sidePanelCloseButtons()
    {
        QFETCH(bool, modes);
        QVERIFY(activeWindow());
        SlideInPanel* panel = openSidePanel(modes);
        QVERIFY(panel->isShowing());
        KVHoverButton* close = panel->closeBtn();
        QVERIFY(close);
        QVERIFY(close->isVisible());
        QVERIFY(panel->contentBox()->isAncestorOf(close));
        QVERIFY(showsImage(close, "icon_common_alert_close"));
        enter(close);
        QVERIFY(showsImage(close, "icon_common_alert_close_hover"));
        QVERIFY(!showsImage(close, "icon_common_alert_close"));
        leave(close);
        QVERIFY(showsImage(close, "icon_common_alert_close"));

        QVERIFY(waitUntil([&]() { return panel->contentBox()->geometry().left() < panel->width(); }));
        QTest::mouseClick(close, Qt::LeftButton, {}, close->rect().center());
        QVERIFY(!panel->isShowing());
        QVERIFY(waitUntil([panel]() { return !panel->isVisible(); }));
    }

    // A left click on an empty part of the box closes the mode chooser and the panel of every
    // application alike; a right click there does nothing.
    void sidePanelEmptyBoxClick_data()
    {
        QTest::addColumn<bool>("modes"); // else: every application, opened with "更多 "
        QTest::addColumn<Qt::MouseButton>("button");
        QTest::newRow("mode chooser, left") << true << Qt::LeftButton;
        QTest::newRow("mode chooser, right") << true << Qt::RightButton;
        QTest::newRow("more applications, left") << false << Qt::LeftButton;
        QTest::newRow("more applications, right") << false << Qt::RightButton;
    }
    void sidePanelEmptyBoxClick()
    {
        QFETCH(bool, modes);
        QFETCH(Qt::MouseButton, button);
        QVERIFY(activeWindow());
        SlideInPanel* panel = openSidePanel(modes);
        QVERIFY(panel->isShowing());
        QWidget* box = panel->contentBox();
        QVERIFY(waitUntil([&]() { return box->geometry().left() < panel->width(); }));
        // The bottom left corner, left of every item: whatever view lies there takes no click.
        const QPoint empty(2, box->height() - 3);
        QWidget* target = box->childAt(empty) != nullptr ? box->childAt(empty) : box;
        QVERIFY2(target == box || !target->inherits("QAbstractButton"), target->metaObject()->className());
        PressCounter under;
        panel->parentWidget()->installEventFilter(&under);
        QTest::mouseClick(target, button, {}, target->mapFrom(box, empty));
        QCOMPARE(panel->isShowing(), button != Qt::LeftButton);
        QCOMPARE(under.presses, 0);
    }

    // The applications' header button: "更多 " in 12 points with the arrow after it, grey and white
    // at 80 % under the pointer; a click opens the panel of every application.
    void moreButton()
    {
        QVERIFY(activeWindow());
        CVHoverButton* more = m_screen->moreBtn();
        QCOMPARE(more->text(), "更多 ");
        QCOMPARE(more->font().pixelSize(), 12);
        QVERIFY(more->imageRight);
        QCOMPARE(more->titleColor(), ViewStyle::hex("#AEAFB1"));
        QVERIFY(showsImage(more, "app_list_more_normal"));
        enter(more);
        QCOMPARE(more->text(), "更多 ");
        QCOMPARE(more->font().pixelSize(), 12);
        QCOMPARE(more->titleColor(), ViewStyle::hex("#FFFFFF", 0.8));
        QVERIFY(showsImage(more, "app_list_more_hover"));
        QVERIFY(!showsImage(more, "app_list_more_normal"));
        leave(more);
        QCOMPARE(more->titleColor(), ViewStyle::hex("#AEAFB1"));
        QVERIFY(showsImage(more, "app_list_more_normal"));

        more->click();
        QVERIFY(m_screen->appMoreView()->isShowing());
    }

    void nodePanelRanksTheAreasNodes()
    {
        UdpEchoResponders nodes(
            QJsonArray{QJsonObject{{"bind", "127.0.0.2"}, {"delay_ms", 200}},
                       QJsonObject{{"bind", "127.0.0.3"},
                                   {"delay_ms", 5},
                                   {"areas", QJsonArray{QJsonObject{{"area", "default"}, {"delay", 10}}}}},
                       QJsonObject{{"bind", "127.0.0.4"}, {"silent", true}}});
        QVERIFY(nodes.ok());
        m_server.setState(
            "app_nodes",
            QJsonObject{
                {"hk",
                 QJsonArray{
                     QJsonObject{{"name", "A"}, {"sip", "127.0.0.2"}, {"udping_port", nodes.port(0)}, {"sid", 1}},
                     QJsonObject{{"name", "silent"}, {"sip", "127.0.0.4"}, {"udping_port", nodes.port(2)}, {"sid", 3}},
                     QJsonObject{{"name", "B"}, {"sip", "127.0.0.3"}, {"udping_port", nodes.port(1)}, {"sid", 2}}}}});
        AccNodeChooseView* panel = m_screen->nodeChooseView();
        panel->setProbeWindowMs(600); // both echoes are back long before
        m_screen->nodeRowClicked();
        QVERIFY(waitUntil([panel]() { return panel->dataSource().size() == 6; }));
        QCOMPARE(names(panel->dataSource()), (QStringList{"auto", "-", "area:hk", "-", "area:jp", "-"}));
        QVERIFY(!panel->dataSource().first()->isSelected);

        panel->handleSelection(2);
        QVERIFY(panel->dataSource().at(2)->loading);
        panel->handleSelection(2); // while loading: nothing
        QVERIFY(waitUntil([panel]() { return panel->dataSource().size() == 9; }));
        QCOMPARE(names(panel->dataSource()),
                 (QStringList{"auto", "-", "area:hk", "B", "A", "silent", "-", "area:jp", "-"}));
        const AccNodeDetailModel fastest = *panel->dataSource().at(3)->nodeInfo;
        QVERIFY(fastest.delay.value_or(0) >= 15);
        QCOMPARE(panel->dataSource().at(5)->nodeInfo->delay.value_or(0), 0.0);
        QCOMPARE(nodes.received(0), 2); // two probes per node
        saveScreenshot(m_window.get(), QStringLiteral("app-node-choice"));

        // Collapsed and opened again: no second request, no second probing.
        panel->handleSelection(2);
        QCOMPARE(panel->dataSource().size(), 6);
        panel->handleSelection(2);
        QCOMPARE(panel->dataSource().size(), 9);
        QCOMPARE(m_server.requestsTo(SupportNode).size(), 1);
        const QJsonObject query = m_server.requestsTo(SupportNode).at(0)["query"].toObject();
        QCOMPARE(query["acct_area"].toString(), "hk");
        QCOMPARE(query["game_id"].toString(), "655");
        QCOMPARE(query["app_type"].toString(), "ios");

        // Choosing B: the screen takes it with its area and starts.
        panel->handleSelection(3);
        QVERIFY(!panel->isShowing());
        QVERIFY(m_screen->accNode().has_value());
        QCOMPARE(m_screen->accNode()->sip, "127.0.0.3");
        QVERIFY(m_screen->accNode()->isUserSelectedNode);
        QCOMPARE(m_screen->accNode()->areaListModel.areaNameEn, "hk");
        QVERIFY(accelerated());
        QCOMPARE(startNode(0), "127.0.0.3");

        // Shown again during the acceleration: B's area has the badge; choosing it again only closes,
        // another node asks first.
        m_screen->nodeRowClicked();
        QVERIFY(waitUntil([panel]() { return panel->dataSource().size() == 6; }));
        panel->handleSelection(2);
        QVERIFY(waitUntil([panel]() { return panel->dataSource().size() == 9; }));
        int b = static_cast<int>(names(panel->dataSource()).indexOf("B"));
        QVERIFY(panel->dataSource().at(b)->isSelected); // the pre-marked row is the current choice
        QVERIFY(
            waitUntil([panel]() { return panel->rowViews().size() == 9 && panel->rowViews().at(2)->badgeShown(); }));
        // B, the line in use, chosen again: the panel only closes (no alert, no report, no restart).
        const qsizetype alerts = CVCustomerIconTitleAlertWindow::openAlerts().size();
        const qsizetype stopsBefore = stops();
        panel->handleSelection(b);
        QVERIFY(!panel->isShowing());
        QCOMPARE(CVCustomerIconTitleAlertWindow::openAlerts().size(), alerts);
        QCOMPARE(stops(), stopsBefore);
        QVERIFY(waitUntil([panel]() { return !panel->isVisible(); }));

        m_screen->nodeRowClicked();
        QVERIFY(waitUntil([panel]() { return panel->dataSource().size() == 6; }));
        panel->handleSelection(2);
        QVERIFY(waitUntil([panel]() { return panel->dataSource().size() == 9; }));
        b = static_cast<int>(names(panel->dataSource()).indexOf("B"));
        const int a = static_cast<int>(names(panel->dataSource()).indexOf("A"));
        panel->handleSelection(a);
        QVERIFY(waitUntil([]() { return !CVCustomerIconTitleAlertWindow::openAlerts().isEmpty(); }));
        CVCustomerIconTitleAlertWindow::openAlerts().last()->clickButton(1);
        QVERIFY(!panel->dataSource().at(b)->isSelected); // one choice at a time
        QCOMPARE(m_screen->accNode()->sip, "127.0.0.2");
    }

    // The rows' "加速中" badge marks the line of a running application acceleration only: on the
    // automatic row while it is the current choice, on the row of the accelerating node's area.
    // With nothing running, or with a game accelerated, no row shows it.
    void nodeRowBadgeOnlyWhileApplicationsRun()
    {
        using Type = NodeListWrapperModel::ListCellType;
        const auto row = [](Type type, bool selected, const QString& area) {
            auto made = std::make_shared<NodeListWrapperModel>();
            made->type = type;
            made->isSelected = selected;
            if (type == Type::server) {
                AccAreaInfo info;
                info.areaNameEn = area;
                made->serverInfo = info;
            }
            return made;
        };
        // The automatic row chosen and not; the automatic line's area ("hk") and another, expanded.
        const QList<NodeRow> rows{row(Type::autoServer, true, {}), row(Type::autoServer, false, {}),
                                  row(Type::server, false, "hk"), row(Type::server, true, "jp")};
        // The badges of the rows' views as the panel makes them on a reload.
        const auto badges = [this, &rows]() {
            QList<bool> shown;
            for (const NodeRow& each : rows) {
                AccServerNodeListCellView view(*m_screens, each);
                shown.append(view.badgeShown());
            }
            return shown;
        };
        const QList<bool> none{false, false, false, false};
        QCOMPARE(badges(), none);

        m_screen->startAccClicked();
        QVERIFY(accelerated());
        QCOMPARE(m_screens->accingAppNode()->areaListModel.areaNameEn, "hk");
        QCOMPARE(badges(), (QList<bool>{true, false, true, false}));
        // Its "加速中" is drawn in the app's green (RGB 3, 183, 142 at 0.8) on the row.
        for (const int marked : {0, 2}) {
            AccServerNodeListCellView view(*m_screens, rows.at(marked));
            view.resize(320, AccServerNodeListCellView::RowHeight);
            const QImage row = view.grab().toImage();
            const QRect text(view.badgeLabel()->mapTo(&view, QPoint(0, 0)), view.badgeLabel()->size());
            QVERIFY(!text.isEmpty() && row.rect().contains(text));
            const QColor ground = row.pixelColor(text.topLeft());
            QColor ink = ground;
            const auto distance = [&ground](const QColor& c) {
                return std::abs(c.red() - ground.red()) + std::abs(c.green() - ground.green()) +
                       std::abs(c.blue() - ground.blue());
            };
            for (int y = text.top(); y <= text.bottom(); ++y) {
                for (int x = text.left(); x <= text.right(); ++x) {
                    if (distance(row.pixelColor(x, y)) > distance(ink)) {
                        ink = row.pixelColor(x, y);
                    }
                }
            }
            const QColor green(qRound(3 * 0.8 + ground.red() * 0.2), qRound(183 * 0.8 + ground.green() * 0.2),
                               qRound(142 * 0.8 + ground.blue() * 0.2));
            QVERIFY2(std::abs(ink.red() - green.red()) <= 24 && std::abs(ink.green() - green.green()) <= 24 &&
                         std::abs(ink.blue() - green.blue()) <= 24,
                     qPrintable(ink.name() + " on " + ground.name() + ", expected " + green.name()));
        }

        m_screen->accAnimationView()->handleClick(); // stopped
        QVERIFY(waitUntil([this]() { return stops() == 1; }));
        QVERIFY(face(Face::start));
        QVERIFY(!m_screens->accingAppNode()); // nothing runs on the last line any more
        QCOMPARE(badges(), none);

        // A game accelerated through its detail panel.
        QWidget host;
        QVERIFY(accelerateAGame(host));
        QVERIFY(m_screens->isAccelerating());
        QCOMPARE(badges(), none);
        m_screens->gameTabView = nullptr;
    }

    // Start pressed while a game is accelerated: a modal alert asks first. "取消" leaves the game
    // running; "确定" stops it and starts the applications' acceleration 0.5 s later.
    void startWhileAGameIsAccelerated()
    {
        QWidget host;
        QVERIFY(accelerateAGame(host));

        // Answers every switch alert that comes up: the next with the given button, any later one
        // (a restart that finds the game still running) with "取消"; counts them.
        QElapsedTimer sinceConfirmed;
        QPointer<QWidget> answered;
        int alerts = 0;
        int nextButton = 0;
        QStringList asked;
        QTimer answerer;
        connect(&answerer, &QTimer::timeout, this, [&]() {
            auto* alert = qobject_cast<CVCustomerIconTitleAlertWindow*>(QApplication::activeModalWidget());
            if (!alert || !alert->isVisible() || alert == answered) {
                return;
            }
            answered = alert;
            ++alerts;
            asked.append(alert->contentText() + " " + alert->buttonTitles().join("|"));
            const int button = std::exchange(nextButton, 0);
            if (button == 1) {
                sinceConfirmed.start();
            }
            alert->clickButton(button);
        });
        answerer.start(20);

        m_screen->accAnimationView()->handleClick();
        QVERIFY(waitUntil([&alerts]() { return alerts == 1; }));
        QTest::qWait(700);
        QCOMPARE(stops(), 0);
        QCOMPARE(m_ctx->accelerator.accingGameId(), 12);
        QCOMPARE(m_screen->accAnimationView()->face(), Face::start);

        nextButton = 1;
        m_screen->accAnimationView()->handleClick();
        QVERIFY(waitUntil([&alerts]() { return alerts >= 2; }));
        QVERIFY(waitUntil([this]() { return stops() == 1; }));
        QVERIFY(waitUntil([this]() { return m_ctx->accelerator.accingGameId() == kAppAccGameId; }));
        QVERIFY2(sinceConfirmed.elapsed() >= 450, qPrintable(QString::number(sinceConfirmed.elapsed())));
        QVERIFY(waitUntil([this]() { return gameStarts().size() == 2; }));
        QCOMPARE(gameStarts().at(1)["gameinfo"]["game_id"].toInt(), kAppAccGameId);
        QCOMPARE(alerts, 2); // no alert again at the restart
        const QString alert = "当前已有正在加速的应用，加速其他应用可能导致当前应用断线，是否尝试加速？ 取消|确定";
        QCOMPARE(asked, (QStringList{alert, alert}));
        m_screens->gameTabView = nullptr;
    }

    // The administrator's prompt dismissed during a start: the screen says so under its button and
    // the failed attempt is reported with code -1; the start goes no further.
    void dismissedAdministratorPrompt()
    {
        m_screen->accAnimationView()->handleClick();
        QVERIFY(face(Face::starting));
        QVERIFY(m_ctx->helper.cancelBlock);
        m_ctx->helper.cancelBlock(); // what the helper manager reports for a dismissed prompt
        const QString message = QStringLiteral("获取管理员授权失败，用户主动取消授权！");
        QVERIFY(waitUntil([this]() { return m_screen->errorShown(); }));
        QCOMPARE(m_screen->errorText(), message);
        QCOMPARE(m_screen->uiStatus(), EAcceleratorUIStatus::off);
        const QJsonObject detail = firstAttemptErrorDetail();
        QCOMPARE(detail.value("error_code").toInteger(), -1);
        QCOMPARE(detail.value("error_msg").toString(), message);
        QTest::qWait(600); // the helper check that was due does not run
        QVERIFY(gameStarts().isEmpty());
        QVERIFY(m_screen->errorShown());
    }

    // Every call on the helper's channel ends: a helper that takes a call and never answers it
    // ends the call by its time-out, the silent channel is dropped (the next start checks anew),
    // and the screen shows the silence as it shows the helper's other failures.
    void silentHelperCallsEnd_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<bool>("whileAccelerated");
        QTest::newRow("version check") << "getVersion" << false;
        QTest::newRow("start") << "startConfig" << false;
        QTest::newRow("status pull") << "getMessage" << true;
        QTest::newRow("stop") << "disconnect" << true;
    }
    void silentHelperCallsEnd()
    {
        QFETCH(QString, method);
        QFETCH(bool, whileAccelerated);
        // Silence is sure here: only the time-out ends the call. The stand-in's other answers come
        // well within it.
        m_ctx->helper.setCallTimeoutMs(3000);
        if (whileAccelerated) {
            m_screen->startAccClicked();
            QVERIFY(accelerated());
        }
        const qsizetype calls = m_helper.callsOf(method).size();
        m_helper.set("silent", QJsonArray{method});
        if (!whileAccelerated) {
            m_screen->startAccClicked();
        } else if (method == "getMessage") {
            m_helper.message(QStringLiteral("kAccStatusChangeMessageNotification"), QJsonObject{{"status", 1}});
        } else {
            m_screen->accAnimationView()->handleClick(); // the running face stops
        }
        QVERIFY(waitUntil([&]() { return m_helper.callsOf(method).size() > calls; }));
        // The version check is silent twice: before the installation it brings, and after it.
        QVERIFY(waitUntil([this]() { return m_screen->errorShown(); }, kProcessWaitMs));
        QCOMPARE(m_screen->errorText(), PrivilegedHelperManager::noAnswerMessage());
        QVERIFY(face(Face::failed));
        QVERIFY(!m_ctx->helper.processHelper());
    }

    // The right column's adverts, news and applications come after the screen shows: the start
    // button and the rows stand where they stood while the answers were on their way, so nothing
    // moves under the pointer when the column fills.
    void rightColumnArrivingMovesNothing()
    {
        m_server.setState("app_news", QJsonArray{QJsonObject{{"name", "a"}}, QJsonObject{{"name", "b"}}});
        m_server.setState("speedup_apps", supportedApplications(3));
        QVERIFY(networkSettled()); // the fixture's screen has its answers: the holds are for the new one
        const QStringList column{QStringLiteral("/api/common_bll/v1/client_advertisements"),
                                 QStringLiteral("/api/common_bll/v1/game_detail_news/655"),
                                 QStringLiteral("/api/common_bll/v1/speedup_app")};
        QHash<QString, qsizetype> asked;
        for (const QString& path : column) {
            asked.insert(path, m_server.requestsTo(path).size());
            m_server.mode(path, QStringLiteral("hold"), 1);
        }
        QWidget window;
        ViewStyle::setDarkPage(&window);
        window.resize(1000, 700);
        auto* screen = new AppNewAccViewController(*m_screens, &window);
        screen->resize(1000, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        for (const QString& path : column) {
            QVERIFY2(waitUntil([&]() { return m_server.requestsTo(path).size() > asked.value(path); }),
                     qPrintable(path));
        }
        const auto settleLayout = []() {
            for (int i = 0; i < 3; ++i) {
                QCoreApplication::sendPostedEvents();
                QCoreApplication::processEvents();
            }
        };
        const QList<QWidget*> standing{screen->accBtnBgView(), screen->accAnimationView(), screen->modeSelectView(),
                                       screen->nodeSelectView()};
        const auto places = [&]() {
            QList<QRect> rects;
            for (const QWidget* widget : standing) {
                rects.append(QRect(widget->mapTo(&window, QPoint(0, 0)), widget->size()));
            }
            return rects;
        };
        settleLayout();
        QVERIFY(!screen->appListBgView()->isVisible());
        QVERIFY(!screen->bannerBackView()->isVisible());
        const QList<QRect> whileHeld = places();

        for (const QString& path : column) {
            m_server.release(path);
        }
        QVERIFY(waitUntil([screen]() {
            return screen->appListBgView()->isVisible() && screen->bannerBackView()->isVisible() &&
                   screen->newsHeight() > 0;
        }));
        QVERIFY(networkSettled());
        settleLayout();
        const QList<QRect> filled = places();
        for (qsizetype i = 0; i < standing.size(); ++i) {
            QVERIFY2(filled.at(i) == whileHeld.at(i), qPrintable(QStringLiteral("%1 moved from (%2,%3) to (%4,%5)")
                                                                     .arg(standing.at(i)->metaObject()->className())
                                                                     .arg(whileHeld.at(i).x())
                                                                     .arg(whileHeld.at(i).y())
                                                                     .arg(filled.at(i).x())
                                                                     .arg(filled.at(i).y())));
        }
        // The column stands beside them, clear of the start button.
        const QRect list(screen->appListBgView()->mapTo(&window, QPoint(0, 0)), screen->appListBgView()->size());
        QVERIFY(list.left() >= filled.first().right());
    }

    void listsOfAnEarlierShowingAreLeftAlone()
    {
        m_server.mode(SupportNode, "slow", 1, 1.0);
        AccNodeChooseView* panel = m_screen->nodeChooseView();
        panel->setProbeWindowMs(200);
        m_screen->nodeRowClicked();
        QVERIFY(waitUntil([panel]() { return panel->dataSource().size() == 6; }));
        panel->handleSelection(2); // the slow list is asked for
        panel->dismiss();
        QTest::qWait(400);
        m_screen->nodeRowClicked(); // a new showing with new rows
        QVERIFY(
            waitUntil([panel]() { return panel->dataSource().size() == 6 && !panel->dataSource().at(2)->loading; }));
        QTest::qWait(1500); // the old list arrives and is probed
        QCOMPARE(panel->dataSource().size(), 6);
        QVERIFY(!panel->dataSource().at(2)->isSelected);

        m_server.setState("app_zone_list", QJsonObject{{"game_server_list", QJsonArray()}});
        panel->dismiss();
        QTest::qWait(400);
        m_screen->nodeRowClicked();
        QVERIFY(waitUntil([panel]() { return panel->dataSource().size() == 2; }));
    }
};

CORVANE_TEST_MAIN(TestAppNewAccViewController)
#include "TestAppNewAccViewController.moc"
