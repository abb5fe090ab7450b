// See MineGameListViewController.h.
#include "MineGameListViewController.h"

#include "Acceleration/AccGameUtil.h"
#include "Main/GameAcc/Views/GameGrid.h"
#include "Main/GameAcc/Views/KVAddGameItemCell.h"
#include "Main/GameAcc/Views/MineGameListItem.h"
#include "Main/GameAcc/Views/ViewStyle.h"
#include "Main/GameAccDetail/GameScreens.h"
#include "Network/JsonValue.h"

#include <QLabel>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QVBoxLayout>

// Shows the saved games from the local store as tiles in a grid, with the add-game tile behind
// them. Data takes one path: the store fills m_originGames, buildDatasource copies it into
// m_datasource in display order, and reloadGrid puts that onto tiles, so the steps must run in
// this order. A web answer never goes to the grid directly; it is written to the store and read
// back. Acceleration signals change the order and write the running time, which relies on the
// accelerated game being the first tile.
MineGameListViewController::MineGameListViewController(GameScreens& screens, QWidget* parent)
    : QWidget(parent), m_screens(screens)
{
    ViewStyle::setDarkPage(this);
    auto* column = new QVBoxLayout(this);
    m_gameCountLabel = ViewStyle::label({}, ViewStyle::hex("#FFFFFF", 0.6), 13, this);
    column->addWidget(m_gameCountLabel);
    m_grid = new GameGrid(this);
    m_grid->tileClicked = [this](int index) { selectItem(index); };
    column->addWidget(m_grid, 1);
    // Runs on the first turn of the event loop, after the constructor has returned. The stored
    // games are shown first, so the list does not wait for the network and stays as it is when the
    // request fails.
    QTimer::singleShot(0, this, [this]() {
        reloadGamesInDb();
        refreshGames();
    });
    connect(&screens.acceleration, &AcceleratorProcessManager::accStatusChanged, this,
            [this](EAcceleratorStatus status) { accStatusChanged(status); });
    connect(&screens.acceleration, &AcceleratorProcessManager::accDurationTick, this,
            [this](const QString& text) { accDurationTick(text); });
    connect(&screens.app.center, &NotificationCenter::posted, this, [this](const QString& name) {
        if (name == AccGameUtil::ShowAccGameListPage) {
            reloadGamesInDb();
        }
    });
}

QString MineGameListViewController::countText() const
{
    return m_gameCountLabel->text();
}

// Each step reads what the one before it wrote: buildDatasource starts from m_originGames and
// reloadGrid from m_datasource. The count is that of the saved games, without the add-game tile.
void MineGameListViewController::reloadGamesInDb()
{
    m_originGames = m_screens.app.dbManager.fetchMyGames();
    m_gameCountLabel->setText(QString::number(m_originGames.size()) + QStringLiteral("款游戏"));
    buildDatasource();
    reloadGrid();
}

void MineGameListViewController::refreshGames()
{
    const QList<KVGameInfo> stored = m_screens.app.dbManager.fetchMyGames();
    // With no saved games there are no ids to ask for, so no request goes out and the gate is not
    // touched.
    if (stored.isEmpty()) {
        return;
    }
    QStringList ids;
    // The ids as they were when the request left. saveRefreshedGames compares them with the store
    // at the time of the answer to tell a removed game from one that was never stored.
    QSet<qint64> asked;
    for (const KVGameInfo& game : stored) {
        ids.append(QString::number(game.game_id));
        asked.insert(game.game_id);
    }
    // Only the latest refresh is applied; a slower earlier one is dropped.
    const AnswerGate::Ticket ticket = m_refreshGate.ask();
    m_screens.app.network.request(
        HttpMethod::Get,
        m_screens.app.config.apiUrl(QStringLiteral("/api/common_bll/v1/game/mac_game_list/by_game_ids")),
        {{QStringLiteral("game_ids"), ids.join(QLatin1Char(','))}}, {},
        [this, ticket, asked](const ApiResponse& response) {
            if (!ticket || !response.success) {
                return; // the list keeps what the store gave it
            }
            saveRefreshedGames(gamesOfAnswer(response), asked);
        });
}

// Splits the answer by what the store holds now, not by what it held when asked. Asked for 1, 2
// and 3, with 2 deleted meanwhile, an answer of 1, 2 and 3 writes back 1 and 3 and skips 2. With
// an empty `asked` nothing is skipped, and games not in the store count as fresh.
void MineGameListViewController::saveRefreshedGames(const QList<KVGameInfo>& games, const QSet<qint64>& asked)
{
    const QList<KVGameInfo> stored = m_screens.app.dbManager.fetchMyGames();
    QList<KVGameInfo> known;
    QList<KVGameInfo> fresh;
    for (KVGameInfo game : games) {
        const auto row = std::find_if(stored.begin(), stored.end(),
                                      [&game](const KVGameInfo& s) { return s.game_id == game.game_id; });
        if (row == stored.end() && asked.contains(game.game_id)) {
            continue; // removed by the user while the answer was on its way
        }
        if (row != stored.end()) {
            // The rows are deleted and written again below, so the place in the list and the liked
            // mark are carried over from the stored row; otherwise the answer's own values would
            // replace them.
            game.dbSortIndex = row->dbSortIndex;
            game.liked = row->liked;
            known.append(game);
        } else {
            fresh.append(game);
        }
    }
    // One transaction: the list is never seen half rewritten.
    m_screens.app.store.saveSync([&known, &fresh](QSqlDatabase& db) {
        return KVDBManager::deleteAllMyGames(db) && KVDBManager::saveMyGames(known, fresh, db);
    });
    reloadGamesInDb();
}

