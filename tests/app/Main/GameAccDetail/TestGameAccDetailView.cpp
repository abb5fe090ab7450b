// The game detail panel over the app's game start pipeline, the helper's statuses played by a
// scripted helper stand-in: its states from idle through fetching, connecting and accelerated and back, a failed start
// with its error and retry, an already accelerated game shown again, the delay row, the notices (also those shown only
// while accelerated) and news it loads, and the views it is made of.
#include "AppTestMain.h"
#include "Common/Animations.h"
#include "Common/CVHoverButton.h"
#include "Common/GradientLayers.h"
#include "Common/KVRouterManager.h"
#include "Common/PageControls.h"
#include "Common/UiHelpers.h"
#include "Common/WJCycleScrollView.h"
#include "Common/WJToastView.h"
#include "GuiTestHelpers.h"
#include "Main/GameAcc/Views/ViewStyle.h"
#include "Main/GameAccDetail/GameAccDetailView.h"
#include "Main/GameAccDetail/Views/Banner/AccBannerScrollView.h"
#include "Main/GameAccDetail/Views/CircularProgressBarView.h"
#include "Main/GameAccDetail/Views/CycleStrip.h"
#include "Main/GameAccDetail/Views/GameAccAnimatedView.h"
#include "Main/GameAccDetail/Views/GameAccBottomBtnView.h"
#include "Main/GameAccDetail/Views/GameAccSuccessAlertWindow.h"
#include "Main/GameAccDetail/Views/News/AccNewsInfoView.h"
#include "Main/GameAccDetail/Views/Notice/NoticeCycleScrollView.h"
#include "ModalHelpers.h"
#include "Screenshots.h"
#include "ScriptedAcceleration.h"

#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>

namespace {

using Group = GameAccBottomBtnView::Group;

KVGameInfo game(qint64 id)
{
    return KVGameInfo::fromJson(QJsonObject{
        {"game_id", id},
        {"game_name_cn", QStringLiteral("游戏%1").arg(id)},
        {"zone_info", QJsonArray{QJsonObject{{"acct_id", id * 10 + 1}, {"name", "亚服"}, {"first_zone_id", 5}}}},
        {"zone_extra_info", QJsonArray{QJsonObject{{"acct_id", id * 10 + 1}, {"acct_flag", "hk"}}}}});
}

QList<BannerDataInfo> banners(int count)
{
    QList<BannerDataInfo> list;
    for (int i = 0; i < count; ++i) {
        BannerDataInfo banner;
        banner.id = i + 1;
        banner.name = QStringLiteral("B%1").arg(i + 1);
        list.append(banner);
    }
    return list;
}

// The pages whose dots are marked as the current one.
QList<int> selectedDots(const NoticePageControl* dots)
{
    QList<int> selected;
    for (int i = 0; i < dots->pageItems.size(); ++i) {
        if (dots->pageItems.at(i)->selected) {
            selected.append(i);
        }
    }
    return selected;
}

KVNodeInfoModel node(const QString& ip)
{
    return KVNodeInfoModel::fromJson(QJsonObject{{"host_name", "节点-" + ip}, {"public_ip", ip}});
}

} // namespace

class TestGameAccDetailView : public ScriptedScreensTest {
    Q_OBJECT
private:
    std::unique_ptr<QWidget> m_host;
    GameAccDetailView* m_panel = nullptr;

    void afterScreensInit() override
    {
        m_ctx->defaults.setValue(GameAccSuccessAlertWindow::NotShowKey, true);
        m_host = std::make_unique<QWidget>();
        m_host->resize(900, 800);
        m_host->show();
        m_screens->gameTabView = m_host.get();
        m_panel = &m_screens->detailPanel();
        m_ctx->gameAcc.setStartDelayMs(300); // the fetching state lasts long enough to be seen
        Ui::setUrlOpener([](const QUrl&) {});
    }
    void beforeScreensCleanup() override
    {
        closeAllWindows();
        m_screens.reset();
        m_host.reset();
    }
    static QString nodeOf(const QJsonObject& start) { return start["server"]["address"].toString(); }

