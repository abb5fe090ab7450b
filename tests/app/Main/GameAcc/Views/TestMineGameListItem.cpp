// A game tile on its own against the test web API: what it shows idle and accelerating, with and
// without the pointer over it (the blurred, darkened icon, the start ripple or the stop control and
// the small buttons), the blurred copy of the loaded icon, and what its zone, like and delete
// buttons do.
#include "AppServerTest.h"
#include "AppTestMain.h"
#include "Common/ImageBlur.h"
#include "GuiTestHelpers.h"
#include "Main/GameAcc/Views/KVAccAnimationView.h"
#include "Main/GameAcc/Views/KVMineGameActionButton.h"
#include "Main/GameAcc/Views/MineGameListItem.h"
#include "Main/GameAcc/Views/ViewStyle.h"
#include "Main/GameAcc/Windows/KVServerNodeChooseWindowController.h"
#include "Main/GameAccDetail/GameScreens.h"
#include "Screenshots.h"

#include <QEnterEvent>
#include <QLabel>
#include <QPushButton>

namespace {

using ActionType = KVMineGameActionButton::ActionType;
using UIState = MineGameListItem::UIState;

const QString ActionEvents = QStringLiteral("/api/client/submit_action_event");

// The tile's views by name.
QMap<QString, QWidget*> viewsOf(const MineGameListItem& tile)
{
    return {{"accingNormalBg", tile.accingNormalBg()},
            {"stopAccGroupView", tile.stopAccGroupView()},
            {"animationView", tile.animationView()},
            {"deleteBtn", tile.deleteBtn()},
            {"likeBtn", tile.likeBtn()},
            {"zoneBtn", tile.zoneBtn()},
            {"gameIcon", tile.gameIcon()},
            {"blurGameIcon", tile.blurGameIcon()}};
}

} // namespace

class TestMineGameListItem : public AppServerTest {
    Q_OBJECT
private:
    std::unique_ptr<GameScreens> m_screens;

    void afterInit() override
    {
        signInLocally();
        m_screens = std::make_unique<GameScreens>(*m_ctx);
    }
    void beforeCleanup() override
    {
        closeAllWindows();
        m_screens.reset();
    }

    KVGameInfo game(qint64 id, bool liked = false)
    {
        KVGameInfo info = KVGameInfo::fromJson(
            QJsonObject{{"game_id", id},
                        {"game_name_cn", QStringLiteral("游戏%1").arg(id)},
                        {"game_name_en", QStringLiteral("Game %1").arg(id)},
                        {"game_image_url", m_server.origin() + QStringLiteral("/img/game/%1.png").arg(id)}});
        info.liked = liked;
        return info;
    }

    // The game as the one being accelerated (the manager's status as the helper's messages set it,
    // the detail panel showing it).
    bool accelerate(const KVGameInfo& info)
    {
        m_ctx->gameAcc.setGame(info, std::nullopt, std::nullopt);
        m_ctx->accelerator.setAccingGameId(info.game_id);
        m_ctx->accelerator.updateStatus(EAcceleratorStatus::on, "CONNECTED", std::nullopt, std::nullopt);
        return waitUntil([this]() { return m_screens->isAccelerating(); });
    }

    QStringList reportedClicks()
    {
        QStringList names;
        for (const QJsonValue& request : m_server.requestsTo(ActionEvents)) {
            names.append(request["json"]["click_name"].toString());
        }
        return names;
    }

private slots:
    // Each row: the tile's origin and state, and the views it shows (every other one hidden).
    void statesShowTheirViews_data()
    {
        QTest::addColumn<bool>("catalogue");
        QTest::addColumn<bool>("accing");
        QTest::addColumn<bool>("hovered");
        QTest::addColumn<bool>("liked");
        QTest::addColumn<UIState>("state");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("idle") << false << false << false << false << UIState::unaccNormal << QStringList{"gameIcon"};
        QTest::newRow("idle, liked") << false << false << false << true << UIState::unaccNormal
                                     << QStringList{"gameIcon", "likeBtn"};
        QTest::newRow("idle, hovered") << false << false << true << false << UIState::unaccHover
                                       << QStringList{"blurGameIcon", "animationView", "zoneBtn", "likeBtn",
                                                      "deleteBtn"};
        QTest::newRow("idle, hovered, liked")
            << false << false << true << true << UIState::unaccHover
            << QStringList{"blurGameIcon", "animationView", "zoneBtn", "likeBtn", "deleteBtn"};
        QTest::newRow("accelerating") << false << true << false << false << UIState::accNormal
                                      << QStringList{"gameIcon", "accingNormalBg"};
        QTest::newRow("accelerating, liked") << false << true << false << true << UIState::accNormal
                                             << QStringList{"gameIcon", "accingNormalBg", "likeBtn"};
        QTest::newRow("accelerating, hovered") << false << true << true << false << UIState::accHover
                                               << QStringList{"blurGameIcon", "stopAccGroupView", "zoneBtn"};
        QTest::newRow("accelerating, hovered, liked") << false << true << true << true << UIState::accHover
                                                      << QStringList{"blurGameIcon", "stopAccGroupView", "zoneBtn"};
        // The store and the search results show no small buttons.
        QTest::newRow("catalogue, liked")
            << true << false << false << true << UIState::unaccNormal << QStringList{"gameIcon"};
        QTest::newRow("catalogue, hovered")
            << true << false << true << true << UIState::unaccHover << QStringList{"blurGameIcon", "animationView"};
        QTest::newRow("catalogue, accelerating, hovered")
            << true << true << true << false << UIState::accHover << QStringList{"blurGameIcon", "stopAccGroupView"};
    }

