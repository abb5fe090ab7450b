// Every list of the app that scrolls, filled with more rows than it shows: the information centre's
// messages, the application screen's news, applications and node panel, the zone window's zones and
// nodes, the game catalogue's grid and platform list, the game panel's news, the device list, the
// update notes and the privacy agreement. Each keeps its rows as wide as the list with their right
// edge in view (no scroll bar beside them), and shows the thin scroller over their right edge while
// the pointer is over it (ScrollChecks.h).
#include "AppScreenFixtures.h"
#include "AppTestMain.h"
#include "Common/Animations.h"
#include "GuiTestHelpers.h"
#include "Main/AppAcc/ViewControllers/AppNewAccViewController.h"
#include "Main/AppAcc/Views/AccAppListView.h"
#include "Main/AppAcc/Views/AccNodeChooseView.h"
#include "Main/AppAcc/Views/AppOperateViews.h"
#include "Main/GameAcc/ViewControllers/GameStoreListViewController.h"
#include "Main/GameAcc/Views/GameGrid.h"
#include "Main/GameAcc/Views/GameTopSegmentView.h"
#include "Main/GameAcc/Windows/KVServerNodeChooseWindowController.h"
#include "Main/GameAccDetail/Views/News/AccNewsInfoView.h"
#include "Main/Home/InformationCenter/InfomationCenterViewController.h"
#include "Main/Home/InformationCenter/InformationCenterWindowController.h"
#include "Main/Home/Windows/AppUpdateWindowController.h"
#include "Main/Login/Windows/DeviceOverLimitWindowController.h"
#include "ScriptedAcceleration.h"
#include "ScrollChecks.h"
#include "Shell/PrivacyPolicyAlertWindowController.h"

#include <QListWidget>

namespace {

// The %1 takes the row's index through arg(), so rows built from this title differ in their text.
const QString LongTitle = QStringLiteral("夏季版本更新公告：新地图、新角色与全新排位赛季现已开放，快来体验吧 %1");

// Calls `entry` with 0 to count - 1 in order, so a builder can derive distinct ids from the index:
// with a count of 12, `100 + i` gives 100 to 111. A count of 0 gives an empty array.
QJsonArray entries(int count, const std::function<QJsonObject(int)>& entry)
{
    QJsonArray list;
    for (int i = 0; i < count; ++i) {
        list.append(entry(i));
    }
    return list;
}

} // namespace

// Each case fills a screen with rows, waits until they have arrived and hands the root widget to
// listsKeepTheirRows(). Rows come either from m_server or straight from the case through a setter
// or model. Server state has to be set before the screen or window that loads it is made, and the
// wait must come before the check, which would otherwise measure a list that is still empty.
class TestScrollingLists : public ScriptedScreensTest {
    Q_OBJECT
private:
    // Runs after a case even when a failed QVERIFY has returned from it early, so what a case
    // leaves behind is undone here and not at its end.
    void beforeScreensCleanup() override
    {
        // The zone window and the device window are opened through static functions and are not
        // closed by their cases.
        closeAllWindows();
        // applicationScreen() sets the scale to 0; without this the cases after it would run with
        // that scale too.
        Animations::setScale(1);
    }

    // The lists under `root` keep their rows' width, and at least `overflowing` of them are longer
    // than their view.
    static bool listsKeepTheirRows(QWidget* root, int overflowing)
    {
        // Once their rows are laid out.
        waitUntil([root, overflowing]() { return checkScrollingLists(root).overflowing >= overflowing; });
        // The result of the wait above is ignored on purpose: after a timeout the lists are
        // measured once more, so the warnings below describe the state that failed.
        const ScrollingListsCheck check = checkScrollingLists(root);
        // The caller's QVERIFY reports only that the result was false, so the details are printed
        // here, before returning.
        for (const QString& problem : check.problems) {
            qWarning().noquote() << problem;
        }
        if (check.overflowing < overflowing) {
            qWarning() << "only" << check.overflowing << "of the lists are longer than their view, not" << overflowing;
        }
        // The minimum keeps the check from passing on nothing: a list that fits its view, or a
        // root without lists, has no problems to report. With `overflowing` at 0 only the problems
        // decide.
        return check.problems.isEmpty() && check.overflowing >= overflowing;
    }

private slots:
    void informationCentre()
    {
        m_server.setState("notices", entries(12, [](int i) {
                              return QJsonObject{{"id", 100 + i}, {"notice_title", LongTitle.arg(i)}};
                          }));
        InformationCenterWindowController window(*m_ctx);
        window.showWindow();
        InfomationCenterViewController* vc = window.informationVC();
        QVERIFY(waitUntil([vc]() { return vc->displayState() == InfomationCenterViewController::DisplayState::list; }));
        // The list state alone does not prove that the rows are in, so the count is awaited as
        // well.
        QVERIFY(waitUntil([vc]() { return vc->infoListTableView()->count() == 12; }));
        QVERIFY(listsKeepTheirRows(&window, 1));
    }