    void showAndStart(qint64 id, const QString& ip)
    {
        const KVGameInfo g = game(id);
        m_panel->show(g, g.zone_info.first(), node(ip), m_host.get());
    }
    bool reaches(EAcceleratorUIStatus status, Group group)
    {
        return waitUntil(
            [this, status, group]() { return m_panel->uiStatus() == status && m_panel->btnView()->group() == group; });
    }

private slots:
    void idleThroughAcceleratedAndBack()
    {
        showAndStart(7, "127.0.0.1");
        QVERIFY(reaches(EAcceleratorUIStatus::getAccInfo, Group::accing));
        QVERIFY(!m_panel->interactionEnabled());
        QCOMPARE(m_ctx->accelerator.accingGameId(), 7);
        QVERIFY(waitUntil([this]() { return gameStarts().size() == 1; }));
        QCOMPARE(nodeOf(gameStarts().at(0)), "127.0.0.1");
        QCOMPARE(gameStarts().at(0)["client"]["select_zone_flag"].toString(), "hk");
        QVERIFY(m_panel->accAnimatedView()->progressView()->isVisible());

        play(EAcceleratorStatus::connecting);
        QVERIFY(reaches(EAcceleratorUIStatus::connecting, Group::accing));
        QVERIFY(!m_screens->isAccelerating());

        play(EAcceleratorStatus::on);
        QCOMPARE(m_panel->uiStatus(), EAcceleratorUIStatus::on);
        QVERIFY(m_screens->isAccelerating());
        // The ring runs to 100 %, the badge shows, then the accelerated look.
        QVERIFY(reaches(EAcceleratorUIStatus::on, Group::running));
        GameAccAnimatedView* animated = m_panel->accAnimatedView();
        QCOMPARE(GameAccAnimatedView::alpha(animated->accingView()), 1.0);
        QVERIFY(animated->accingView()->isTurning());
        QVERIFY(m_panel->interactionEnabled());
        saveScreenshot(m_panel, QStringLiteral("game-detail-accelerating"));

        // The choice is kept as the game's last one.
        QVERIFY(m_ctx->defaults.contains(GameAccDetailView::RecentNodeKey));
        QVERIFY(waitUntil([this]() { return m_ctx->dbManager.cachedNode(71).has_value(); }));
        QCOMPARE(m_ctx->dbManager.cachedZone(7)->acct_id, 71);
        const QJsonArray tries = m_server.requestsTo("/api/client/submit_try_acct");
        QVERIFY(waitUntil([this]() { return m_server.requestsTo("/api/client/submit_try_acct").size() == 1; }));
        QCOMPARE(m_server.requestsTo("/api/client/submit_try_acct").at(0)["json"]["is_success"].toInt(), 1);

        emit m_ctx->accelerator.accDurationTick("00:00:05", 5);
        QCOMPARE(m_panel->btnView()->stopTitle(), "  00:00:05");
        m_panel->btnView()->setStopHovered(true);
        emit m_ctx->accelerator.accDurationTick("00:00:06", 6);
        QCOMPARE(m_panel->btnView()->stopTitle(), "  停止加速");
        m_panel->btnView()->setStopHovered(false);
        QCOMPARE(m_panel->btnView()->stopTitle(), "  00:00:06");

        m_panel->stopAcc();
        QVERIFY(waitUntil([this]() { return stops() == 1; }));
        QVERIFY(reaches(EAcceleratorUIStatus::off, Group::start));
        QVERIFY(!m_screens->isAccelerating());
        QVERIFY(!animated->accingView()->isTurning());
        QVERIFY(!m_panel->errorShown());
        QCOMPARE(m_panel->delayValue(), "--ms");
    }

    void successAlertUntilTickedOff()
    {
        m_ctx->defaults.setValue(GameAccSuccessAlertWindow::NotShowKey, false);
        showAndStart(15, "127.0.0.7");
        QVERIFY(waitUntil([this]() { return gameStarts().size() == 1; }));
        play(EAcceleratorStatus::on);
        QVERIFY(waitUntil([]() { return GameAccSuccessAlertWindow::openAlerts().size() == 1; }));
        GameAccSuccessAlertWindow* alert = GameAccSuccessAlertWindow::openAlerts().first();
        QCOMPARE(alert->contentText(), "请重启游戏客户端保证加速效果");
        alert->btnClicked();
        QVERIFY(m_ctx->defaults.value(GameAccSuccessAlertWindow::NotShowKey).toBool()); // stored at once
        alert->btnClicked();
        QVERIFY(!m_ctx->defaults.value(GameAccSuccessAlertWindow::NotShowKey).toBool());
        alert->btnClicked();
        alert->confirm();
        QVERIFY(waitUntil([]() { return GameAccSuccessAlertWindow::openAlerts().isEmpty(); }));
        // Ticked: the next start shows none.
        m_panel->stopAcc();
        QVERIFY(reaches(EAcceleratorUIStatus::off, Group::start));
        m_panel->btnView()->startView()->click();
        QVERIFY(waitUntil([this]() { return gameStarts().size() == 2; }));
        play(EAcceleratorStatus::on);
        QTest::qWait(2000);
        QVERIFY(GameAccSuccessAlertWindow::openAlerts().isEmpty());
    }

