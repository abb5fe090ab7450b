// The game acceleration page behind the main window's game item: two tabs, the user's own games
// and the game store, and the host of the game detail panel, whose showing hides the page's
// content until it is dismissed. A page the main window adds as its game screen.
#pragma once

#include <QWidget>
#include <optional>

class GameScreens;
class GameStoreListViewController;
class MineGameListViewController;
class QPushButton;

class GameAccViewController : public QWidget {
    Q_OBJECT
public:
    enum class ShowType { mineGame, gameStore };

    explicit GameAccViewController(GameScreens& screens, QWidget* parent = nullptr);

    void setShowType(ShowType type);
    std::optional<ShowType> showType() const { return m_showType; }
    MineGameListViewController* mineGameVc();
    GameStoreListViewController* gameStoreVc();
    QWidget* contentView() const { return m_contentView; }
    QPushButton* mineGameBtn() const { return m_mineGameBtn; }
    QPushButton* gameStoreBtn() const { return m_gameStoreBtn; }

private:
    // The content area and its tabs, hidden while the game detail panel is over the tab.
    void setContentShown(bool shown);
    void colourTabs();

    GameScreens& m_screens;
    std::optional<ShowType> m_showType;
    QPushButton* m_mineGameBtn;
    QPushButton* m_gameStoreBtn;
    QWidget* m_contentView;
    QWidget* m_currentVC = nullptr;
    MineGameListViewController* m_mineGameVc = nullptr;
    GameStoreListViewController* m_gameStoreVc = nullptr;
};
