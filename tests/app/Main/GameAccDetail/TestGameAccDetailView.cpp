// The game detail panel over the app's game start pipeline, the helper's statuses played by a
// scripted helper stand-in: its states from idle through fetching, connecting and accelerated and back, a failed start
// with its error and retry, an already accelerated game shown again, the delay row, the notices (also those shown only
// while accelerated) and news it loads, and the views it is made of.
#include "AppTestMain.h"
#include "Common/Animations.h"
#include "Common/BaseWebViewController.h"
#include "Common/CVHoverButton.h"
#include "Common/CustomerServerWindowController.h"
#include "Common/GradientLayers.h"
#include "Common/HoverStyleButton.h"
#include "Common/ImageViews.h"
#include "Common/KVRouterManager.h"
#include "Common/PageControls.h"
#include "Common/RoundedBoxView.h"
#include "Common/UiHelpers.h"
#include "Common/WJCycleScrollView.h"
#include "Common/WJToastView.h"
#include "GuiTestHelpers.h"
#include "Main/AppAcc/Views/MarqueeLabel.h"
#include "Main/GameAcc/Views/ViewStyle.h"
#include "Main/GameAccDetail/AccelerationScreens.h"
#include "Main/GameAccDetail/GameAccDetailView.h"
#include "Main/GameAccDetail/Views/Banner/AccBannerScrollView.h"
#include "Main/GameAccDetail/Views/CircularProgressBarView.h"
#include "Main/GameAccDetail/Views/CycleStrip.h"
#include "Main/GameAccDetail/Views/GameAccAnimatedView.h"
#include "Main/GameAccDetail/Views/GameAccBottomBtnView.h"
#include "Main/GameAccDetail/Views/GameAccLoadingView.h"
#include "Main/GameAccDetail/Views/GameAccSuccessAlertWindow.h"
#include "Main/GameAccDetail/Views/News/AccNewsInfoView.h"
#include "Main/GameAccDetail/Views/Notice/NoticeCycleScrollView.h"
#include "Main/Home/MainViewController.h"
#include "ModalHelpers.h"
#include "Screenshots.h"
#include "ScriptedAcceleration.h"

#include <QCursor>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QtMath>
#include <cmath>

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

// The point of a ring of `radius` about `centre` at `degrees` anticlockwise from 3 o'clock.
QPoint onRing(QPointF centre, double radius, double degrees)
{
    const double a = qDegreesToRadians(degrees);
    return QPointF(centre.x() + radius * std::cos(a), centre.y() - radius * std::sin(a)).toPoint();
}

// The view drawn on a clear picture, without any background.
QImage drawnAlone(QWidget& view)
{
    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Each channel of `shown` within 3 of `expected`.
bool near(const QColor& shown, const QColor& expected)
{
    return std::abs(shown.red() - expected.red()) <= 3 && std::abs(shown.green() - expected.green()) <= 3 &&
           std::abs(shown.blue() - expected.blue()) <= 3;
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
    // The game's picture where neither ring nor badge lies, as the panel draws it.
    QColor coverPixel()
    {
        QWidget* cover = m_panel->bgContentView();
        return cover->grab().toImage().pixelColor(cover->width() / 4, cover->height() / 4);
    }
    // The animated view shown with its ring just completed, counting its finishes: true once the
    // badge shows.
    static bool ringCompletes(GameAccAnimatedView& view, int& finished)
    {
        view.resize(400, 220);
        view.show();
        view.fininskBlock = [&finished]() { ++finished; };
        view.progressView()->fininskBlock();
        return waitUntil([&view]() { return view.successView()->isVisible(); });
    }
    // Shows the window as the active one, away from the pointer (an entry counts only in the active
    // window, and the pointer over a window that comes up would enter it before the test does).
    static void showActive(QWidget& window)
    {
        window.move(QCursor::pos() + QPoint(50, 50));
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window, kTestWaitMs));
    }
    bool reaches(EAcceleratorUIStatus status, Group group)
    {
        return waitUntil(
            [this, status, group]() { return m_panel->uiStatus() == status && m_panel->btnView()->group() == group; });
    }