    void delayRow_data()
    {
        QTest::addColumn<double>("nodeDelay");
        QTest::addColumn<double>("loss");
        QTest::addColumn<qint64>("gameDelay");
        QTest::addColumn<QString>("delay");
        QTest::addColumn<QString>("lossText");
        QTest::addColumn<QString>("title");
        QTest::newRow("node delay 0") << 0.0 << 0.0 << qint64(25) << "300ms"
                                      << "0%"
                                      << "游戏延迟";
        QTest::newRow("capped") << 280.0 << 0.127 << qint64(40) << "300ms"
                                << "12%"
                                << "游戏延迟";
        QTest::newRow("below 1") << 5.0 << 0.0 << qint64(-10) << "0ms"
                                 << "0%"
                                 << "游戏延迟";
        QTest::newRow("node only") << 42.0 << 0.5 << qint64(0) << "42ms"
                                   << "50%"
                                   << "节点延迟";
        QTest::newRow("node below a millisecond") << 0.31 << 0.0 << qint64(0) << "0.3ms"
                                                  << "0%"
                                                  << "节点延迟";
    }
    void delayRow()
    {
        QFETCH(double, nodeDelay);
        QFETCH(double, loss);
        QFETCH(qint64, gameDelay);
        QFETCH(QString, delay);
        QFETCH(QString, lossText);
        QFETCH(QString, title);
        m_panel->showDelay(nodeDelay, loss, gameDelay); // not on: placeholders
        QCOMPARE(m_panel->delayValue(), "--ms");
        QCOMPARE(m_panel->lossValue(), "--%");
        showAndStart(8, "127.0.0.2");
        QVERIFY(waitUntil([this]() { return gameStarts().size() == 1; }));
        play(EAcceleratorStatus::on);
        emit m_ctx->gameAcc.delayChanged(nodeDelay, loss, gameDelay);
        QCOMPARE(m_panel->delayValue(), delay);
        QCOMPARE(m_panel->lossValue(), lossText);
        QCOMPARE(m_panel->delayTitle(), title);
        m_panel->showDelay(1, std::nullopt, 1); // a value missing: unchanged
        QCOMPARE(m_panel->delayValue(), delay);
        QVERIFY(!m_panel->netValue().isEmpty());
    }

    // The open button of a game: a game without a program's identifier gets a toast; one whose
    // program is not installed a modal warning with its one button "确定", and no toast.
    void openingAGameThatIsNotInstalled_data()
    {
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<bool>("warning");
        QTest::newRow("no identifier") << QString() << false;
        QTest::newRow("not installed") << QStringLiteral("org.example.notinstalled") << true;
    }
    void openingAGameThatIsNotInstalled()
    {
        QFETCH(QString, identifier);
        QFETCH(bool, warning);
        KVGameInfo g = game(31);
        g.app_name = identifier;
        m_panel->show(g, g.zone_info.first(), node("127.0.0.31"), m_host.get(), false);
        const qsizetype toasts = WJToastView::history().size();
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QStringList buttons;
        const auto answer = answerNextModal<QMessageBox>([&](QMessageBox* box) {
            text = box->text();
            icon = box->icon();
            for (QAbstractButton* button : box->buttons()) {
                buttons.append(button->text());
            }
            box->buttons().first()->click();
        });
        m_panel->btnView()->openView()->click();
        const QString notFound = QStringLiteral("未找到对应游戏，请确认是否安装");
        if (warning) {
            QVERIFY(answer->found);
            QCOMPARE(text, notFound);
            QCOMPARE(icon, QMessageBox::Warning);
            QCOMPARE(buttons, QStringList{"确定"});
            QCOMPARE(WJToastView::history().size(), toasts);
        } else {
            QVERIFY(!answer->found);
            QCOMPARE(WJToastView::history().mid(toasts), QStringList{notFound});
        }
    }

