// The results of a catalogue search: the games matching the keyword as tiles, or a no-result view
// with a button to ask for the missing game. It tells its owner the number of results.
#pragma once

#include "Common/AnswerGate.h"
#include "Storage/GameModels.h"

#include <QWidget>
#include <functional>

class GameGrid;
class GameScreens;

class SearchResultView : public QWidget {
    Q_OBJECT
public:
    explicit SearchResultView(GameScreens& screens, QWidget* parent = nullptr);
    void search(const QString& keyword);
    void showResults(const QList<KVGameInfo>& games);
    // The user left the search (or asks no server): an answer still on its way is not shown.
    void leave();

    std::function<void(int count)> callBackGameCount;
    const QList<KVGameInfo>& datasource() const { return m_datasource; }
    bool noResultShown() const;
    // A new search begins: the no-result view of the last one goes.
    void hideNoResult();
    GameGrid* grid() const { return m_grid; }
    void selectItem(int index);
    void feedbackClick();

private:
    void reloadTiles();

    GameScreens& m_screens;
    QList<KVGameInfo> m_datasource;
    AnswerGate m_searchGate;
    GameGrid* m_grid;
    QWidget* m_noResultBgView;
    bool m_gameIsAccing = false;
};
