// The tile that shows one game in the user's games, the store and the search results: its icon and
// names, whether it is being accelerated (with the running time), and under the pointer a blurred,
// darkened copy of the icon with the start ripple or the stop control over it and the zone, like and
// delete buttons (the last three only in the user's games).
#pragma once

#include "Common/ElidedLabel.h"
#include "Network/ApiTypes.h"
#include "Storage/GameModels.h"

#include <QWidget>
#include <functional>
#include <optional>

class GameScreens;
class KVAccAnimationView;
class KVMineGameActionButton;
class QLabel;
class QPushButton;

class MineGameListItem : public QWidget {
    Q_OBJECT
public:
    enum class UIState { accNormal, accHover, unaccNormal, unaccHover };
    enum class OriginalType { mine, gameStore, search };

    explicit MineGameListItem(GameScreens& screens, QWidget* parent = nullptr);
    void configure(const KVGameInfo& game);

    OriginalType originalFrom = OriginalType::mine;
    bool isGameStore = false;
    std::function<void()> deleteGameCallback;
    std::function<void()> reloadListCallback;

    void setHoverState(bool hovered);
    void setActionsHidden(bool hidden);
    UIState myUIState() const { return m_state; }
    const std::optional<KVGameInfo>& game() const { return m_game; }
    QLabel* accTimeLabel() const { return m_accTimeLabel; }
    ElidedLabel* gameNameLabel() const { return m_gameNameLabel; }
    ElidedLabel* gameDescLabel() const { return m_gameDescLabel; }
    bool likeButtonShown() const;
    bool deleteButtonShown() const;
    bool zoneButtonShown() const;
    bool stopShown() const;
    bool startShown() const;
    bool accingShown() const;
    KVAccAnimationView* animationView() const { return m_animationView; }

    // The tile's views, for the owners and the tests.
    QLabel* gameIcon() const { return m_gameIcon; }
    // The icon blurred, under a black veil (effectView), shown in place of the icon under the pointer.
    QLabel* blurGameIcon() const { return m_blurGameIcon; }
    QWidget* effectView() const { return m_effectView; }
    QWidget* accingNormalBg() const { return m_accingNormalBg; }
    QPushButton* stopAccGroupView() const { return m_stopAcc; }
    QWidget* actionStackView() const { return m_actionStackView; }
    // Zone, like, delete, in this order.
    QList<KVMineGameActionButton*> actionBtns() const { return {m_zoneBtn, m_likeBtn, m_deleteBtn}; }
    KVMineGameActionButton* zoneBtn() const { return m_zoneBtn; }
    KVMineGameActionButton* likeBtn() const { return m_likeBtn; }
    KVMineGameActionButton* deleteBtn() const { return m_deleteBtn; }

    // The tile's actions.
    void startAction();
    void stopAcc();
    void chooseZoneAction();
    void likeGameAction();
    void deleteGameAction();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void applyState();
    // Shows the loaded icon blurred, or nothing when no icon arrived.
    void showBlurredIcon(bool loaded);

    GameScreens& m_screens;
    std::optional<KVGameInfo> m_game;
    bool m_hover = false;
    // The keyboard's focus shows on the tile or one of its buttons: the tile looks as under the
    // pointer, with the buttons the pointer would show.
    bool m_focusShown = false;
    bool m_accing = false;
    bool m_actionsHidden = false;
    UIState m_state = UIState::unaccNormal;
    QLabel* m_gameIcon;
    QLabel* m_blurGameIcon;
    QWidget* m_effectView;
    ElidedLabel* m_gameNameLabel;
    ElidedLabel* m_gameDescLabel;
    QWidget* m_accingNormalBg;
    QLabel* m_accTimeLabel;
    QPushButton* m_stopAcc;
    KVAccAnimationView* m_animationView;
    QWidget* m_actionStackView;
    KVMineGameActionButton* m_zoneBtn;
    KVMineGameActionButton* m_likeBtn;
    KVMineGameActionButton* m_deleteBtn;
};

// The games of an answer's "game_list" (none for a failed answer).
QList<KVGameInfo> gamesOfAnswer(const ApiResponse& response);
// A tile of the store or the search results: the game without the user's-games buttons.
MineGameListItem* catalogueTile(GameScreens& screens, const KVGameInfo& game, MineGameListItem::OriginalType origin);
// The running time of the accelerated game, written into its tile among `tiles` (one per game of
// `games`, in order); nothing when no game, or the applications, are accelerated.
void showAccTimeOnTiles(GameScreens& screens, const QList<KVGameInfo>& games, const QList<QWidget*>& tiles,
                        const QString& text);