    void failedStartShowsTheErrorAndRetry()
    {
        showAndStart(9, "127.0.0.3");
        QVERIFY(waitUntil([this]() { return gameStarts().size() == 1; }));
        play(EAcceleratorStatus::connecting);
        play(EAcceleratorStatus::off, 1009, "连接服务器失败");
        QVERIFY(reaches(EAcceleratorUIStatus::off, Group::again));
        QCOMPARE(m_panel->errorText(), "加速失败，连接服务器失败错误码：1009");
        QVERIFY(waitUntil([this]() { return m_server.requestsTo("/api/client/submit_try_acct").size() == 1; }));
        QCOMPARE(m_server.requestsTo("/api/client/submit_try_acct").at(0)["json"]["is_success"].toInt(), 0);

        // A step of the pipeline fails before the helper runs.
        m_server.answer("/api/common_bll/v1/9/mac_acct_detail", 500, QJsonObject(), 1);
        m_panel->btnView()->againView()->click();
        QVERIFY(reaches(EAcceleratorUIStatus::getAccInfo, Group::accing));
        QVERIFY(!m_panel->errorShown());
        QVERIFY(reaches(EAcceleratorUIStatus::off, Group::again));
        QCOMPARE(m_panel->errorText(), "加速失败，获取加速详情失败");
        // The helper's status off while still fetching changes nothing.
        m_panel->btnView()->againView()->click();
        QVERIFY(reaches(EAcceleratorUIStatus::getAccInfo, Group::accing));
        play(EAcceleratorStatus::disconnecting);
        QCOMPARE(m_panel->uiStatus(), EAcceleratorUIStatus::getAccInfo);
    }

    void theAcceleratedGameShownAgain()
    {
        showAndStart(11, "127.0.0.4");
        QVERIFY(waitUntil([this]() { return gameStarts().size() == 1; }));
        play(EAcceleratorStatus::connecting);
        play(EAcceleratorStatus::on);
        QVERIFY(reaches(EAcceleratorUIStatus::on, Group::running));

        // The same line again: nothing restarts.
        showAndStart(11, "127.0.0.4");
        QTest::qWait(200);
        QCOMPARE(gameStarts().size(), 1);
        QCOMPARE(m_panel->uiStatus(), EAcceleratorUIStatus::on);

        // Another game shown without a start: the panel shows it as off, and by the screens' rule a
        // game counts as accelerated only while the panel shows it on.
        const KVGameInfo other = game(12);
        m_panel->show(other, std::nullopt, std::nullopt, m_host.get());
        QVERIFY(reaches(EAcceleratorUIStatus::off, Group::start));
        QCOMPARE(gameStarts().size(), 1);
        QVERIFY(!m_screens->isAccelerating());
        QCOMPARE(m_ctx->accelerator.status(), EAcceleratorStatus::on);
        showAndStart(11, "127.0.0.4");
        QVERIFY(waitUntil([this]() { return gameStarts().size() == 2; }));
        QCOMPARE(stops(), 0);
        play(EAcceleratorStatus::connecting);
        play(EAcceleratorStatus::on);
        QVERIFY(reaches(EAcceleratorUIStatus::on, Group::running));

        // Another node while it runs: stop, then a new start.
        showAndStart(11, "127.0.0.5");
        QVERIFY(waitUntil([this]() { return gameStarts().size() == 3; }));
        QVERIFY(waitUntil([this]() { return stops() == 1; }));
        QCOMPARE(nodeOf(gameStarts().last()), "127.0.0.5");
    }