    // News, applications, every application and the node panel's areas on the screen at the main
    // window's least size.
    void applicationScreen()
    {
        Animations::setScale(0);
        m_server.setState("app_news", entries(10, [](int i) {
                              return QJsonObject{{"name", LongTitle.arg(i)}, {"redirect_way", "NO_REDIRECT"}};
                          }));
        m_server.setState("speedup_apps", supportedApplications(10));
        m_server.setState("app_zone_list",
                          QJsonObject{{"game_server_list", entries(14, [](int i) {
                                           return QJsonObject{{"zone_cn_name", QStringLiteral("地区%1").arg(i)},
                                                              {"zone_en_name", QStringLiteral("area%1").arg(i)},
                                                              {"is_recommend", false},
                                                              {"zone_id", i}};
                                       })}});
        QWidget window;
        window.resize(804, 544);
        auto* screen = new AppNewAccViewController(*m_screens, &window);
        screen->resize(window.size());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(waitUntil([screen]() { return screen->newsView()->rows().size() == 10; }));
        // Ten applications are served but this list holds eight of them; waiting for ten would
        // time out.
        QVERIFY(waitUntil([screen]() { return screen->appListView()->apps().size() == 8; }));
        QVERIFY(listsKeepTheirRows(&window, 1));

        AccAppMoreListView* more = screen->appMoreView();
        QList<SupportAccAppInfo> apps;
        for (int i = 0; i < 48; ++i) {
            apps.append(SupportAccAppInfo::fromJson(QJsonObject{{"app_name", QStringLiteral("应用%1").arg(i)}}));
        }
        // The full list gets its 48 rows directly, independent of the ten applications the server
        // offers.
        more->appListView()->setApps(apps);
        more->slideIn(&window);
        // A maximum above 0 means that the content is taller than the viewport, so the rows have
        // been laid out.
        QVERIFY(waitUntil([more]() { return more->appListView()->scrollView()->verticalScrollBar()->maximum() > 0; }));
        QVERIFY(listsKeepTheirRows(more, 1));
        more->dismiss();

        AccNodeChooseView* nodes = screen->nodeChooseView();
        screen->nodeRowClicked();
        QVERIFY(waitUntil([nodes]() { return nodes->dataSource().size() == 30; }));
        QVERIFY(listsKeepTheirRows(nodes, 1));
    }

    void zoneAndNodeWindow()
    {
        m_server.setState("game_nodes_default", entries(20, [](int i) {
                              return QJsonObject{{"host_name", QStringLiteral("香港节点-%1").arg(i)},
                                                 {"public_ip", QStringLiteral("127.0.0.%1").arg(10 + i)},
                                                 {"ping_ports", QJsonArray()},
                                                 {"node_source", "auto"}};
                          }));
        const KVGameInfo game = KVGameInfo::fromJson(
            QJsonObject{{"game_id", 77},
                        {"game_name_cn", "测试游戏"},
                        {"zone_info", entries(15, [](int i) {
                             return QJsonObject{{"acct_id", 101 + i}, {"name", QStringLiteral("服务器%1").arg(i)}};
                         })}});
        // The callback is empty because the case never makes a choice; the window itself is
        // fetched through current() afterwards.
        KVServerNodeChooseWindowController::chooseZoneAndNode(
            *m_screens, game, false, true, std::nullopt, std::nullopt,
            [](const std::optional<GameZoneInfo>&, const std::optional<KVNodeInfoModel>&) {});
        KVServerNodeChooseWindowController* window = KVServerNodeChooseWindowController::current();
        QVERIFY(window);
        QVERIFY(waitUntil([window]() { return !window->isLoading() && window->nodes().size() == 20; }));
        // Both lists must be longer than their view: the 15 zones and the 20 nodes. With 1 here,
        // one of them could fit unnoticed.
        QVERIFY(listsKeepTheirRows(window, 2));
    }

    void gameCatalogueAndPlatforms()
    {
        // One tag of type 0 and ten of type 1, with ids 101 to 110; the latter are the rows meant
        // to fill the platform list.
        QJsonArray tags{QJsonObject{{"tag_name", "热门"}, {"tag_id", 1}, {"tag_type", 0}, {"sort_type", true}}};
        for (int i = 0; i < 10; ++i) {
            tags.append(QJsonObject{
                {"tag_name", QStringLiteral("平台%1").arg(i)}, {"tag_id", 101 + i}, {"tag_type", 1}, {"tag_icon", ""}});
        }
        m_server.setState("game_tags", tags);
        GameStoreListViewController store(*m_screens);
        store.resize(804, 544);
        store.show();
        QVERIFY(QTest::qWaitForWindowExposed(&store));
        QVERIFY(waitUntil([&store]() { return store.grid()->tiles().size() == 20; }));
        QVERIFY(listsKeepTheirRows(&store, 1));
        GameTopSegmentView* bar = store.topSegmentView();
        // The platform list opens from the bar's last item, so the index is taken from the item
        // count and holds for any number of categories.
        bar->clickItem(static_cast<int>(bar->items().size()) - 1);
        QVERIFY(bar->platformListShown());
        QVERIFY(listsKeepTheirRows(bar->platformList(), 1));
    }