    void statesShowTheirViews()
    {
        QFETCH(bool, catalogue);
        QFETCH(bool, accing);
        QFETCH(bool, hovered);
        QFETCH(bool, liked);
        QFETCH(UIState, state);
        QFETCH(QStringList, shown);
        const KVGameInfo info = game(1001, liked);
        if (accing) {
            QVERIFY(accelerate(info));
        }
        std::unique_ptr<MineGameListItem> tile(
            catalogue ? catalogueTile(*m_screens, info, MineGameListItem::OriginalType::gameStore)
                      : new MineGameListItem(*m_screens));
        if (!catalogue) {
            tile->configure(info);
        }
        tile->show();
        QVERIFY(QTest::qWaitForWindowExposed(tile.get(), kTestWaitMs));
        QVERIFY(waitUntil([&tile]() { return !tile->blurGameIcon()->pixmap().isNull(); }));
        // The pointer comes over the tile and, for the rows without it, leaves again.
        enter(tile.get());
        if (!hovered) {
            leave(tile.get());
        }
        QCOMPARE(tile->myUIState(), state);
        const QMap<QString, QWidget*> views = viewsOf(*tile);
        for (auto it = views.cbegin(); it != views.cend(); ++it) {
            if (it.value()->isVisible() != shown.contains(it.key())) {
                QFAIL(qPrintable(it.key() + (shown.contains(it.key()) ? " is hidden" : " is shown")));
            }
        }
        // Nothing is drawn outside the icon's rounded corners.
        QImage drawn(tile->size(), QImage::Format_ARGB32_Premultiplied);
        drawn.fill(Qt::transparent);
        tile->render(&drawn, QPoint(), QRegion(), QWidget::DrawChildren);
        const QRect icon = tile->gameIcon()->geometry();
        for (const QPoint& corner : {icon.topLeft(), icon.topRight(), icon.bottomLeft(), icon.bottomRight()}) {
            QCOMPARE(drawn.pixelColor(corner).alpha(), 0);
        }
        QCOMPARE(ViewStyle::textColor(tile->gameNameLabel()), ViewStyle::hex("#FFFFFF", hovered ? 1.0 : 0.8));
        QCOMPARE(ViewStyle::textColor(tile->gameDescLabel()), ViewStyle::hex("#FFFFFF", hovered ? 0.8 : 0.6));
        QCOMPARE(tile->likeBtn()->imageName(),
                 liked ? QStringLiteral("kv_func_item_like_selected") : QStringLiteral("kv_func_item_like_normal"));
        saveScreenshot(tile.get(), QStringLiteral("MineGameListItem-") +
                                       QString::fromUtf8(QTest::currentDataTag()).replace(", ", "-"));
    }

    void blurredIconOfTheLoadedIcon()
    {
        MineGameListItem tile(*m_screens);
        tile.configure(game(1002));
        tile.show();
        QVERIFY(waitUntil([&tile]() { return !tile.blurGameIcon()->pixmap().isNull(); }));
        const QImage icon = tile.gameIcon()->pixmap().toImage();
        QVERIFY(!icon.isNull());
        const QImage blurred = tile.blurGameIcon()->pixmap().toImage();
        QCOMPARE(blurred, Ui::blurredImage(icon, 10).convertToFormat(blurred.format()));
        QVERIFY(blurred != icon.convertToFormat(blurred.format()));

        // Under the pointer the blurred icon shows under a black veil of 0.4 over the whole icon.
        enter(&tile);
        QCOMPARE(tile.effectView()->geometry(), tile.blurGameIcon()->rect());
        QVERIFY(tile.effectView()->isVisible());
        const QImage drawn = tile.blurGameIcon()->grab().toImage();
        const QColor plain = icon.pixelColor(icon.rect().center());
        const QColor veiled = drawn.pixelColor(drawn.rect().center());
        QVERIFY2(std::abs(veiled.red() - plain.red() * 0.6) <= 3 &&
                     std::abs(veiled.green() - plain.green() * 0.6) <= 3 &&
                     std::abs(veiled.blue() - plain.blue() * 0.6) <= 3,
                 qPrintable(plain.name() + " drawn as " + veiled.name()));

        // Another game without a usable address leaves both icons empty.
        KVGameInfo none = game(1003);
        none.game_image_url = QStringLiteral("not an address");
        tile.configure(none);
        QTest::qWait(0);
        QVERIFY(tile.gameIcon()->pixmap().isNull());
        QVERIFY(tile.blurGameIcon()->pixmap().isNull());
    }

