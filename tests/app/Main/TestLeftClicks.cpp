// Every clickable view of the app that is not a push button acts on a click as a user makes one:
// the left button pressed on the view and released on it again. A right or middle click, a press
// carried off the view before its release, and a release with no press on the view (the press that
// opened a pop-up under the pointer) do nothing. Where a view holds other views, the pointer acts on
// one of them, as it does on the screen. A side panel's backdrop (beside its box) is dismissed alike. (The news rows,
// banners and notices have their own test: TestNewsAndBannerViews.) The rows of the sidebar and of
// the message list are chosen alike: only by a left click on the row.
#include "AppServerTest.h"
#include "AppTestMain.h"
#include "Common/ImageViews.h"
#include "Common/KVCustomHoverView.h"
#include "Common/UiHelpers.h"
#include "Common/WJCycleScrollView.h"
#include "GuiTestHelpers.h"
#include "Main/AppAcc/Views/AccAppListView.h"
#include "Main/AppAcc/Views/AccModeChooseView.h"
#include "Main/AppAcc/Views/AppAccBtnContentView.h"
#include "Main/AppAcc/Views/AppAccBtnItemView.h"
#include "Main/AppAcc/Views/AppListItemView.h"
#include "Main/GameAcc/Views/GameGrid.h"
#include "Main/GameAcc/Views/GameTopSegmentView.h"
#include "Main/GameAcc/Views/KVAddGameItemCell.h"
#include "Main/GameAcc/Views/KVHistroyNodeCell.h"
#include "Main/GameAccDetail/Views/GameAccSelectItemView.h"
#include "Main/Home/InformationCenter/InfomationCenterViewController.h"
#include "Main/Home/MainViewController.h"
#include "Main/Home/Views/CVMainViewAdvView.h"
#include "Main/Home/Views/CVSettingPopoverButton.h"
#include "Main/Home/Views/KVUploadLogSwitchView.h"
#include "Main/PersonalCenter/ViewControllers/PersanalCenterMainViewController.h"
#include "Main/PersonalCenter/Views/CVMainViewTopUserInfoView.h"
#include "Main/PersonalCenter/Windows/CVRealNameVerifiedWindowController.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <functional>

namespace {

// Where the pointer acts (a view the user sees, the clickable view or one inside it) and the
// clickable view itself, whose edges a press must not leave.
struct Clickable {
    QWidget* target = nullptr;
    QWidget* view = nullptr;
    // For a view whose action is seen on the view itself: how many times it acted.
    std::function<int()> acted;
};

} // namespace

class TestLeftClicks : public AppServerTest {
    Q_OBJECT
private:
    int m_acted = 0;

    void afterInit() override
    {
        m_acted = 0;
        Ui::setUrlOpener([this](const QUrl&) { ++m_acted; });
    }
    void beforeCleanup() override
    {
        Ui::setUrlOpener([](const QUrl&) {});
        closeAllWindows();
    }

