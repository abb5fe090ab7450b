// Names and titles in the views that show them on one line: a name that fits is shown whole, a
// longer one ends in "…" at the width the view gives its label once laid out, and again after the
// view is resized (never cut by the label's edge in the middle of a character). Each view is made
// and sized as its list or window makes it.
#include "AppServerTest.h"
#include "AppTestMain.h"
#include "ElisionChecks.h"
#include "GuiTestHelpers.h"
#include "Main/AppAcc/Views/AppListItemView.h"
#include "Main/AppAcc/Views/AppOperateViews.h"
#include "Main/GameAcc/Views/KVHistroyNodeCell.h"
#include "Main/GameAcc/Views/KVNodeItemCell.h"
#include "Main/GameAcc/Views/KVServerItemCell.h"
#include "Main/GameAcc/Views/MineGameListItem.h"
#include "Main/GameAccDetail/GameScreens.h"
#include "Main/GameAccDetail/Views/News/AccNewsInfoView.h"
#include "Main/Home/Views/CVSettingPopoverButton.h"
#include "Main/Login/Views/DeviceOverLimitTableContent.h"

#include <QJsonObject>
#include <QLabel>
#include <memory>

namespace {

// Used where a name must be cut: its 20 characters are too long for the 80, 140 and 220 wide views
// below, yet must fit whole once a zone row is widened to 600.
const QString LongCn = QStringLiteral("英雄联盟：激斗峡谷国际服全球版亚洲服务器");
const QString LongEn = QStringLiteral("League of Legends: Wild Rift Global Edition");

// A view as its owner shows it, and the label whose text is checked.
struct Site {
    // Owns the view, which is built without a parent. The label is the view itself or a part of
    // it, so it must not be used once the view is gone.
    std::unique_ptr<QWidget> view;
    QLabel* label = nullptr;
};

} // namespace

// Each data row names a kind of view, a name and a width. make() builds that view, and the test
// shows it at the width, waits for the label's text to settle, then compares it with the full
// name, before and after a resize where the row asks for one.
class TestLongNames : public AppServerTest {
    Q_OBJECT
private:
    // The game tiles are built on a reference to this, so it has to outlive them. The test keeps
    // its view in a local Site, which is gone by the time beforeCleanup() resets this.
    std::unique_ptr<GameScreens> m_screens;

    void afterInit() override
    {
        signInLocally();
        m_screens = std::make_unique<GameScreens>(*m_ctx);
    }
    void beforeCleanup() override
    {
        // Windows still open are closed first, while the GameScreens they may refer to exists.
        closeAllWindows();
        m_screens.reset();
    }

    // Returns the view not yet sized or shown, with `name` set in the field that its checked label
    // displays. An unknown site gives an empty Site, whose null label stops the test at its first
    // check.
    Site make(const QString& site, const QString& name)
    {
        Site made;
        // One tile shows two names. The one under test goes into the field of the checked label
        // and the other gets a short filler: for "tile English" the Chinese name is 游戏 and the
        // English one is `name`.
        if (site == "tile" || site == "tile English") {
            auto* tile = new MineGameListItem(*m_screens);
            tile->configure(KVGameInfo::fromJson(QJsonObject{{"game_id", 1000},
                                                             {"game_name_cn", site == "tile" ? name : "游戏"},
                                                             {"game_name_en", site == "tile" ? "Game" : name}}));
            made.label = site == "tile" ? tile->gameNameLabel() : tile->gameDescLabel();
            made.view.reset(tile);
        } else if (site == "node row") {
            auto* row = new KVNodeItemCell;
            KVNodeInfoModel node;
            node.host_name = name;
            row->configure(node);
            made.label = row->nodeLabel();
            made.view.reset(row);
        } else if (site == "history row") {
            auto* row = new KVHistroyNodeCell;
            KVNodeInfoModel node;
            node.host_name = name;
            row->configure(node);
            made.label = row->nodeLabel();
            made.view.reset(row);
        } else if (site == "news") {
            auto* row = new AccNewsItemView(*m_ctx);
            NewsDataInfo entry;
            entry.name = name;
            entry.redirect_way = QStringLiteral("EXTERNAL_WEB");
            entry.redirect_content = QStringLiteral("https://example.org/news"); // underlined
            row->configure(entry);
            made.label = row->titleLabel();
            made.view.reset(row);
        } else if (site == "zone" || site == "second-level zone") {
            const GameZoneInfo zone =
                GameZoneInfo::fromJson(QJsonObject{{"acct_id", 1}, {"name", name}, {"is_hot", 1}});
            if (site == "zone") {
                auto* row = new KVServerItemCell;
                // The cell is configured with a pointer, so the zone is copied to a member: the
                // local one ends with this branch, before the row is shown.
                m_zone = zone;
                row->configure(&m_zone);
                made.label = row->serverLabel();
                made.view.reset(row);
            } else {
                auto* row = new KVSecondServerItemCell;
                row->configure(zone, true);
                made.label = row->serverLabel();
                made.view.reset(row);
            }
        } else if (site == "popover button") {
            auto* button = new CVSettingPopoverButton(QStringLiteral("btn_mainSettingPopver_log_normal"),
                                                      QStringLiteral("btn_mainSettingPopver_log_hover"), name);
            // Only the height is fixed, so the test's resize calls still change the width.
            button->setFixedHeight(48);
            made.label = button->titleLabel();
            made.view.reset(button);
        } else if (site == "device row") {
            auto* row = new DeviceOverLimitTableContent;
            DeviceOverLimitDeviceModel device;
            // The device's name label shows this field, so the name under test goes here.
            device.system_type = name;
            device.login_time = 1699971360;
            row->setDevice(device);
            made.label = row->deviceNameLabel();
            made.view.reset(row);
        } else if (site == "application news") {
            NewsDataInfo entry;
            entry.name = name;
            auto* row = new AppNewsItemView(entry);
            // Here the row is itself the label, so the width given to the view is the label's own.
            made.label = row;
            made.view.reset(row);
        } else if (site == "application") {
            auto* item = new AppListItemView;
            item->setFixedHeight(70);
            item->setName(name);
            made.label = item->nameLabel();
            made.view.reset(item);
        }
        return made;
    }