    // The icon's rounded corners drawn at a scale factor of 2: smooth (pixels along the arc partly
    // covered), clear outside the arc; a tile whose icon has not come shows nothing where it goes.
    void iconCornersAndMissingIcon()
    {
        MineGameListItem tile(*m_screens);
        tile.configure(game(1005));
        tile.show();
        QVERIFY(waitUntil([&tile]() { return !tile.gameIcon()->pixmap().isNull(); }));
        const auto drawnAt2 = [&tile]() {
            QPixmap picture(tile.size() * 2);
            picture.setDevicePixelRatio(2);
            picture.fill(Qt::transparent);
            tile.render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
            // The icon's square, 140 points (280 pixels) at the top of the tile.
            QImage icon = picture.toImage().copy(0, 0, 280, 280);
            icon.setDevicePixelRatio(1);
            return icon;
        };
        const QImage icon = drawnAt2();
        QVERIFY2(cornerProblem(icon, 32).isEmpty(), qPrintable(cornerProblem(icon, 32)));
        int partly = 0;
        for (int y = 0; y < 32; ++y) {
            for (int x = 0; x < 32; ++x) {
                const int alpha = icon.pixelColor(x, y).alpha();
                partly += alpha > 0 && alpha < 255 ? 1 : 0;
            }
        }
        QVERIFY2(partly >= 16, qPrintable(QStringLiteral("%1 pixels of the corner's arc partly covered").arg(partly)));

        KVGameInfo none = game(1006);
        none.game_image_url = QStringLiteral("not an address");
        tile.configure(none);
        QTest::qWait(0);
        const QImage empty = drawnAt2();
        QCOMPARE(empty.pixelColor(140, 140).alpha(), 0);
    }

    void actionButtons()
    {
        const KVGameInfo info = game(1004);
        QVERIFY(m_ctx->store.saveSync([&info](QSqlDatabase& db) { return KVDBManager::saveMyGames({info}, {}, db); }));
        QWidget window;
        auto* tile = new MineGameListItem(*m_screens, &window);
        tile->configure(info);
        int reloads = 0;
        int deletes = 0;
        tile->reloadListCallback = [&reloads]() { ++reloads; };
        tile->deleteGameCallback = [&deletes]() { ++deletes; };
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, kTestWaitMs));
        enter(tile);

        // Zone, like, delete, left to right in the small row, each 26 x 26.
        const QList<KVMineGameActionButton*> buttons = tile->actionBtns();
        QCOMPARE(buttons.size(), 3);
        const QList<ActionType> types{ActionType::zone, ActionType::like, ActionType::delete_};
        const QStringList images{"kv_func_item_zone_normal", "kv_func_item_like_normal", "kv_func_item_delete_normal"};
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(buttons[i]->type(), types[i]);
            QCOMPARE(buttons[i]->size(), QSize(26, 26));
            QCOMPARE(buttons[i]->parentWidget(), tile->actionStackView());
            QCOMPARE(buttons[i]->imageName(), images[i]);
            QVERIFY(buttons[i]->text().isEmpty());
            if (i > 0) {
                QVERIFY(buttons[i]->x() > buttons[i - 1]->x());
            }
        }
        QCOMPARE(tile->zoneBtn(), buttons[0]);
        QCOMPARE(tile->likeBtn(), buttons[1]);
        QCOMPARE(tile->deleteBtn(), buttons[2]);

        // Like: the row is liked, the list is told to read the store again, the button shows it.
        QTest::mouseClick(tile->likeBtn(), Qt::LeftButton);
        QVERIFY(waitUntil([&reloads]() { return reloads == 1; }));
        QVERIFY(m_ctx->dbManager.fetchMyGames().first().liked);
        QVERIFY(tile->game()->liked);
        QCOMPARE(tile->likeBtn()->imageName(), "kv_func_item_like_selected");
        QVERIFY(waitUntil([this]() { return reportedClicks().contains("ownergame_collect_click"); }));

        // Zone: the zone and node window for the game, always shown.
        QTest::mouseClick(tile->zoneBtn(), Qt::LeftButton);
        QVERIFY(waitUntil([]() { return KVServerNodeChooseWindowController::current() != nullptr; }));
        QCOMPARE(KVServerNodeChooseWindowController::current()->game().game_id, 1004);
        QVERIFY(waitUntil([this]() { return reportedClicks().contains("ownergame_select_area_click"); }));
        KVServerNodeChooseWindowController::current()->close();

        // Delete: the list hears of it at once, the row goes soon after.
        QTest::mouseClick(tile->deleteBtn(), Qt::LeftButton);
        QCOMPARE(deletes, 1);
        QVERIFY(waitUntil([this]() { return m_ctx->dbManager.fetchMyGames().isEmpty(); }));
        QVERIFY(waitUntil([this]() { return reportedClicks().contains("ownergame_collect_delete"); }));
    }
};

CORVANE_TEST_MAIN(TestMineGameListItem)
#include "TestMineGameListItem.moc"