    // Builds the named view in `page`; each action it takes adds one to m_acted.
    Clickable make(const QString& name, QWidget* page)
    {
        const auto count = [this]() { ++m_acted; };
        if (name == "supported application") {
            auto* item = new AppListItemView(page);
            item->setGeometry(10, 10, 80, 80);
            item->setName(QStringLiteral("应用"));
            item->clickBlock = count;
            return {item->appImageView(), item->conView()};
        }
        if (name == "mode row") {
            auto* row = new AppAccSelectItemView(page);
            row->setGeometry(10, 10, 200, 60);
            row->titleLabel()->setText(QStringLiteral("加速模式"));
            row->clickBlock = count;
            return {row->titleLabel(), row};
        }
        if (name == "start button face" || name == "start button ring") {
            auto* button = new AppAccBtnContentView(page);
            button->move(10, 10);
            button->startAccBlock = count;
            if (name == "start button ring") {
                return {button->accBtn(), button->accBtn()};
            }
            return {button->faceView(AppAccBtnContentView::Face::start), button->accBtn()};
        }
        if (name == "game panel zone row") {
            auto* row = new GameAccSelectItemView(page);
            row->setGeometry(10, 10, 200, 30);
            row->setContent(QStringLiteral("选择区服"), QStringLiteral("亚服"));
            row->clickBlock = count;
            return {row->contentLabel(), row};
        }
        if (name == "game tile" || name == "add-game tile") {
            auto* grid = new GameGrid(page);
            grid->setGeometry(page->rect());
            QWidget* tile = nullptr;
            QWidget* target = nullptr;
            if (name == "game tile") {
                tile = new QWidget;
                target = new QLabel(QStringLiteral("游戏"), tile);
            } else {
                tile = new KVAddGameItemCell;
                target = tile;
            }
            tile->setFixedSize(120, 160);
            grid->setTiles({tile});
            grid->tileClicked = [this](int index) { m_acted += index + 1; };
            return {target, tile};
        }
        if (name == "platform row") {
            auto* bar = new GameTopSegmentView(page);
            bar->setGeometry(10, 10, 380, 36);
            KVAllFGameSegmentModel category;
            category.tag_name = QStringLiteral("热门");
            KVAllFGameSegmentModel platform;
            platform.tag_name = QStringLiteral("Steam");
            bar->setSegments({category}, {platform});
            bar->selectedSegmentBlock = [count](const KVAllFGameSegmentModel&) { count(); };
            bar->clickItem(1); // the platform item opens its list
            QWidget* row = bar->platformList()->findChild<QWidget*>(QStringLiteral("platformRow"));
            return {row ? row->findChild<QLabel*>() : nullptr, row};
        }
        if (name == "settings entry") {
            auto* entry =
                new CVSettingPopoverButton(QStringLiteral("icon_setting_log_normal"),
                                           QStringLiteral("icon_setting_log_hover"), QStringLiteral("日志"), page);
            entry->setGeometry(10, 10, 190, 40);
            entry->clickedCallback = count;
            return {entry->titleLabel(), entry};
        }
        if (name == "log switch") {
            auto* toggle = new KVUploadLogSwitchView(page);
            toggle->move(10, 10);
            toggle->switchChangeBlock = [count](bool) { count(); };
            return {toggle->switchPoint(), toggle};
        }
        if (name == "top user view") {
            signInLocally();
            auto* user = new CVMainViewTopUserInfoView(*m_ctx, page);
            user->setGeometry(10, 10, 200, 40);
            connect(user, &CVMainViewTopUserInfoView::userCenterRequested, this, count);
            return {user->titleLabel(), user};
        }
        if (name == "change-password row" || name == "real-name badge") {
            signInLocally();
            auto* centre = new PersanalCenterMainViewController(*m_ctx, page);
            centre->setGeometry(page->rect());
            if (name == "change-password row") {
                return {centre->changePwdImageView(), centre->changePWDBackView()};
            }
            // An unverified user's click opens the real-name window.
            m_server.page("/mac/cert", QJsonArray());
            CVRealNameVerifiedWindowController& window = CVRealNameVerifiedWindowController::shared(*m_ctx);
            window.installEventFilter(this);
            return {centre->realNameLabel(), centre->realNameLabel()};
        }
        if (name == "launch advert picture") {
            auto* advert = new CVMainViewAdvView(*m_ctx, page);
            advert->setGeometry(page->rect());
            HomeBannerItemModel model;
            model.redirectURL = QStringLiteral("https://example.org/advert");
            advert->advModel = model;
            return {advert->backImageView(), advert->backImageView()};
        }
        if (name == "banner carousel") {
            auto* banners = new WJCycleScrollView(page);
            banners->setGeometry(10, 10, 200, 80);
            banners->setImagesGroup({QStringLiteral("https://example.org/1.png")});
            banners->itemClick = [count](int) { count(); };
            return {banners, banners};
        }
        if (name == "side panel backdrop") {
            auto* panel = new AccAppMoreListView(*m_ctx);
            panel->slideIn(page);
            return {panel, panel, [panel]() { return panel->isShowing() ? 0 : 1; }};
        }
        if (name == "sidebar row") {
            // The main window of its own, at its size: the rows are where a user finds them.
            auto* main = new MainViewController(*m_ctx);
            connect(page, &QObject::destroyed, main, &QObject::deleteLater);
            main->show();
            if (!QTest::qWaitForWindowExposed(main)) {
                return {};
            }
            QListWidget* sidebar = main->functionItemsTable();
            QWidget* row = sidebar->itemWidget(sidebar->item(1)); // 游戏加速
            return {row, row, [main]() { return main->selectedItemIndex() == 1 ? 1 : 0; }};
        }
        if (name == "message row") {
            m_server.setState("notices", QJsonArray{QJsonObject{{"id", 1}, {"notice_title", "消息一"}},
                                                    QJsonObject{{"id", 2}, {"notice_title", "消息二"}}});
            page->resize(726, 484);
            auto* centre = new InfomationCenterViewController(*m_ctx, page);
            centre->requestNotices();
            QListWidget* list = centre->infoListTableView();
            if (!waitUntil([list]() { return list->count() == 2; })) {
                return {};
            }
            // Choosing a row builds the rows again: the second one is found anew.
            return {list->itemWidget(list->item(1)), list->itemWidget(list->item(1)),
                    [centre]() { return centre->selectedItemIndex() == 1 ? 1 : 0; }};
        }
        if (name == "zone window row") {
            auto* row = new KVHistroyNodeCell(page);
            row->setGeometry(10, 10, 200, 36);
            row->configure(KVNodeInfoModel::fromJson(QJsonObject{{"host_name", "节点一"}}));
            row->clicked = count;
            return {row->nodeLabel(), row};
        }
        return {};
    }

protected:
    // The real-name window's showing counts as the badge's action.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && qobject_cast<CVRealNameVerifiedWindowController*>(watched)) {
            ++m_acted;
        }
        return AppServerTest::eventFilter(watched, event);
    }

