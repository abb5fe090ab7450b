// See MineGameListItem.h.
#include "MineGameListItem.h"

#include "Acceleration/AccGameUtil.h"
#include "Common/ImageBlur.h"
#include "Common/ImageViews.h"
#include "Common/KeyboardAccess.h"
#include "Common/RoundedClipEffect.h"
#include "KVAccAnimationView.h"
#include "KVMineGameActionButton.h"
#include "Main/GameAcc/Windows/KVServerNodeChooseWindowController.h"
#include "Main/GameAccDetail/GameScreens.h"
#include "Main/GameAccDetail/Views/GameImageLoader.h"
#include "Network/ApiTypes.h"
#include "Network/JsonValue.h"
#include "ViewStyle.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Draws one game as a tile and turns its controls into actions. configure() copies the game,
// starts loading its icon and notes whether that game is being accelerated; the pointer, the
// keyboard focus and setActionsHidden() change flags of their own. All of these end in
// applyState(), the one place that picks a UIState and shows or hides the views to match. The
// actions go out to the acceleration, the database and the reports through GameScreens, which must
// outlive the tile. The free functions at the end turn a server answer into games, make tiles for
// catalogue lists and write the running time into the right tile.
constexpr int IconSide = 140;
constexpr int IconRadius = 16;
constexpr int ActionSide = 26;
// The blur of the icon shown under the pointer.
constexpr qreal IconBlurRadius = 10;

QLabel* iconView(QWidget* parent)
{
    auto* icon = new AspectFillLabel(parent);
    icon->setGeometry(0, 0, IconSide, IconSide);
    return icon;
}

KVMineGameActionButton* actionButton(KVMineGameActionButton::ActionType type, QWidget* parent)
{
    auto* button = new KVMineGameActionButton(type, parent);
    button->setFixedSize(ActionSide, ActionSide);
    button->updateImage();
    return button;
}

} // namespace