    void noticesAndNews()
    {
        QJsonArray news;
        for (int i = 0; i < 7; ++i) {
            news.append(QJsonObject{{"name", QStringLiteral("新闻%1").arg(i)}, {"redirect_way", "NO_REDIRECT"}});
        }
        m_server.setState("game_notices", QJsonObject{{"13", QJsonArray{QJsonObject{{"notice_title", "加速后可见"},
                                                                                    {"after_acct", 1},
                                                                                    {"redirect_way", "NO_REDIRECT"},
                                                                                    {"redirect_content", "https://x"}},
                                                                        QJsonObject{{"notice_title", "第二条"}}}}});
        m_server.setState("game_news", QJsonObject{{"13", news}, {"14", QJsonArray{news.at(0)}}});
        const KVGameInfo g = game(13);
        m_panel->show(g, std::nullopt, std::nullopt, m_host.get());
        QVERIFY(waitUntil([this]() { return m_panel->newsHeight() == 124; }));
        QVERIFY(m_panel->noticeData().has_value());
        QCOMPARE(m_panel->noticeData()->notice_title, "加速后可见");
        QVERIFY(!m_panel->noticeShown());
        QCOMPARE(m_panel->newsView()->rows().size(), 7);
        QCOMPARE(m_panel->newsTop(), 0);
        QCOMPARE(m_panel->bannerHeight(), 0);
        QVERIFY(!m_panel->newsView()->rows().at(0)->underlined());
        const QJsonArray noticeRequests = m_server.requestsTo("/api/common_bll/v1/game_notices");
        QVERIFY(!noticeRequests.isEmpty());
        QCOMPARE(noticeRequests.last()["query"]["zone_id"].toString(), "0");

        // Accelerated: the notice shows without another request, its ticker holds it, and its button
        // stays hidden for NO_REDIRECT.
        m_panel->show(g, g.zone_info.first(), node("127.0.0.6"), m_host.get());
        QVERIFY(waitUntil([this]() { return gameStarts().size() == 1; }));
        QVERIFY(waitUntil([this]() { return m_panel->uiStatus() == EAcceleratorUIStatus::getAccInfo; }));
        QTest::qWait(500); // the requests of the show and of its first redraw have landed
        const int requestsBefore = static_cast<int>(m_server.requestsTo("/api/common_bll/v1/game_notices").size());
        play(EAcceleratorStatus::on);
        QVERIFY(waitUntil([this]() { return m_panel->noticeShown(); }));
        QCOMPARE(m_server.requestsTo("/api/common_bll/v1/game_notices").size(), requestsBefore);
        QCOMPARE(m_panel->noticeTicker()->notices().size(), 1);
        QCOMPARE(m_panel->noticeTicker()->currentTitle(), "加速后可见");
        QVERIFY(!m_panel->noticeButtonShown());
        QCOMPARE(m_panel->noticeText(), "加速后可见");

        // One news entry: 56 points; leaving empties the notice line.
        m_panel->show(game(14), std::nullopt, std::nullopt, m_host.get());
        QVERIFY(waitUntil([this]() { return m_panel->newsHeight() == 56; }));
        m_panel->dismiss();
        QVERIFY(!m_panel->noticeData());
        QVERIFY(!m_panel->noticeShown());
    }

    void redirectsOpenOnlyWebAddresses_data()
    {
        QTest::addColumn<QString>("way");
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("opened");
        QTest::newRow("https") << "EXTERNAL_WEB"
                               << "https://example.org/a"
                               << "https://example.org/a";
        QTest::newRow("http") << "EXTERNAL_WEB"
                              << "http://example.org/a"
                              << "http://example.org/a";
        QTest::newRow("file") << "EXTERNAL_WEB"
                              << "file:///etc/passwd"
                              << "";
        QTest::newRow("script") << "EXTERNAL_WEB"
                                << "javascript:alert(1)"
                                << "";
        QTest::newRow("no redirect") << "NO_REDIRECT"
                                     << "https://example.org"
                                     << "";
        QTest::newRow("internal") << "INTERNAL_WEB"
                                  << "https://example.org"
                                  << "";
        QTest::newRow("marked external") << "ACTIVITY"
                                         << "x?external_browser=1&url=https://example.org/b"
                                         << "https://example.org/b";
        QTest::newRow("marked, not web") << "ACTIVITY"
                                         << "external_browser&url=smb://host/share"
                                         << "";
        QTest::newRow("unmarked") << "ACTIVITY"
                                  << "https://example.org"
                                  << "";
    }
    void redirectsOpenOnlyWebAddresses()
    {
        QFETCH(QString, way);
        QFETCH(QString, content);
        QFETCH(QString, opened);
        QStringList seen;
        Ui::setUrlOpener([&seen](const QUrl& url) { seen.append(url.toString()); });
        KVRouterManager::route(way, content);
        QCOMPARE(seen, opened.isEmpty() ? QStringList() : QStringList{opened});
    }