private slots:
    void onlyALeftClickActs_data()
    {
        QTest::addColumn<QString>("view");
        QTest::addColumn<QString>("gesture");
        QTest::addColumn<int>("acts");
        const char* views[] = {"supported application",
                               "mode row",
                               "start button face",
                               "start button ring",
                               "game panel zone row",
                               "game tile",
                               "add-game tile",
                               "platform row",
                               "settings entry",
                               "log switch",
                               "top user view",
                               "change-password row",
                               "real-name badge",
                               "launch advert picture",
                               "banner carousel",
                               "zone window row",
                               "side panel backdrop",
                               "sidebar row",
                               "message row"};
        for (const char* view : views) {
            QTest::addRow("%s, left click", view) << view << "left" << 1;
            QTest::addRow("%s, right click", view) << view << "right" << 0;
            QTest::addRow("%s, middle click", view) << view << "middle" << 0;
            QTest::addRow("%s, released elsewhere", view) << view << "left, released outside" << 0;
            QTest::addRow("%s, release alone", view) << view << "release alone" << 0;
        }
    }
    void onlyALeftClickActs()
    {
        QFETCH(QString, view);
        QFETCH(QString, gesture);
        QFETCH(int, acts);
        QWidget page;
        page.resize(400, 300);
        const Clickable clickable = make(view, &page);
        QVERIFY(clickable.target && clickable.view);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        m_acted = 0;
        QWidget* target = clickable.target;
        const QPoint centre = target->rect().center();
        // Beyond the clickable view's right edge, in the target's coordinates.
        const QPoint outside =
            target->mapFrom(clickable.view->window(),
                            clickable.view->mapTo(clickable.view->window(), QPoint(clickable.view->width() + 20, 5)));
        pointerGesture(target, gesture, centre, outside);
        QApplication::processEvents();
        QCOMPARE(clickable.acted ? clickable.acted() : m_acted, acts);
    }
};

CORVANE_TEST_MAIN(TestLeftClicks)
#include "TestLeftClicks.moc"