MineGameListItem::MineGameListItem(GameScreens& screens, QWidget* parent) : QWidget(parent), m_screens(screens)
{
    setFixedSize(140, 190);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto* iconArea = new QWidget(this);
    iconArea->setFixedSize(IconSide, IconSide);
    // The icons, the running-time strip and the small buttons stay inside the rounded square, its
    // corners drawn smooth at any scale. Nothing shows there until the icon has come.
    iconArea->setGraphicsEffect(new RoundedClipEffect(IconRadius, iconArea));
    m_gameIcon = iconView(iconArea);
    m_blurGameIcon = iconView(iconArea);
    // As a child of the blurred icon the veil appears and disappears with it, so applyState() need
    // not handle it.
    m_effectView = new QWidget(m_blurGameIcon);
    m_effectView->setGeometry(m_blurGameIcon->rect());
    ViewStyle::setBox(m_effectView, ViewStyle::hex("#000000", 0.4));
    m_accingNormalBg = new QWidget(iconArea);
    // The strip lies along the bottom edge: 110 + 30 = 140, the icon's side.
    m_accingNormalBg->setGeometry(0, 110, 140, 30);
    ViewStyle::setBox(m_accingNormalBg, QColor(0, 0, 0, 128));
    m_accTimeLabel = ViewStyle::label({}, Qt::white, 12, m_accingNormalBg);
    m_accTimeLabel->setGeometry(0, 0, 140, 30);
    m_accTimeLabel->setAlignment(Qt::AlignCenter);
    m_stopAcc = new QPushButton(QStringLiteral("停止加速"), iconArea);
    // Centred on the icon: 30 + 80 + 30 and 50 + 40 + 50 both make 140. The radius of 20 is half
    // the height, which gives round ends.
    m_stopAcc->setGeometry(30, 50, 80, 40);
    m_stopAcc->setStyleSheet(QStringLiteral("background:#FF485E;color:white;border-radius:20px;"));
    m_animationView = new KVAccAnimationView(iconArea);
    m_animationView->setGeometry(20, 20, 100, 100); // centred on the icon
    m_actionStackView = new QWidget(iconArea);
    m_actionStackView->setGeometry(4, 4, 132, 28);
    auto* actionRow = new QHBoxLayout(m_actionStackView);
    actionRow->setContentsMargins(0, 0, 0, 0);
    using ActionType = KVMineGameActionButton::ActionType;
    m_zoneBtn = actionButton(ActionType::zone, m_actionStackView);
    m_likeBtn = actionButton(ActionType::like, m_actionStackView);
    m_deleteBtn = actionButton(ActionType::delete_, m_actionStackView);
    // The stretch comes first, so the buttons gather at the right edge; a hidden button takes no
    // room and the others close up.
    actionRow->addStretch();
    actionRow->addWidget(m_zoneBtn);
    actionRow->addWidget(m_likeBtn);
    actionRow->addWidget(m_deleteBtn);
    column->addWidget(iconArea);
    m_gameNameLabel = ViewStyle::elidedLabel({}, ViewStyle::hex("#FFFFFF", 0.8), 13, this);
    m_gameDescLabel = ViewStyle::elidedLabel({}, ViewStyle::hex("#FFFFFF", 0.6), 11, this);
    column->addWidget(m_gameNameLabel);
    column->addWidget(m_gameDescLabel);
    // The callback is held by the animation view, so it checks that the tile still exists before
    // calling into it.
    QPointer<MineGameListItem> guard(this);
    m_animationView->accClickCallback = [guard]() {
        if (guard) {
            guard->startAction();
        }
    };
    connect(m_stopAcc, &QPushButton::clicked, this, &MineGameListItem::stopAcc);
    Keyboard::onFocusShown(this, [this](bool shown) {
        m_focusShown = shown;
        applyState();
    });
    connect(m_zoneBtn, &QPushButton::clicked, this, &MineGameListItem::chooseZoneAction);
    connect(m_likeBtn, &QPushButton::clicked, this, &MineGameListItem::likeGameAction);
    connect(m_deleteBtn, &QPushButton::clicked, this, &MineGameListItem::deleteGameAction);
    // Without a game yet, this settles every view's visibility for unaccNormal, so no control
    // shows before configure().
    applyState();
}

void MineGameListItem::configure(const KVGameInfo& game)
{
    m_game = game;
    // Both pictures go first, so a tile given another game never shows the old icon while the new
    // one loads.
    m_gameIcon->clear();
    m_blurGameIcon->clear();
    QPointer<MineGameListItem> guard(this);
    const QString url = game.game_image_url;
    GameImageLoader::load(m_screens.app, m_gameIcon, url, [guard, url](bool loaded) {
        // A later game's icon may be on its way meanwhile; its own load answers for it.
        if (guard && guard->m_gameIcon->property("imageUrl").toString() == url) {
            guard->showBlurredIcon(loaded);
        }
    });
    m_gameNameLabel->setFullText(game.game_name_cn);
    m_gameNameLabel->setToolTip(game.game_name_cn);
    m_gameDescLabel->setFullText(game.game_name_en);
    m_gameDescLabel->setToolTip(game.game_name_en);
    m_likeBtn->statusOn = game.liked;
    m_likeBtn->updateImage();
    // This is a snapshot: m_accing is set nowhere else, so a tile must be configured again after
    // an acceleration starts or stops. A matching id is not enough; the acceleration must also be
    // running.
    m_accing = m_screens.acceleration.accingGameId() == game.game_id && m_screens.isAccelerating();
    // The pointer's state starts afresh with the new game, while m_focusShown is kept because the
    // focus may still rest on the tile.
    m_hover = false;
    applyState();
}

void MineGameListItem::showBlurredIcon(bool loaded)
{
    // A failed load becomes a null pixmap and so takes the same path as a label without a picture:
    // the blurred icon is left empty.
    const QPixmap icon = loaded ? m_gameIcon->pixmap() : QPixmap();
    if (icon.isNull()) {
        m_blurGameIcon->clear();
        return;
    }
    m_blurGameIcon->setPixmap(QPixmap::fromImage(Ui::blurredImage(icon.toImage(), IconBlurRadius)));
}