    // Rows added while the pointer stays over the list (the catalogue's next page, loaded as the
    // grid reaches its end): the thin scroller's range grows with the list's, without the pointer
    // leaving or entering again.
    void theThinScrollerFollowsRowsAddedUnderThePointer()
    {
        GameStoreListViewController store(*m_screens);
        store.resize(804, 544);
        store.show();
        QVERIFY(QTest::qWaitForWindowExposed(&store));
        GameGrid* grid = store.grid();
        QVERIFY(waitUntil([grid]() { return grid->tiles().size() == 20; }));
        QScrollBar* position = grid->verticalScrollBar();
        QVERIFY(waitUntil([position]() { return position->maximum() > 0; }));
        // Two bars are compared from here on: `position` is the grid's own scroll bar, which holds
        // the true range, and `scroller` is the thin one drawn over the grid, which has to follow
        // it.
        OverlayScroller* scroller = OverlayScroller::of(grid);
        QVERIFY(scroller);
        enter(grid);
        QVERIFY(scroller->isVisible());
        // Kept as a number because the grid's range changes when the next page arrives.
        const int firstPage = position->maximum();
        QCOMPARE(scroller->maximum(), firstPage);
        // Moving the thin scroller must move the grid too: reaching the end is what loads the
        // second page, taking the tiles from 20 to 40.
        scroller->setValue(scroller->maximum()); // the user drags the thumb to the end
        QVERIFY(waitUntil([grid]() { return grid->tiles().size() == 40; }));
        // The tiles can be in before the layout has grown the range, so the growth is awaited
        // before the two maximums are compared.
        QVERIFY(waitUntil([position, firstPage]() { return position->maximum() > firstPage; }));
        QCOMPARE(scroller->maximum(), position->maximum());
        // If the first page's range were 600 and grew to 1400, a thumb left near 600 would pass,
        // while one carried along to 1400 would hide that there are rows below.
        QVERIFY2(scroller->value() < scroller->maximum(), "the thumb stays at the end with rows below it");
        leave(grid);
    }

    void gamePanelNews()
    {
        QWidget area;
        area.resize(772, 124);
        auto* list = new AccNewsInfoView(*m_ctx, &area);
        list->setGeometry(area.rect());
        QList<NewsDataInfo> news;
        for (int i = 0; i < 7; ++i) {
            NewsDataInfo entry;
            entry.name = LongTitle.arg(i);
            entry.redirect_way = QStringLiteral("NO_REDIRECT");
            news.append(entry);
        }
        // The rows are handed over directly, with no server state involved; seven of them have to
        // exceed the area's height of 124.
        list->setDataSources(news);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        QVERIFY(listsKeepTheirRows(&area, 1));
    }

    void deviceList()
    {
        DeviceOverLimitModel model;
        for (int i = 0; i < 12; ++i) {
            model.data.append({QStringLiteral("MacBook Pro %1").arg(i), QStringLiteral("T%1").arg(i), 1700000000 + i});
        }
        // The window is not closed here; beforeScreensCleanup() does that.
        DeviceOverLimitWindowController* window = DeviceOverLimitWindowController::open(model, {});
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QVERIFY(listsKeepTheirRows(window, 1));
    }

    void updateNotesAndPrivacyAgreement()
    {
        AppVersionInfo info;
        info.app_version = QStringLiteral("2.0.0");
        QStringList notes;
        for (int i = 1; i <= 30; ++i) {
            // The inner arg() is resolved first, so the index appears twice: for 3 the note starts
            // with "3. " and its title ends in 3.
            notes.append(QStringLiteral("%1. %2").arg(i).arg(LongTitle.arg(i)));
        }
        // The notes are one string, so the 30 entries become lines of a single text and not
        // separate rows.
        info.update_log = notes.join(QLatin1Char('\n'));
        AppUpdateWindowController update(info);
        update.show();
        QVERIFY(QTest::qWaitForWindowExposed(&update));
        QVERIFY(listsKeepTheirRows(&update, 1));

        PrivacyPolicyAlertWindowController privacy(m_ctx->defaults, m_ctx->config.agreementsHost);
        privacy.show();
        QVERIFY(QTest::qWaitForWindowExposed(&privacy));
        // With 0 the agreement need not be longer than its view; only problems with the lists
        // found there fail the case.
        QVERIFY(listsKeepTheirRows(&privacy, 0));
    }
};

CORVANE_TEST_MAIN(TestScrollingLists)
#include "TestScrollingLists.moc"
