// See MineGameListItem.h.
#include "MineGameListItem.h"

#include "Acceleration/AccGameUtil.h"
#include "KVAccAnimationView.h"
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

QPushButton* smallButton(const QString& text, const QString& image, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(image);
    button->setFixedSize(26, 26);
    button->setStyleSheet(QStringLiteral("QPushButton{background:rgba(0,0,0,0.5);color:white;border-radius:13px;}"));
    return button;
}

} // namespace

MineGameListItem::MineGameListItem(GameScreens& screens, QWidget* parent) : QWidget(parent), m_screens(screens)
{
    setFixedSize(140, 190);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto* iconArea = new QWidget(this);
    iconArea->setFixedSize(140, 140);
    m_gameIcon = new QLabel(iconArea);
    m_gameIcon->setGeometry(0, 0, 140, 140);
    m_gameIcon->setScaledContents(true);
    m_gameIcon->setStyleSheet(QStringLiteral("border-radius:16px;background:rgba(255,255,255,0.05);"));
    m_accingNormalBg = new QWidget(iconArea);
    m_accingNormalBg->setGeometry(0, 110, 140, 30);
    ViewStyle::setBox(m_accingNormalBg, QColor(0, 0, 0, 128));
    m_accTimeLabel = ViewStyle::label({}, Qt::white, 12, m_accingNormalBg);
    m_accTimeLabel->setGeometry(0, 0, 140, 30);
    m_accTimeLabel->setAlignment(Qt::AlignCenter);
    m_stopAcc = new QPushButton(QStringLiteral("停止加速"), iconArea);
    m_stopAcc->setGeometry(30, 50, 80, 40);
    m_stopAcc->setStyleSheet(QStringLiteral("background:#FF485E;color:white;border-radius:20px;"));
    m_animationView = new KVAccAnimationView(iconArea);
    m_animationView->setGeometry(20, 20, 100, 100); // centred on the icon
    auto* actions = new QWidget(iconArea);
    actions->setGeometry(4, 4, 132, 28);
    auto* actionRow = new QHBoxLayout(actions);
    actionRow->setContentsMargins(0, 0, 0, 0);
    m_zoneBtn = smallButton(QStringLiteral("区"), QStringLiteral("kv_func_item_zone_normal"), actions);
    m_likeBtn = smallButton(QStringLiteral("♥"), QStringLiteral("kv_func_item_like_normal"), actions);
    m_deleteBtn = smallButton(QStringLiteral("×"), QStringLiteral("kv_func_item_delete_normal"), actions);
    actionRow->addStretch();
    actionRow->addWidget(m_zoneBtn);
    actionRow->addWidget(m_likeBtn);
    actionRow->addWidget(m_deleteBtn);
    column->addWidget(iconArea);
    m_gameNameLabel = ViewStyle::label({}, ViewStyle::hex("#FFFFFF", 0.8), 13, this);
    m_gameDescLabel = ViewStyle::label({}, ViewStyle::hex("#FFFFFF", 0.6), 11, this);
    column->addWidget(m_gameNameLabel);
    column->addWidget(m_gameDescLabel);
    QPointer<MineGameListItem> guard(this);
    m_animationView->accClickCallback = [guard]() {
        if (guard) {
            guard->startAction();
        }
    };
    connect(m_stopAcc, &QPushButton::clicked, this, &MineGameListItem::stopAcc);
    connect(m_zoneBtn, &QPushButton::clicked, this, &MineGameListItem::chooseZoneAction);
    connect(m_likeBtn, &QPushButton::clicked, this, &MineGameListItem::likeGameAction);
    connect(m_deleteBtn, &QPushButton::clicked, this, &MineGameListItem::deleteGameAction);
    applyState();
}

void MineGameListItem::configure(const KVGameInfo& game)
{
    m_game = game;
    GameImageLoader::load(m_screens.app, m_gameIcon, game.game_image_url);
    ViewStyle::setElidedText(m_gameNameLabel, game.game_name_cn);
    m_gameNameLabel->setToolTip(game.game_name_cn);
    ViewStyle::setElidedText(m_gameDescLabel, game.game_name_en);
    m_gameDescLabel->setToolTip(game.game_name_en);
    m_likeBtn->setObjectName(game.liked ? QStringLiteral("kv_func_item_like_selected")
                                        : QStringLiteral("kv_func_item_like_normal"));
    m_accing = m_screens.acceleration.accingGameId() == game.game_id && m_screens.isAccelerating();
    m_hover = false;
    applyState();
}

void MineGameListItem::setHoverState(bool hovered)
{
    m_hover = hovered;
    applyState();
}

void MineGameListItem::setActionsHidden(bool hidden)
{
    m_actionsHidden = hidden;
    applyState();
}

void MineGameListItem::applyState()
{
    m_state = m_accing ? (m_hover ? UIState::accHover : UIState::accNormal)
                       : (m_hover ? UIState::unaccHover : UIState::unaccNormal);
    const bool liked = m_game && m_game->liked;
    m_accingNormalBg->setVisible(m_state == UIState::accNormal);
    m_stopAcc->setVisible(m_state == UIState::accHover);
    m_animationView->setVisible(m_state == UIState::unaccHover);
    m_deleteBtn->setVisible(!m_actionsHidden && m_state == UIState::unaccHover);
    m_likeBtn->setVisible(!m_actionsHidden &&
                          (m_state == UIState::unaccHover ||
                           ((m_state == UIState::accNormal || m_state == UIState::unaccNormal) && liked)));
    m_zoneBtn->setVisible(!m_actionsHidden && (m_state == UIState::accHover || m_state == UIState::unaccHover));
    m_gameIcon->setProperty("blurred", m_state == UIState::accHover || m_state == UIState::unaccHover);
    ViewStyle::setTextColor(m_gameNameLabel, ViewStyle::hex("#FFFFFF", m_hover ? 1.0 : 0.8));
    ViewStyle::setTextColor(m_gameDescLabel, ViewStyle::hex("#FFFFFF", m_hover ? 0.8 : 0.6));
}

bool MineGameListItem::likeButtonShown() const
{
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
    m_screens.acceleration.stopAcc();
}

void MineGameListItem::chooseZoneAction()
{
    if (!m_game) {
        return;
    }
    m_screens.app.reports.reportActionEvent(QStringLiteral("ownergame_select_area_click"));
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
    m_game->liked = !m_game->liked;
    const bool liked = m_game->liked;
    QPointer<MineGameListItem> guard(this);
    m_screens.app.dbManager.setLiked(m_game->game_id, liked, [guard](bool, const QString&) {
        if (guard && guard->reloadListCallback) {
            guard->reloadListCallback();
        }
    });
    m_screens.app.reports.reportActionEvent(liked ? QStringLiteral("ownergame_collect_click")
                                                  : QStringLiteral("ownergame_collect_cancel"));
    applyState();
}

void MineGameListItem::deleteGameAction()
{
    if (!m_game) {
        return;
    }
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
        games.append(KVGameInfo::fromJson(entry));
    }
    return games;
}

MineGameListItem* catalogueTile(GameScreens& screens, const KVGameInfo& game, MineGameListItem::OriginalType origin)
{
    auto* tile = new MineGameListItem(screens);
    tile->isGameStore = true;
    tile->setActionsHidden(true);
    tile->configure(game);
    tile->originalFrom = origin;
    return tile;
}