void MineGameListItem::setHoverState(bool hovered)
{
    m_hover = hovered;
    applyState();
}

void MineGameListItem::setActionsHidden(bool hidden)
{
    // Affects only the zone, like and delete buttons; the start ripple and the stop control still
    // follow the pointer.
    m_actionsHidden = hidden;
    applyState();
}

void MineGameListItem::applyState()
{
    // Focus counts as hovering. An accelerated game with m_hover false and m_focusShown true gets
    // accHover: the stop and zone controls show, while the time strip, like and delete do not.
    const bool hover = m_hover || m_focusShown;
    m_state = m_accing ? (hover ? UIState::accHover : UIState::accNormal)
                       : (hover ? UIState::unaccHover : UIState::unaccNormal);
    const bool liked = m_game && m_game->liked;
    m_accingNormalBg->setVisible(m_state == UIState::accNormal);
    m_stopAcc->setVisible(m_state == UIState::accHover);
    m_animationView->setVisible(m_state == UIState::unaccHover);
    m_deleteBtn->setVisible(!m_actionsHidden && m_state == UIState::unaccHover);
    // Under the pointer an unaccelerated game offers the button whether liked or not. In the two
    // normal states it stays only as a mark on a liked game, and in accHover it is hidden even
    // then.
    m_likeBtn->setVisible(!m_actionsHidden &&
                          (m_state == UIState::unaccHover ||
                           ((m_state == UIState::accNormal || m_state == UIState::unaccNormal) && liked)));
    m_zoneBtn->setVisible(!m_actionsHidden && (m_state == UIState::accHover || m_state == UIState::unaccHover));
    const bool hoverLook = m_state == UIState::accHover || m_state == UIState::unaccHover;
    // Exactly one of the two icons is visible in each state.
    m_gameIcon->setVisible(!hoverLook);
    m_blurGameIcon->setVisible(hoverLook);
    ViewStyle::setTextColor(m_gameNameLabel, ViewStyle::hex("#FFFFFF", hover ? 1.0 : 0.8));
    ViewStyle::setTextColor(m_gameDescLabel, ViewStyle::hex("#FFFFFF", hover ? 0.8 : 0.6));
}

bool MineGameListItem::likeButtonShown() const
{
    // Like the other queries below, this reads the flag applyState() set on the view itself.
    // isVisible() would also be false whenever the window is not shown.
    return !m_likeBtn->isHidden();
}

bool MineGameListItem::deleteButtonShown() const
{
    return !m_deleteBtn->isHidden();
}

bool MineGameListItem::zoneButtonShown() const
{
    return !m_zoneBtn->isHidden();
}

bool MineGameListItem::stopShown() const
{
    return !m_stopAcc->isHidden();
}

bool MineGameListItem::startShown() const
{
    return !m_animationView->isHidden();
}

bool MineGameListItem::accingShown() const
{
    return !m_accingNormalBg->isHidden();
}

void MineGameListItem::startAction()
{
    if (!m_game) {
        return;
    }
    // A tile of the search results matches neither branch and starts the game without reporting an
    // event.
    if (originalFrom == OriginalType::mine) {
        m_screens.app.reports.reportActionEvent(QStringLiteral("ownergame_acc_click"));
    } else if (originalFrom == OriginalType::gameStore) {
        m_screens.app.reports.reportActionEvent(QStringLiteral("allgame_acc_click"));
    }
    m_screens.accGame(*m_game, false);
}

void MineGameListItem::stopAcc()
{
    m_screens.app.reports.reportActionEvent(QStringLiteral("ownergame_acc_stop"));
    // The tile does not change its own look here; m_accing follows at the next configure().
    m_screens.acceleration.stopAcc();
}

