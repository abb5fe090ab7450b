// The game catalogue: a search bar, the category bar and a grid of the chosen segment's games,
// loaded 20 at a time as the grid is scrolled to its end. A search replaces the bar and the grid
// with its results until the search field is emptied. A click on a game starts its way into
// acceleration (which saves it into the user's games).
#pragma once

#include "Common/AnswerGate.h"
#include "Storage/CatalogueModels.h"
#include "Storage/GameModels.h"

#include <QPointer>
#include <QWidget>
#include <optional>

class GameGrid;
class DataLoadFailView;
class GameScreens;
class GameTopSegmentView;
class KVHoverButton;
class QLabel;
class QLineEdit;
class SearchResultView;

class GameStoreListViewController : public QWidget {
    Q_OBJECT
public:
    explicit GameStoreListViewController(GameScreens& screens, QWidget* parent = nullptr);

    void loadTags();
    void loadGames(const KVAllFGameSegmentModel& segment, bool loadMore);
    // The next page when the grid shows its last row (`scrolled`: also when scrolled to its end).
    void checkLoadMore(bool scrolled = true);
    void startSearch(const QString& keyword);
    void searchTextChanged();
    void selectItem(int index);
    void tellUsAction();

    const QList<KVGameInfo>& gameDataArray() const { return m_gameDataArray; }
    int currentPage() const { return m_gameLoadCurrentPage; }
    bool canLoadMore() const { return m_canLoadMore; }
    bool isLoadingMore() const { return m_isLoadingMore; }
    GameTopSegmentView* topSegmentView() const { return m_topSegmentView; }
    SearchResultView* searchResultView() const { return m_gameSearchResultView; }
    GameGrid* grid() const { return m_grid; }
    QLineEdit* searchField() const { return m_searchField; }
    QLabel* gameCountLabel() const { return m_gameCountLabel; }
    QWidget* searchInfoBar() const { return m_gameSearchInfoBgView; }
    // The "no content" or failure view shown now, if any.
    DataLoadFailView* shownFailView() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyTags(const QList<KVAllFGameSegmentModel>& segments);
    void applyGames(const QList<KVGameInfo>& games, bool loadMore);
    void reloadGrid();

    GameScreens& m_screens;
    QList<KVGameInfo> m_gameDataArray;
    KVAllFGameSegmentModel m_currentSegmentModel;
    bool m_canLoadMore = true;
    bool m_isLoadingMore = false;
    int m_gameLoadCurrentPage = 1;
    AnswerGate m_gamesGate;
    AnswerGate m_tagsGate;
    std::optional<bool> m_gameIsAccing;
    QLineEdit* m_searchField;
    QWidget* m_searchBgView;
    KVHoverButton* m_clearSearchBtn;
    GameTopSegmentView* m_topSegmentView;
    QWidget* m_gameSearchInfoBgView;
    QLabel* m_gameCountLabel;
    GameGrid* m_grid;
    SearchResultView* m_gameSearchResultView;
    QPointer<DataLoadFailView> m_emptyView;
    QPointer<DataLoadFailView> m_failView;
};