    void bottomButtons()
    {
        GameAccBottomBtnView row;
        QCOMPARE(row.group(), Group::none); // nothing before a state is chosen
        QStringList events;
        row.reportEvent = [&events](const QString& e) { events.append(e); };
        row.showConnectingState();
        QTRY_COMPARE_WITH_TIMEOUT(row.group(), Group::accing, kTestWaitMs);
        row.setProgress(99);
        QCOMPARE(row.accingText(), "启动中...99%");
        QCOMPARE(row.progressValue(), 1.0);
        row.setProgress(40);
        row.showConnectingState();
        QTest::qWait(10);
        QCOMPARE(row.progressValue(), 0.4); // connecting keeps the progress
        row.showOnState();
        QTRY_COMPARE_WITH_TIMEOUT(row.group(), Group::running, kTestWaitMs);
        QCOMPARE(row.progressValue(), 0.0);
        row.stopView()->click(); // no stop block: both events still, in order
        QCOMPARE(events, (QStringList{"gamedetails_acc_length", "gamedetails_acc_stop"}));
    }

    // The success badge fades in over 0.5 s when the ring completes, stays, and fades out again.
    void successBadgeFadesInAndOut()
    {
        GameAccAnimatedView view;
        view.resize(400, 220);
        view.show();
        int finished = 0;
        view.fininskBlock = [&finished]() { ++finished; };
        view.progressView()->fininskBlock();
        QVERIFY(waitUntil([&view]() { return view.successView()->isVisible(); }));
        auto* fadeIn = view.successView()->findChild<QPropertyAnimation*>();
        QVERIFY(fadeIn);
        QCOMPARE(fadeIn->propertyName(), QByteArray("opacity"));
        QCOMPARE(fadeIn->duration(), GameAccAnimatedView::SuccessFadeMs);
        QCOMPARE(fadeIn->startValue().toDouble(), 0.0);
        QCOMPARE(fadeIn->endValue().toDouble(), 1.0);
        QVERIFY(waitUntil([&view]() { return Animations::opacity(view.successView()) == 1.0; }));
        QVERIFY(waitUntil([&finished]() { return finished == 1; }));
        // The fade out, then gone.
        QVERIFY(waitUntil([&view]() {
            auto* fade = view.successView()->findChild<QPropertyAnimation*>();
            return fade && fade->endValue().toDouble() == 0.0;
        }));
        QVERIFY(waitUntil([&view]() { return !view.successView()->isVisible(); }));
        QCOMPARE(GameAccAnimatedView::alpha(view.successView()), 0.0);
    }

    // Under the pointer the banners zoom to 1.1 about the centre in 0.25 s, and back.
    void bannerZoomsUnderThePointer()
    {
        AccBannerScrollView banner(*m_ctx);
        banner.resize(320, 124);
        banner.show();
        const QRect rest = banner.rect();
        QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
        QApplication::sendEvent(&banner, &enter);
        auto* zoom = banner.strip()->findChild<QPropertyAnimation*>();
        QVERIFY(zoom);
        QCOMPARE(zoom->propertyName(), QByteArray("geometry"));
        QCOMPARE(zoom->duration(), AccBannerScrollView::HoverZoomMs);
        QCOMPARE(zoom->endValue().toRect(), Animations::scaled(rest, 1.1));
        QCOMPARE(Animations::scaled(rest, 1.1).size(), QSize(352, 136));
        QVERIFY(waitUntil([&]() { return banner.strip()->geometry() == Animations::scaled(rest, 1.1); }));
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(&banner, &leave);
        QVERIFY(waitUntil([&]() { return banner.strip()->geometry() == rest; }));

        // In its host, the carousel's rounded corners clip what it shows, smoothly: outside the
        // corner nothing, on the corner's edge part of the picture, inside all of it.
        QWidget host;
        auto* framed = new AccBannerScrollView(*m_ctx, &host);
        framed->setGeometry(0, 0, 320, 124);
        framed->setAttribute(Qt::WA_StyledBackground);
        framed->setStyleSheet(QStringLiteral("background:#FF0000;"));
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        const QImage drawn = framed->grab().toImage().scaled(320, 124);
        QCOMPARE(qAlpha(drawn.pixel(0, 0)), 0);
        QCOMPARE(qAlpha(drawn.pixel(319, 123)), 0);
        QVERIFY(qAlpha(drawn.pixel(2, 2)) > 0 && qAlpha(drawn.pixel(2, 2)) < 255);
        QCOMPARE(qAlpha(drawn.pixel(8, 8)), 255);
        QCOMPARE(qAlpha(drawn.pixel(160, 123)), 255);
    }