void MineGameListItem::chooseZoneAction()
{
    if (!m_game) {
        return;
    }
    m_screens.app.reports.reportActionEvent(QStringLiteral("ownergame_select_area_click"));
    // The choice can come back after this tile has been replaced, so the callback holds the
    // screens and a copy of the game instead of the tile.
    GameScreens* screens = &m_screens;
    const KVGameInfo game = *m_game;
    KVServerNodeChooseWindowController::chooseZoneAndNode(
        m_screens, game, false, true, std::nullopt, std::nullopt,
        [screens, game](const std::optional<GameZoneInfo>& zone, const std::optional<KVNodeInfoModel>& node) {
            screens->accGame(game, false, zone, node);
        });
}

void MineGameListItem::likeGameAction()
{
    if (!m_game) {
        return;
    }
    // The tile's copy is flipped first and the button redrawn at once, without waiting for the
    // database. An unliked game becomes true, shows the button as on, saves true and reports the
    // collect click.
    m_game->liked = !m_game->liked;
    const bool liked = m_game->liked;
    m_likeBtn->statusOn = liked;
    m_likeBtn->updateImage();
    QPointer<MineGameListItem> guard(this);
    // The reload callback runs whatever the outcome of saving, provided the tile still exists by
    // then.
    m_screens.app.dbManager.setLiked(m_game->game_id, liked, [guard](bool, const QString&) {
        if (guard && guard->reloadListCallback) {
            guard->reloadListCallback();
        }
    });
    m_screens.app.reports.reportActionEvent(liked ? QStringLiteral("ownergame_collect_click")
                                                  : QStringLiteral("ownergame_collect_cancel"));
    // The like flag decides whether the button stays visible in the normal states, so the
    // visibility is worked out again.
    applyState();
}

void MineGameListItem::deleteGameAction()
{
    if (!m_game) {
        return;
    }
    // The id is copied out because the save job runs apart from the tile and must not refer to it.
    const qint64 gameId = m_game->game_id;
    m_screens.app.store.saveAsync([gameId](QSqlDatabase& db) { return KVDBManager::deleteMyGame(gameId, db); });
    if (deleteGameCallback) {
        deleteGameCallback();
    }
    m_screens.app.reports.reportActionEvent(QStringLiteral("ownergame_collect_delete"));
}

void MineGameListItem::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    setHoverState(true);
}

void MineGameListItem::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    setHoverState(false);
}

QList<KVGameInfo> gamesOfAnswer(const ApiResponse& response)
{
    QList<KVGameInfo> games;
    if (!response.success) {
        return games;
    }
    for (const QJsonValue& entry :
         Json::arrayValue(Json::dictionaryValue(response.result).value(QStringLiteral("game_list")))) {
        // Entries are taken in the server's order, with no filtering and no removal of duplicates.
        games.append(KVGameInfo::fromJson(entry));
    }
    return games;
}

MineGameListItem* catalogueTile(GameScreens& screens, const KVGameInfo& game, MineGameListItem::OriginalType origin)
{
    // The tile is made without a parent, so the caller has to hand it to a container that takes it
    // over.
    auto* tile = new MineGameListItem(screens);
    tile->isGameStore = true;
    tile->setActionsHidden(true);
    tile->configure(game);
    // Setting this after configure() is fine, since it is read only when the start action runs.
    tile->originalFrom = origin;
    return tile;
}

void showAccTimeOnTiles(GameScreens& screens, const QList<KVGameInfo>& games, const QList<QWidget*>& tiles,
                        const QString& text)
{
    const qint64 accing = screens.acceleration.accingGameId();
    if (accing == kAppAccGameId || !screens.isAccelerating()) {
        return;
    }
    // Games and tiles are paired by index and the shorter list ends the loop. With the ids 5 and 9
    // and game 9 accelerated, the text goes to the second tile.
    for (int i = 0; i < games.size() && i < tiles.size(); ++i) {
        if (games.at(i).game_id == accing) {
            // The list holds plain widgets, so an entry that is no game tile is passed over.
            if (auto* tile = qobject_cast<MineGameListItem*>(tiles.at(i))) {
                tile->accTimeLabel()->setText(text);
            }
            // The first match ends the search; a second tile of the same game would not be
            // updated.
            return;
        }
    }
}