private slots:
    // The game's picture keeps its proportions in the main window at its least size and at
    // 2560 x 1440: it fills its box and the rest is cut off, a circle of it stays a circle.
    void pictureKeepsItsProportions_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("900x600") << QSize(900, 600);
        QTest::newRow("2560x1440") << QSize(2560, 1440);
    }
    void pictureKeepsItsProportions()
    {
        QFETCH(QSize, size);
        AccelerationScreens shell;
        MainViewController window(*m_ctx, &shell);
        window.resize(size);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.selectSidebarItem(1);
        GameAccDetailView& panel = shell.screens()->detailPanel();
        const KVGameInfo g = game(77);
        panel.show(g, g.zone_info.first(), node("127.0.0.6"), shell.screens()->gameTabView, false);
        QVERIFY(waitUntil([&panel]() { return panel.isVisible() && panel.x() == 0; }));
        // A 16:9 picture with a circle in its middle, as a game's background picture is drawn.
        QPixmap picture(320, 180);
        picture.fill(Qt::darkBlue);
        {
            QPainter painter(&picture);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(255, 0, 0));
            painter.drawEllipse(QPointF(160, 90), 60, 60);
        }
        QVERIFY(qobject_cast<AspectFillLabel*>(panel.gameIconView()));
        panel.gameIconView()->setPixmap(picture);
        QCoreApplication::processEvents();
        const QImage drawn = panel.gameIconView()->grab().toImage();
        saveScreenshot(&window, QStringLiteral("game-panel-picture-%1x%2").arg(size.width()).arg(size.height()));
        // The circle's extent across and down, in device pixels.
        int left = drawn.width(), right = -1, top = drawn.height(), bottom = -1;
        for (int y = 0; y < drawn.height(); ++y) {
            for (int x = 0; x < drawn.width(); ++x) {
                const QColor c = drawn.pixelColor(x, y);
                if (c.red() > 200 && c.blue() < 60) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
            }
        }
        QVERIFY2(right >= left, "the picture is not drawn");
        const int across = right - left + 1;
        const int down = bottom - top + 1;
        // Cut off at the box's top and bottom where the box is flatter than the picture: the
        // circle's width is then its diameter, its visible height the box's.
        const QRectF at = qobject_cast<AspectFillLabel*>(panel.gameIconView())->drawnRect();
        QVERIFY2(qAbs(at.width() / at.height() - 320.0 / 180.0) < 0.01,
                 qPrintable(QStringLiteral("drawn at %1x%2").arg(at.width()).arg(at.height())));
        const double scale = drawn.devicePixelRatio();
        const double diameter = 120.0 * at.width() / 320.0 * scale;
        QVERIFY2(
            qAbs(across - diameter) <= 0.02 * diameter + 3 * scale,
            qPrintable(QStringLiteral("circle %1 across, %2 down, diameter %3").arg(across).arg(down).arg(diameter)));
        QVERIFY(down <= across + 3 * scale);
        panel.dismiss();
    }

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
        QTest::newRow("node below a millisecond") << 0.31 << 0.0 << qint64(0) << "0ms"
                                                  << "0%"
                                                  << "节点延迟";
        QTest::newRow("negative node delay") << -5.0 << 0.0 << qint64(25) << "20ms"
                                             << "0%"
                                             << "游戏延迟";
        QTest::newRow("whole milliseconds") << 25.7 << 0.0 << qint64(10) << "35ms"
                                            << "0%"
                                            << "游戏延迟";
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
        // The feedback button beside the retry opens the customer-service chat.
        QPushButton* feedback = m_panel->btnView()->serverView();
        QVERIFY(feedback->isVisible());
        QCOMPARE(feedback->text().trimmed(), "反馈客服");
        CustomerServerWindowController& service = CustomerServerWindowController::shared(*m_ctx);
        QVERIFY(!service.isVisible());
        QTest::mouseClick(feedback, Qt::LeftButton);
        QVERIFY(service.isVisible());
        QCOMPARE(service.webVC()->urlString(), m_ctx->config.customerServicePage);
        service.close();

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

    // The administrator's prompt dismissed while the panel starts its game: the panel says so and
    // the failed attempt is reported with code -1; the start goes no further.
    void dismissedAdministratorPrompt()
    {
        showAndStart(13, "127.0.0.6");
        QVERIFY(reaches(EAcceleratorUIStatus::getAccInfo, Group::accing));
        QVERIFY(m_ctx->helper.cancelBlock);
        m_ctx->helper.cancelBlock(); // what the helper manager reports for a dismissed prompt
        QVERIFY(reaches(EAcceleratorUIStatus::off, Group::again));
        QCOMPARE(m_panel->errorText(), "加速失败，获取管理员授权失败，用户主动取消授权！");
        const QJsonObject detail = firstAttemptErrorDetail();
        QCOMPARE(detail.value("error_code").toInteger(), -1);
        QCOMPARE(detail.value("error_msg").toString(), "获取管理员授权失败，用户主动取消授权！");
        QTest::qWait(600); // the helper check that was due does not run
        QVERIFY(gameStarts().isEmpty());
        QCOMPARE(m_panel->uiStatus(), EAcceleratorUIStatus::off);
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
        // The news and the notices are two answers, in either order.
        QVERIFY(waitUntil([this]() { return m_panel->newsHeight() == 124 && m_panel->noticeData().has_value(); }));
        QCOMPARE(m_panel->noticeData()->notice_title, "加速后可见");
        QVERIFY(!m_panel->noticeShown());
        QCOMPARE(m_panel->newsView()->rows().size(), 7);
        QCOMPARE(m_panel->newsTop(), 0);
        QCOMPARE(m_panel->bannerHeight(), 0);
        QVERIFY(!m_panel->newsView()->rows().at(0)->underlined());
        const QJsonArray noticeRequests = m_server.requestsTo("/api/common_bll/v1/game_notices");
        QVERIFY(!noticeRequests.isEmpty());
        QCOMPARE(noticeRequests.last()["query"]["zone_id"].toString(), "0");

        // Accelerated: the notice shows without another request, its line holds it, and its button
        // stays hidden for NO_REDIRECT.
        m_panel->show(g, g.zone_info.first(), node("127.0.0.6"), m_host.get());
        QVERIFY(waitUntil([this]() { return gameStarts().size() == 1; }));
        QVERIFY(waitUntil([this]() { return m_panel->uiStatus() == EAcceleratorUIStatus::getAccInfo; }));
        QVERIFY(networkSettled()); // the requests of the show and of its first redraw have been answered
        const int requestsBefore = static_cast<int>(m_server.requestsTo("/api/common_bll/v1/game_notices").size());
        play(EAcceleratorStatus::on);
        QVERIFY(waitUntil([this]() { return m_panel->noticeShown(); }));
        QCOMPARE(m_server.requestsTo("/api/common_bll/v1/game_notices").size(), requestsBefore);
        QCOMPARE(m_panel->noticeLabel()->text(), "加速后可见");
        QVERIFY(!m_panel->noticeButtonShown());
        QCOMPARE(m_panel->noticeText(), "加速后可见");

        // One news entry: 56 points; leaving empties the notice line.
        m_panel->show(game(14), std::nullopt, std::nullopt, m_host.get());
        QVERIFY(waitUntil([this]() { return m_panel->newsHeight() == 56; }));
        m_panel->dismiss();
        QVERIFY(!m_panel->noticeData());
        QVERIFY(!m_panel->noticeShown());
    }

    // The notice line is as wide as its text and 5 more, with "查看" right after it (a notice longer
    // than the line leaves the button inside it); "查看" follows the notice and reports the click.
    void noticeLineAndItsButton()
    {
        const QString shortTitle = QStringLiteral("周末双倍经验活动开启");
        const QString longTitle = QString(QStringLiteral("服务器停机维护公告，请留意开服时间。")).repeated(6);
        m_server.setState("game_notices",
                          QJsonObject{{"15", QJsonArray{QJsonObject{{"notice_title", shortTitle},
                                                                    {"redirect_way", "EXTERNAL_WEB"},
                                                                    {"redirect_content", "https://example.org/n"}}}},
                                      {"16", QJsonArray{QJsonObject{{"notice_title", longTitle},
                                                                    {"redirect_way", "EXTERNAL_WEB"},
                                                                    {"redirect_content", "https://example.org/m"}}}}});
        QStringList opened;
        Ui::setUrlOpener([&opened](const QUrl& url) { opened.append(url.toString()); });
        m_panel->show(game(15), std::nullopt, std::nullopt, m_host.get());
        QVERIFY(waitUntil([this]() { return m_panel->noticeShown() && m_panel->noticeButtonShown(); }));
        MarqueeLabel* label = m_panel->noticeLabel();
        KVHoverButton* button = m_panel->noticeBtn();
        // Right after the text, once laid out.
        const auto buttonAfterText = [label, button]() {
            return button->x() == label->geometry().right() + 1 + GameAccDetailView::NoticeButtonGap;
        };
        QVERIFY(waitUntil([label, &shortTitle, &buttonAfterText]() {
            return label->width() == label->fontMetrics().horizontalAdvance(shortTitle) + 5 && buttonAfterText();
        }));
        QCOMPARE(button->y() + button->height() / 2, label->y() + label->height() / 2);
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(opened, QStringList{"https://example.org/n"});
        QCOMPARE(reportedEvents(QStringLiteral("gamedetails_tips_click")), 1);

        m_panel->show(game(16), std::nullopt, std::nullopt, m_host.get());
        QVERIFY(waitUntil([label, &longTitle]() { return label->text() == longTitle; }));
        QWidget* line = label->parentWidget();
        QVERIFY(waitUntil([button, line, &buttonAfterText]() {
            return button->geometry().right() <= line->width() - 1 && buttonAfterText();
        }));
        QVERIFY(label->isScrolling());
    }

    // With banners and news both shown the news sit 20 points under the banners, otherwise right under
    // them; the news area is bordered by half a point.
    void newsUnderTheBanners()
    {
        QJsonArray news;
        for (int i = 0; i < 2; ++i) {
            news.append(QJsonObject{{"name", QStringLiteral("新闻%1").arg(i)}, {"redirect_way", "NO_REDIRECT"}});
        }
        m_server.setState("game_news", QJsonObject{{"17", news}});
        m_panel->show(game(17), std::nullopt, std::nullopt, m_host.get());
        QVERIFY(waitUntil([this]() { return m_panel->newsHeight() == 2 * 34 + 22; }));
        m_panel->setBannerDatas(banners(2));
        QCOMPARE(m_panel->newsTop(), 20);
        QWidget* bannerArea = m_panel->bannerView();
        QWidget* newsArea = m_panel->newsBgView();
        QVERIFY(waitUntil([bannerArea, newsArea]() {
            return bannerArea->isVisible() && newsArea->y() == bannerArea->geometry().bottom() + 1 + 20;
        }));
        m_panel->setBannerDatas({});
        QCOMPARE(m_panel->newsTop(), 0);
        QVERIFY(waitUntil([bannerArea]() { return !bannerArea->isVisible(); }));

        // Half a point is one pixel on a screen of two pixels a point: the pixel inside it shows the
        // area's fill only.
        QImage picture(newsArea->size() * 2, QImage::Format_ARGB32_Premultiplied);
        picture.setDevicePixelRatio(2);
        picture.fill(Qt::black);
        newsArea->render(&picture, QPoint(), QRegion(), QWidget::DrawWindowBackground);
        const int middle = picture.height() / 2;
        const QColor fill = picture.pixelColor(10, middle);
        QVERIFY(picture.pixelColor(0, middle) != fill);
        QCOMPARE(picture.pixelColor(1, middle), fill);
        QCOMPARE(m_panel->newsBgView()->borderWidth(), 0.5);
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
        int finished = 0;
        QVERIFY(ringCompletes(view, finished));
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

    // A stop, or a failure, that follows a completed start within the badge's two seconds takes the
    // badge away at once: it is not shown over a stopped or failed game.
    void successBadgeGoesWithTheAcceleration_data()
    {
        QTest::addColumn<QString>("end");
        QTest::newRow("stopped") << "stopped";
        QTest::newRow("failed") << "failed";
    }
    void successBadgeGoesWithTheAcceleration()
    {
        QFETCH(QString, end);
        showAndStart(23, "127.0.0.9");
        QVERIFY(waitUntil([this]() { return gameStarts().size() == 1; }));
        play(EAcceleratorStatus::connecting);
        play(EAcceleratorStatus::on);
        QWidget* badge = m_panel->accAnimatedView()->successView();
        QVERIFY(waitUntil([badge]() { return badge->isVisible(); }));
        if (end == "stopped") {
            m_panel->stopAcc();
            QVERIFY(reaches(EAcceleratorUIStatus::off, Group::start));
        } else {
            play(EAcceleratorStatus::off, 1009, "连接服务器失败");
            QVERIFY(reaches(EAcceleratorUIStatus::off, Group::again));
        }
        QVERIFY(!badge->isVisible());
        QCOMPARE(GameAccAnimatedView::alpha(badge), 0.0);
        QCOMPARE(Animations::opacity(badge), 0.0);
    }

    // Dismissed, the success sequence stops where it stands: the badge is gone and the finish that
    // was still to come never arrives.
    void dismissedSuccessRunsNoMoreSteps()
    {
        GameAccAnimatedView view;
        int finished = 0;
        QVERIFY(ringCompletes(view, finished));
        view.dismissSuccess();
        QVERIFY(!view.successView()->isVisible());
        QCOMPARE(Animations::opacity(view.successView()), 0.0);
        QTest::qWait(GameAccAnimatedView::SuccessFadeMs + 300); // past the finish's moment
        QCOMPARE(finished, 0);
        QVERIFY(!view.successView()->isVisible());
    }

    // Under the pointer the banners zoom to 1.1 about the centre in 0.25 s, and back.
    void bannerZoomsUnderThePointer()
    {
        AccBannerScrollView banner(*m_ctx);
        banner.resize(320, 124);
        showActive(banner); // the pointer counts only in the active window
        const QRect rest = banner.rect();
        QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
        QApplication::sendEvent(&banner, &enter);
        auto* zoom = banner.strip()->findChild<QPropertyAnimation*>();
        QVERIFY(zoom);
        QCOMPARE(zoom->propertyName(), QByteArray("geometry"));
        QCOMPARE(zoom->duration(), AccBannerScrollView::HoverZoomMs);
        QCOMPARE(zoom->endValue().toRect(), Animations::scaled(rest, 1.1));
        QCOMPARE(Animations::scaled(rest, 1.1).size(), QSize(352, 136));
        // Slow at both ends, through 1.05 halfway: a quarter of the way in it has grown less than
        // an even pace would (1.025), three quarters in more (1.075).
        zoom->pause();
        const QList<QPair<int, QPair<double, double>>> zooms{
            {0, {1.0, 1.0}}, {62, {1.0, 1.025}}, {125, {1.0495, 1.0505}}, {188, {1.075, 1.1}}, {250, {1.1, 1.1}}};
        for (const auto& [ms, range] : zooms) {
            zoom->setCurrentTime(ms);
            const double scale = banner.strip()->width() / 320.0;
            QVERIFY2(scale >= range.first - 0.002 && scale <= range.second + 0.002,
                     qPrintable(QStringLiteral("%1 ms: %2").arg(ms).arg(scale)));
        }
        zoom->resume();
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
        showActive(banner); // the pointer counts only in the active window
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
        showActive(banner); // the pointer counts only in the active window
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

    // The shade: over the whole banner (320 x 124 here), black from clear at the top to opaque at
    // the bottom, zooming with it, and never in the way of a click.
    void bannerShadeZoomsWithTheBanners()
    {
        AccBannerScrollView banner(*m_ctx);
        banner.resize(320, 124);
        banner.setBanners(banners(2));
        showActive(banner); // the pointer counts only in the active window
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

    // On the panel's 772-point strip the shade covers the whole banner under the pointer, zoomed
    // with it: dark along the whole bottom edge, clear at the top, no edge across the picture.
    void bannerShadeCoversTheWholeBanner()
    {
        QWidget host;
        host.resize(772, 124);
        host.setAttribute(Qt::WA_StyledBackground);
        host.setStyleSheet(QStringLiteral("background:#FFFFFF;"));
        auto* banner = new AccBannerScrollView(*m_ctx, &host);
        banner->setGeometry(host.rect());
        banner->setBanners(banners(2));
        showActive(host);
        ScrollCoverView* cover = banner->coverView();
        QCOMPARE(cover->geometry(), banner->strip()->rect());
        QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
        QApplication::sendEvent(banner, &enter);
        const QRect zoomed = Animations::scaled(banner->rect(), AccBannerScrollView::HoverZoom);
        QVERIFY(waitUntil([&]() { return banner->strip()->geometry() == zoomed; }));
        QVERIFY(cover->isVisible());
        QCOMPARE(cover->geometry(), QRect(QPoint(0, 0), zoomed.size()));
        QCOMPARE(Ui::gradientLayers(cover).first()->geometry(), cover->rect());
        // Drawn: each column, left to right, as dark at the bottom as the others, white at the top.
        const QImage drawn = host.grab().toImage().scaled(host.size());
        for (int x = 20; x < 772; x += 50) {
            const QColor bottom = drawn.pixelColor(x, 118);
            const QColor top = drawn.pixelColor(x, 2);
            QVERIFY2(bottom.lightness() < 40, qPrintable(QStringLiteral("x %1: %2").arg(x).arg(bottom.name())));
            QVERIFY2(top.lightness() > 215, qPrintable(QStringLiteral("x %1: %2").arg(x).arg(top.name())));
        }
    }

    // The picture stays while a start runs and while accelerated, darkened by the black 40 % shade
    // over it; idle and after a failed start it shows as it is.
    void coverDarkensWhileStartingAndAccelerated()
    {
        KVGameInfo g = game(21);
        g.background_image = m_server.origin() + QStringLiteral("/img/bg/3.png"); // a plain light picture
        m_panel->show(g, g.zone_info.first(), node("127.0.0.8"), m_host.get(), false);
        QVERIFY(reaches(EAcceleratorUIStatus::off, Group::start));
        QVERIFY(waitUntil([this]() { return m_panel->coverShown(); }, 15000));
        QTest::qWait(50);
        const QColor idle = coverPixel();
        QVERIFY2(idle.red() + idle.green() + idle.blue() > 300, qPrintable(idle.name()));
        const QColor shaded = QColor::fromRgbF(idle.redF() * 0.6f, idle.greenF() * 0.6f, idle.blueF() * 0.6f);
        saveScreenshot(m_panel, QStringLiteral("game-detail-cover-idle"));

        m_panel->btnView()->startView()->click();
        QVERIFY(reaches(EAcceleratorUIStatus::getAccInfo, Group::accing));
        QVERIFY2(near(coverPixel(), shaded), qPrintable(coverPixel().name() + " " + shaded.name()));
        saveScreenshot(m_panel, QStringLiteral("game-detail-cover-starting"));

        QVERIFY(waitUntil([this]() { return gameStarts().size() == 1; }));
        play(EAcceleratorStatus::connecting);
        play(EAcceleratorStatus::on);
        QVERIFY(reaches(EAcceleratorUIStatus::on, Group::running));
        QVERIFY2(near(coverPixel(), shaded), qPrintable(coverPixel().name() + " " + shaded.name()));
        saveScreenshot(m_panel, QStringLiteral("game-detail-cover-accelerating"));

        m_panel->stopAcc();
        QVERIFY(reaches(EAcceleratorUIStatus::off, Group::start));
        QVERIFY(near(coverPixel(), idle));
        m_panel->btnView()->startView()->click();
        QVERIFY(waitUntil([this]() { return gameStarts().size() == 2; }));
        play(EAcceleratorStatus::connecting);
        play(EAcceleratorStatus::off, 1009, "连接服务器失败");
        QVERIFY(reaches(EAcceleratorUIStatus::off, Group::again));
        QVERIFY(near(coverPixel(), idle));
        saveScreenshot(m_panel, QStringLiteral("game-detail-cover-failed"));
    }

    // The panel slides in from the host's right edge in 0.3 s at an even pace, and out again the
    // same way, after which it leaves; shown while it is shown, it does not slide.
    void panelSlidesInAndOut()
    {
        const int width = m_host->width();
        const KVGameInfo g = game(22);
        m_panel->show(g, std::nullopt, std::nullopt, m_host.get(), false);
        QPropertyAnimation* in = m_panel->slideAnimation();
        QVERIFY(in);
        QCOMPARE(in->duration(), GameAccDetailView::SlideMs);
        in->pause();
        const QList<QPair<int, int>> slideIn{{0, width}, {75, width * 3 / 4}, {150, width / 2}, {225, width / 4}};
        for (const auto& [ms, x] : slideIn) {
            in->setCurrentTime(ms);
            QCOMPARE(m_panel->x(), x);
            QCOMPARE(m_panel->y(), 0);
        }
        in->resume();
        QVERIFY(waitUntil([this]() { return !m_panel->slideAnimation(); }));
        QCOMPARE(m_panel->geometry(), m_host->rect());

        m_panel->show(g, std::nullopt, std::nullopt, m_host.get(), false);
        QVERIFY(!m_panel->slideAnimation());
        QCOMPARE(m_panel->x(), 0);

        QStringList posted;
        connect(&m_ctx->center, &NotificationCenter::posted, this,
                [&posted](const QString& name) { posted.append(name); });
        m_panel->dismiss();
        QCOMPARE(posted, QStringList{GameAccDetailView::DismissNotification});
        QPropertyAnimation* out = m_panel->slideAnimation();
        QVERIFY(out);
        out->pause();
        const QList<QPair<int, int>> slideOut{{0, 0}, {75, width / 4}, {150, width / 2}, {225, width * 3 / 4}};
        for (const auto& [ms, x] : slideOut) {
            out->setCurrentTime(ms);
            QCOMPARE(m_panel->x(), x);
            QVERIFY(m_panel->isVisible()); // still there while it slides
        }
        out->resume();
        QVERIFY(waitUntil([this]() { return !m_panel->isVisible(); }));
        QCOMPARE(m_panel->x(), width);

        // Shown again halfway out: it slides back in from there and stays.
        m_panel->show(g, std::nullopt, std::nullopt, m_host.get(), false);
        QVERIFY(waitUntil([this]() { return !m_panel->slideAnimation(); }));
        m_panel->dismiss();
        m_panel->slideAnimation()->pause();
        m_panel->slideAnimation()->setCurrentTime(150);
        m_panel->show(g, std::nullopt, std::nullopt, m_host.get(), false);
        QPropertyAnimation* back = m_panel->slideAnimation();
        QVERIFY(back);
        QCOMPARE(back->startValue().toPoint(), QPoint(width / 2, 0));
        QCOMPARE(back->endValue().toPoint(), QPoint(0, 0));
        QVERIFY(waitUntil([this]() { return !m_panel->slideAnimation(); }));
        QTest::qWait(GameAccDetailView::SlideMs);
        QVERIFY(m_panel->isVisible());
        QCOMPARE(m_panel->geometry(), m_host->rect());
    }

    // Four arcs turn clockwise once in 2.5 s; each grows from a dot at its start, anticlockwise,
    // to its whole length in 1 s, easing in and out, and shrinks back in the next.
    void loadingRingTurnsClockwiseAndItsArcsGrow()
    {
        QWidget host;
        auto* ring = new GameAccLoadingView(&host);
        ring->resize(75, 75);
        host.resize(75, 75);
        ring->startAnimation();
        host.show();
        QVariantAnimation* turn = ring->rotationAnimation();
        QVariantAnimation* stroke = ring->strokeAnimation();
        QVERIFY(turn && stroke);
        QCOMPARE(turn->state(), QAbstractAnimation::Running);
        QCOMPARE(turn->duration(), 2500);
        QCOMPARE(stroke->duration(), 2000); // there and back
        QCOMPARE(turn->loopCount(), -1);
        QCOMPARE(stroke->loopCount(), -1);
        turn->pause();
        stroke->pause();

        // The turn in degrees clockwise, and the drawn share of each arc, at chosen instants.
        const QList<QPair<int, double>> angles{{0, 0}, {250, 36}, {625, 90}, {1250, 180}, {2500 + 625, 90}};
        for (const auto& [ms, degrees] : angles) {
            turn->setCurrentTime(ms);
            QCOMPARE(ring->angle(), degrees);
        }
        const QList<QPair<int, double>> shares{
            {0, 0.02}, {500, 0.375}, {1000, 1.0}, {1500, 0.375}, {2000 + 500, 0.375}};
        for (const auto& [ms, share] : shares) {
            stroke->setCurrentTime(ms);
            QVERIFY2(qAbs(ring->strokeEnd() - share) < 1e-3, qPrintable(QString::number(ring->strokeEnd())));
        }
        stroke->setCurrentTime(200); // eased: at first slower than an even pace (0.12)
        QVERIFY2(ring->strokeEnd() > 0.05 && ring->strokeEnd() < 0.08, qPrintable(QString::number(ring->strokeEnd())));

        // Drawn: at the start each arc is a dot at its start, the first one low on the left.
        const QPointF c = ring->arcCentre();
        const double r = ring->arcRadius();
        const auto painted = [&](double degrees) {
            return qAlpha(drawnAlone(*ring).pixel(onRing(c, r, degrees))) > 128;
        };
        turn->setCurrentTime(0);
        stroke->setCurrentTime(0);
        for (double start : GameAccLoadingView::ArcStarts) {
            QVERIFY(painted(start));
            QVERIFY(!painted(start + GameAccLoadingView::ArcSpan));
        }
        QVERIFY(onRing(c, r, -122.4).x() < c.x() && onRing(c, r, -122.4).y() > c.y());
        // Grown, each arc runs anticlockwise from its start: just past its start it is drawn, just
        // before it lies the gap.
        stroke->setCurrentTime(1000);
        for (double start : GameAccLoadingView::ArcStarts) {
            QVERIFY(painted(start + 10));
            QVERIFY(!painted(start - 10));
        }
        // 0.25 s on, the dots stand 36 degrees further clockwise, not anticlockwise.
        stroke->setCurrentTime(0);
        turn->setCurrentTime(250);
        for (double start : GameAccLoadingView::ArcStarts) {
            QVERIFY(painted(start - 36));
            QVERIFY(!painted(start + 36));
        }

        // Hidden it pauses; stopped it stands still with whole arcs.
        host.hide();
        QCOMPARE(turn->state(), QAbstractAnimation::Paused);
        host.show();
        QCOMPARE(turn->state(), QAbstractAnimation::Running);
        ring->stopAnimation();
        QCOMPARE(turn->state(), QAbstractAnimation::Stopped);
        QCOMPARE(ring->angle(), 0.0);
        QCOMPARE(ring->strokeEnd(), 1.0);
    }

    // The row keeps its height of 40 whichever group shows, so nothing below it moves; the
    // starting bar fills it.
    void bottomRowKeepsItsHeight()
    {
        QWidget page;
        auto* column = new QVBoxLayout(&page);
        auto* row = new GameAccBottomBtnView(&page);
        auto* below = new QLabel(QStringLiteral("下面"), &page);
        column->addWidget(row);
        column->addWidget(below);
        column->addStretch();
        page.resize(500, 300);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        const std::vector<std::pair<void (GameAccBottomBtnView::*)(), Group>> states{
            {&GameAccBottomBtnView::showIdleState, Group::start},
            {&GameAccBottomBtnView::showConnectingState, Group::accing},
            {&GameAccBottomBtnView::showOnState, Group::running},
            {&GameAccBottomBtnView::showStoppingState, Group::stopping},
            {&GameAccBottomBtnView::showAgainState, Group::again},
            {&GameAccBottomBtnView::showConnectingState, Group::accing}};
        std::optional<int> belowY;
        for (const auto& [state, group] : states) {
            (row->*state)();
            QTRY_COMPARE_WITH_TIMEOUT(row->group(), group, kTestWaitMs);
            QCoreApplication::processEvents();
            QCOMPARE(row->height(), GameAccBottomBtnView::Height);
            QCOMPARE(row->height(), 40);
            if (!belowY) {
                belowY = below->y();
            }
            QCOMPARE(below->y(), *belowY);
            for (QWidget* control : row->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                if (control->isVisible()) {
                    QCOMPARE(control->geometry().top(), 0);
                    QCOMPARE(control->height(), 40);
                }
            }
        }
        QCOMPARE(row->accingView()->geometry(), row->rect());
        row->setProgress(42);
        QCOMPARE(row->accingText(), "启动中...42%");
    }

    // The six buttons and the starting text in the medium weight of 14.
    void bottomRowFontIsMedium()
    {
        GameAccBottomBtnView row;
        row.show();
        const QList<QWidget*> controls{row.startView(), row.stopView(),   row.openView(),   row.stopingView(),
                                       row.againView(), row.serverView(), row.accingLabel()};
        for (QWidget* control : controls) {
            control->ensurePolished();
            QCOMPARE(control->font().weight(), QFont::Medium);
            QCOMPARE(control->font().pixelSize(), 14);
        }
        row.setStopHovered(true); // the stop button's other look keeps it
        row.stopView()->ensurePolished();
        QCOMPARE(row.stopView()->font().weight(), QFont::Medium);
    }

    // The starting bar's fill stays inside the rounded corners and the 1-point border.
    void startBarFillStaysInsideTheFrame()
    {
        QWidget page;
        page.setAutoFillBackground(true);
        QPalette palette = page.palette();
        palette.setColor(QPalette::Window, QColor(255, 0, 0));
        page.setPalette(palette);
        auto* row = new GameAccBottomBtnView(&page);
        row->setGeometry(0, 0, 300, GameAccBottomBtnView::Height);
        page.resize(300, 60);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        row->showConnectingState();
        QTRY_COMPARE_WITH_TIMEOUT(row->group(), Group::accing, kTestWaitMs);
        row->setProgress(99); // a full bar
        QCoreApplication::processEvents();
        const QImage shown = page.grab().toImage();
        const QColor fill = ViewStyle::hex("#22D6AA");
        QVERIFY(near(shown.pixelColor(150, 20), fill));
        for (const QPoint corner : {QPoint(0, 0), QPoint(299, 0), QPoint(0, 39), QPoint(299, 39)}) {
            QVERIFY2(shown.pixelColor(corner).red() > 200, qPrintable(shown.pixelColor(corner).name()));
        }
        // The bar alone leaves the border's line of pixels uncovered.
        auto* bar = row->accingView()->findChild<AccBtnProgressView*>();
        QVERIFY(bar);
        QCOMPARE(bar->geometry(), row->accingView()->rect());
        const QImage alone = drawnAlone(*bar);
        QCOMPARE(qAlpha(alone.pixel(0, 20)), 0);
        QCOMPARE(qAlpha(alone.pixel(150, 0)), 0);
        QCOMPARE(qAlpha(alone.pixel(150, 1)), 255);
        QCOMPARE(qAlpha(alone.pixel(1, 20)), 255);
    }

    // The success badge: blue-green at the top turning green by its middle, green below.
    void successBadgeGradient()
    {
        GameAccAnimatedView view;
        view.resize(400, 220);
        GameAccAnimatedView::setAlpha(view.successView(), 1);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const QImage badge = view.successView()->grab().toImage();
        QCOMPARE(badge.size(), QSize(84, 26));
        const QColor top = badge.pixelColor(42, 1);
        const QColor middle = badge.pixelColor(3, 13);
        const QColor bottom = badge.pixelColor(42, 24);
        QVERIFY2(top.blue() > 190, qPrintable(top.name()));
        QVERIFY2(near(middle, ViewStyle::hex("#34D178")), qPrintable(middle.name()));
        QVERIFY2(near(bottom, ViewStyle::hex("#34D178")), qPrintable(bottom.name()));
    }

    // "不再提示" 30 below "知道啦", in the middle of the alert.
    void successAlertMarkUnderTheButton()
    {
        GameAccSuccessAlertWindow* alert = GameAccSuccessAlertWindow::show(m_ctx->defaults);
        QVERIFY(QTest::qWaitForWindowExposed(alert));
        QPushButton* mark = alert->markView();
        QWidget* panel = mark->parentWidget();
        QCOMPARE(alert->actionButton()->parentWidget(), panel);
        const QRect action = alert->actionButton()->geometry();
        QCOMPARE(mark->geometry().top() - (action.bottom() + 1), GameAccSuccessAlertWindow::MarkTop);
        QCOMPARE(GameAccSuccessAlertWindow::MarkTop, 30);
        QCOMPARE(mark->height(), 20);
        QVERIFY2(qAbs(mark->geometry().center().x() * 2 + 1 - panel->width()) <= 2,
                 qPrintable(QStringLiteral("%1 of %2").arg(mark->geometry().center().x()).arg(panel->width())));
        alert->confirm();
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