    // The pointer over the banners stops their turning and, with two banners or more, shows the dots,
    // both paging buttons and the shade behind them; leaving hides them and turns again.
    void bannerHoverStopsTheTurning_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("controls");
        QTest::newRow("no banner") << 0 << false;
        QTest::newRow("one banner") << 1 << false;
        QTest::newRow("three banners") << 3 << true;
    }
    void bannerHoverStopsTheTurning()
    {
        QFETCH(int, count);
        QFETCH(bool, controls);
        AccBannerScrollView banner(*m_ctx);
        banner.resize(320, 124);
        banner.setBanners(banners(count));
        banner.show();
        const auto shown = [&banner]() {
            return QList<bool>{banner.controlsShown(), banner.pageControl()->isVisible(),
                               banner.coverView()->isVisible()};
        };
        QVERIFY(banner.strip()->timerRunning());
        QCOMPARE(shown(), (QList<bool>{false, false, false}));

        QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
        QApplication::sendEvent(&banner, &enter);
        QVERIFY(!banner.strip()->timerRunning());
        QCOMPARE(shown(), (QList<bool>{controls, controls, controls}));

        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(&banner, &leave);
        QVERIFY(banner.strip()->timerRunning());
        QCOMPARE(shown(), (QList<bool>{false, false, false}));
    }

    // One dot per banner, 10 inside the bottom-right corner; the current dot follows the turning and
    // the paging buttons through both ends, and a new banner list makes new dots.
    void bannerDotsFollowThePage()
    {
        AccBannerScrollView banner(*m_ctx);
        banner.resize(320, 124);
        banner.setBanners(banners(3));
        banner.show();
        QPointer<NoticePageControl> dots = banner.pageControl();
        QVERIFY(dots);
        QCOMPARE(dots->parentWidget(), &banner);
        QCOMPARE(dots->pageCount, 3);
        QCOMPARE(dots->geometry(), QRect(320 - 10 - 34, 124 - 10 - 10, 34, 10));
        QCOMPARE(selectedDots(dots), QList<int>{0});

        banner.strip()->timerScroll();
        QCOMPARE(selectedDots(dots), QList<int>{1});
        QVERIFY(waitUntil([&banner]() { return !banner.strip()->isMoving(); }));

        QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
        QApplication::sendEvent(&banner, &enter);
        // The paging buttons, 12 inside the bottom-left corner, 8 apart, swap their pictures on hover.
        QCOMPARE(banner.leftBtn()->geometry(), QRect(12, 92, 20, 20));
        QCOMPARE(banner.rightBtn()->geometry(), QRect(40, 92, 20, 20));
        for (QPushButton* button : {banner.leftBtn(), banner.rightBtn()}) {
            auto* hover = qobject_cast<CVHoverButton*>(button);
            QVERIFY(hover && hover->normalImage && hover->hoverImage && hover->disableHover);
            QVERIFY(!hover->normalImage->isNull() && !hover->hoverImage->isNull());
            QVERIFY(hover->text().isEmpty());
        }
        const auto press = [&banner](QPushButton* button) {
            QVERIFY(button->isVisible());
            QTest::mouseClick(button, Qt::LeftButton);
            QVERIFY(waitUntil([&]() { return button->isEnabled() && !banner.strip()->isMoving(); }));
        };
        const auto settled = [&banner](int item) {
            return waitUntil([&banner, item]() { return banner.strip()->currentIndex() == item; });
        };
        press(banner.rightBtn());
        QCOMPARE(selectedDots(dots), QList<int>{2});
        press(banner.rightBtn()); // onto the copy of the first banner, then back to the real one
        QCOMPARE(selectedDots(dots), QList<int>{0});
        QVERIFY(settled(1));
        QCOMPARE(selectedDots(dots), QList<int>{0});
        press(banner.leftBtn()); // onto the copy of the last banner, then on to the real one
        QCOMPARE(selectedDots(dots), QList<int>{2});
        QVERIFY(settled(3));
        QCOMPARE(selectedDots(dots), QList<int>{2});

        banner.setBanners(banners(2));
        QVERIFY(dots.isNull());
        QCOMPARE(banner.pageControl()->pageCount, 2);
        QCOMPARE(banner.pageControl()->geometry(), QRect(320 - 10 - 22, 124 - 10 - 10, 22, 10));
        QCOMPARE(selectedDots(banner.pageControl()), QList<int>{0});
        QVERIFY(!banner.pageControl()->isVisible());
    }

    // The shade: 320 x 124 over the banners, black from clear at the top to opaque at the bottom,
    // zooming with them, and never in the way of a click.
    void bannerShadeZoomsWithTheBanners()
    {
        AccBannerScrollView banner(*m_ctx);
        banner.resize(320, 124);
        banner.setBanners(banners(2));
        banner.show();
        ScrollCoverView* cover = banner.coverView();
        QCOMPARE(cover->parentWidget(), banner.strip());
        QCOMPARE(cover->geometry(), QRect(0, 0, 320, 124));
        QVERIFY(cover->testAttribute(Qt::WA_TransparentForMouseEvents));
        QCOMPARE(banner.strip()->children().last(), cover); // above the banner pictures
        const QList<LinearGradientLayer*> shades = Ui::gradientLayers(cover);
        QCOMPARE(shades.size(), 1);
        QCOMPARE(shades.first()->colors, (QList<QColor>{QColor(0, 0, 0, 0), QColor(0, 0, 0, 255)}));
        QCOMPARE(shades.first()->startPoint, QPointF(0.5, 1));
        QCOMPARE(shades.first()->endPoint, QPointF(0.5, 0));
        QCOMPARE(shades.first()->geometry(), cover->rect());

        QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
        QApplication::sendEvent(&banner, &enter);
        QVERIFY(waitUntil([&]() { return cover->size() == QSize(352, 136); }));
        QCOMPARE(shades.first()->geometry(), cover->rect());
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(&banner, &leave);
        QVERIFY(waitUntil([&]() { return cover->size() == QSize(320, 124); }));
    }

    void ringsFollowTheirSizeAndStopWhileHidden()
    {
        GameAccLoadingView unsized;
        QVERIFY(unsized.arcRadius() >= 0); // made before it has a size
        GameAccLoadingView ring;
        ring.resize(75, 75);
        QCOMPARE(ring.arcRadius(), 31.5);
        QCOMPARE(ring.arcCentre(), QPointF(37.5, 37.5));
        ring.startAnimation();
        QVERIFY(!ring.isTurning()); // not on screen yet
        ring.show();
        QVERIFY(ring.isTurning());
        ring.hide();
        QVERIFY(!ring.isTurning());
        ring.show();
        QVERIFY(ring.isTurning());
        ring.stopAnimation();
        QVERIFY(!ring.isTurning());

        QWidget marker;
        auto* spinner = new SpinnerView(&marker);
        spinner->setSpinning(true);
        marker.show();
        QVERIFY(spinner->isTurning());
        marker.hide(); // a hidden marker's ring stops
        QVERIFY(!spinner->isTurning());

        CircularProgressBarView progress;
        progress.resize(64, 64);
        QCOMPARE(progress.trackRadius(), 26.0);
        int finished = 0;
        QList<int> reported;
        progress.fininskBlock = [&finished]() { ++finished; };
        progress.progressBlock = [&reported](int p) { reported.append(p); };
        progress.setProgress(0, 100, 0.2);
        QTRY_COMPARE_WITH_TIMEOUT(finished, 1, kTestWaitMs);
        QCOMPARE(reported.last(), 99);
        QCOMPARE(progress.labelText(), "100%");
        progress.setProgress(0, 30, 0.1);
        QTRY_COMPARE_WITH_TIMEOUT(progress.currentValue(), 30.0, kTestWaitMs);
        QTest::qWait(100);
        QCOMPARE(finished, 1); // a run that stops short of 100 does not finish
    }
};

CORVANE_TEST_MAIN(TestGameAccDetailView)
#include "TestGameAccDetailView.moc"