// Moving, not swapping, keeps the order of the others: A, B, C with C accelerated becomes C, A, B.
// Starting from m_originGames each time also brings the stored order back once acceleration ends.
void MineGameListViewController::buildDatasource()
{
    m_datasource = m_originGames;
    const qint64 accing = m_screens.acceleration.accingGameId();
    if (m_gameIsAccing && accing != kAppAccGameId) {
        for (int i = 0; i < m_datasource.size(); ++i) {
            if (m_datasource.at(i).game_id == accing) {
                m_datasource.move(i, 0);
                break;
            }
        }
    }
}

MineGameListItem* MineGameListViewController::makeTile()
{
    auto* tile = new MineGameListItem(m_screens);
    tile->originalFrom = MineGameListItem::OriginalType::mine;
    // The callbacks ask the tile for its game when they run: a reload configures the tile again,
    // maybe with another game, while it may be running one of them.
    tile->deleteGameCallback = [this, tile]() {
        // The id is read before the lists change, since reloadGrid may give this tile another
        // game. A tile without a game yields 0.
        const qint64 gameId = tile->game() ? tile->game()->game_id : 0;
        m_originGames.removeIf([gameId](const KVGameInfo& game) { return game.game_id == gameId; });
        m_datasource.removeIf([gameId](const KVGameInfo& game) { return game.game_id == gameId; });
        reloadGrid();
        m_gameCountLabel->setText(QString::number(m_originGames.size()) + QStringLiteral("款游戏"));
    };
    // Rereads the store and lays the tiles out again, but leaves the count label as it is.
    tile->reloadListCallback = [this]() {
        m_originGames = m_screens.app.dbManager.fetchMyGames();
        buildDatasource();
        reloadGrid();
    };
    return tile;
}

// Tiles are reused by position, not by game: with five tiles and three games the first three are
// configured again, and setTiles drops the two it is not given.
void MineGameListViewController::reloadGrid()
{
    // The tiles on screen are configured again with their new games and stay where they are (a
    // reload never empties the grid, not even for a moment); only a longer list makes new ones.
    QList<MineGameListItem*> kept;
    QWidget* add = nullptr;
    for (QWidget* shown : m_grid->tiles()) {
        if (auto* tile = qobject_cast<MineGameListItem*>(shown)) {
            kept.append(tile);
        } else {
            add = shown;
        }
    }
    QList<QWidget*> tiles;
    for (int i = 0; i < m_datasource.size(); ++i) {
        MineGameListItem* tile = i < kept.size() ? kept.at(i) : makeTile();
        if (!tile->game() || tile->game()->game_id != m_datasource.at(i).game_id) {
            tile->accTimeLabel()->clear(); // a running time belongs to the game it was written for
        }
        tile->configure(m_datasource.at(i));
        tiles.append(tile);
    }
    // The add-game tile must stay last, because selectItem takes the index just past the games for
    // it.
    tiles.append(add ? add : new KVAddGameItemCell);
    m_grid->setTiles(tiles);
}

// With four games, 0 to 3 are games and 4 is the add-game tile, which needs no entry in
// m_datasource. The index is checked before at() is used, as that requires a valid one.
void MineGameListViewController::selectItem(int index)
{
    if (index == m_datasource.size()) {
        if (gotoAppstoreCallback) {
            gotoAppstoreCallback();
        }
        return;
    }
    if (index < 0 || index > m_datasource.size()) {
        return;
    }
    m_screens.accGame(m_datasource.at(index), true);
    m_screens.app.reports.reportActionEvent(QStringLiteral("ownergame_gamedetails_click"));
}

void MineGameListViewController::accStatusChanged(EAcceleratorStatus status)
{
    const bool accing = status == EAcceleratorStatus::on;
    // Only a change between on and any other status rebuilds the list; moves among the other
    // statuses leave the order alone. The flag is set at once, so a repeated status starts no
    // second rebuild.
    if (accing != m_gameIsAccing) {
        m_gameIsAccing = accing;
        // On a later turn: the detail panel takes the same status first, and the tiles ask it.
        QTimer::singleShot(0, this, [this]() {
            buildDatasource();
            reloadGrid();
        });
    }
}

void MineGameListViewController::accDurationTick(const QString& text)
{
    if (m_screens.acceleration.accingGameId() == kAppAccGameId) {
        return;
    }
    const GameAccDetailView* panel = m_screens.existingPanel();
    if (m_screens.acceleration.status() != EAcceleratorStatus::on || !panel || !m_screens.isAccelerating()) {
        return;
    }
    const QList<QWidget*> tiles = m_grid->tiles();
    // buildDatasource has put the accelerated game first, so the time goes to the first tile. With
    // no games that is the add-game tile, the cast gives null and nothing is written.
    if (auto* tile = tiles.isEmpty() ? nullptr : qobject_cast<MineGameListItem*>(tiles.first())) {
        tile->accTimeLabel()->setText(text);
    }
}
