// The user's own games: the saved games as tiles (the accelerated one first, with its running time)
// and an add-game tile that leads to the store. The list comes from the local store and is brought
// up to date with the web API once, after the view is made; tiles change it through the store.
#pragma once

#include "Acceleration/AcceleratorProcessManager.h"
#include "Common/AnswerGate.h"
#include "Storage/GameModels.h"

#include <QSet>
#include <QWidget>
#include <functional>

class GameGrid;
class MineGameListItem;
class GameScreens;
class QLabel;

class MineGameListViewController : public QWidget {
    Q_OBJECT
public:
    explicit MineGameListViewController(GameScreens& screens, QWidget* parent = nullptr);

    std::function<void()> gotoAppstoreCallback;

    void reloadGamesInDb();
    void refreshGames();
    // The service's answer for the games asked (`asked`): one no longer stored was removed meanwhile and stays out.
    void saveRefreshedGames(const QList<KVGameInfo>& games, const QSet<qint64>& asked = {});
    // The accelerated game (not the applications) first, the others in stored order.
    void buildDatasource();
    // A click on the tile at the index (the add-game tile is the last).
    void selectItem(int index);

    const QList<KVGameInfo>& datasource() const { return m_datasource; }
    QString countText() const;
    GameGrid* grid() const { return m_grid; }

private:
    void reloadGrid();
    MineGameListItem* makeTile();
    void accStatusChanged(EAcceleratorStatus status);
    void accDurationTick(const QString& text);

    GameScreens& m_screens;
    QList<KVGameInfo> m_originGames;
    QList<KVGameInfo> m_datasource;
    AnswerGate m_refreshGate;
    bool m_gameIsAccing = false;
    GameGrid* m_grid;
    QLabel* m_gameCountLabel;
};