    // Backs the zone row built by make() and must stay unchanged while that row lives. One member
    // is enough, as each data row builds a single view.
    GameZoneInfo m_zone;

private slots:
    void namesFitTheirLabels_data()
    {
        QTest::addColumn<QString>("site");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("width"); // as the view's list or window gives it
        QTest::addColumn<bool>("elided");
        // With 0 the last column is not checked, and such rows just repeat their `elided` value
        // there.
        QTest::addColumn<int>("resized"); // 0: the view keeps its size
        QTest::addColumn<bool>("elidedAfter");
        QTest::newRow("tile, fits") << "tile"
                                    << "绝地求生大逃杀" << 140 << false << 0 << false;
        QTest::newRow("tile, longer") << "tile" << LongCn << 140 << true << 0 << true;
        QTest::newRow("tile English, fits") << "tile English"
                                            << "League of Legends" << 140 << false << 0 << false;
        QTest::newRow("tile English, longer") << "tile English" << LongEn << 140 << true << 0 << true;
        // The label gets only a part of the row, so this short name is whole at 520 but must
        // already be cut at 360. The next row goes the other way, cut at 520 and whole at 900.
        QTest::newRow("node row, fits") << "node row"
                                        << "香港节点-12345" << 520 << false << 360 << true;
        QTest::newRow("node row, longer")
            << "node row"
            << "香港节点-12345-234-548489494994499-广州电信专线" << 520 << true << 900 << false;
        QTest::newRow("history row, fits") << "history row"
                                           << "东京节点-2" << 210 << false << 90 << true;
        QTest::newRow("history row, longer") << "history row" << LongEn << 210 << true << 600 << false;
        QTest::newRow("news, fits") << "news"
                                    << "新版本上线" << 330 << false << 100 << true;
        QTest::newRow("news, longer") << "news" << LongCn + LongEn << 330 << true << 1200 << false;
        QTest::newRow("zone, fits") << "zone"
                                    << "国际服" << 220 << false << 80 << true;
        QTest::newRow("zone, longer") << "zone" << LongCn << 220 << true << 600 << false;
        QTest::newRow("second-level zone, longer") << "second-level zone" << LongCn << 220 << true << 600 << false;
        QTest::newRow("popover button, fits") << "popover button"
                                              << "日志上传" << 170 << false << 100 << true;
        QTest::newRow("popover button, longer") << "popover button" << LongEn << 170 << true << 0 << true;
        QTest::newRow("device row, fits") << "device row"
                                          << "Linux (Debian 12)" << 460 << false << 0 << false;
        QTest::newRow("device row, longer") << "device row" << LongEn << 460 << true << 900 << false;
        QTest::newRow("application, longer") << "application" << LongCn << 80 << true << 0 << true;
        QTest::newRow("application news, fits") << "application news"
                                                << "新版本上线" << 314 << false << 60 << true;
        QTest::newRow("application news, longer")
            << "application news" << LongCn + LongEn << 314 << true << 1200 << false;
    }
    void namesFitTheirLabels()
    {
        QFETCH(QString, site);
        QFETCH(QString, name);
        QFETCH(int, width);
        QFETCH(bool, elided);
        QFETCH(int, resized);
        QFETCH(bool, elidedAfter);
        Site shown = make(site, name);
        QVERIFY(shown.label);
        // Sized before it is shown, so the first layout already has the row's width. A view that
        // hints a height of 40 keeps 40, and one that hints less than 28, or has no hint (-1),
        // gets 28.
        shown.view->resize(width, std::max(shown.view->sizeHint().height(), 28)); // a table row is 28 high
        shown.view->show();
        QVERIFY(QTest::qWaitForWindowExposed(shown.view.get()));
        // An empty fault text means the label is in order. The check is repeated for up to 5
        // seconds, because the text can be shortened by a layout that comes after the window is
        // exposed.
        QTRY_VERIFY2_WITH_TIMEOUT(elisionFault(shown.label, name).isEmpty(),
                                  qPrintable(elisionFault(shown.label, name)), 5000);
        // Read only after the wait above, when the text has settled: it differs from the name
        // exactly when it was shortened, and the row says whether this width must do that.
        QCOMPARE(shown.label->text() != name, elided);
        // A layout can force a top-level window to grow to its contents' minimum width, which
        // would make room for the whole name and leave nothing to shorten.
        QCOMPARE(shown.view->width(), width); // a long name does not widen its view
        // The rightmost pixel of a label flush with the edge of a 220 wide view maps to x = 219,
        // hence the strict comparison.
        QVERIFY(shown.label->mapTo(shown.view.get(), shown.label->rect().topRight()).x() < width);
        if (resized > 0) {
            // Only the width changes. Growing matters as much as shrinking: a name cut at 220 can
            // come back whole at 600 only if the view kept the full text and not the shortened
            // one.
            shown.view->resize(resized, shown.view->height());
            QTRY_VERIFY2_WITH_TIMEOUT(elisionFault(shown.label, name).isEmpty(),
                                      qPrintable(elisionFault(shown.label, name)), 5000);
            // Waited for like the first check, since the resize has to reach the label before its
            // text is right again.
            QCOMPARE(shown.label->text() != name, elidedAfter);
        }
    }
};

CORVANE_TEST_MAIN(TestLongNames)
#include "TestLongNames.moc"
