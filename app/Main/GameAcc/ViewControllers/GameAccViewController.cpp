// See GameAccViewController.h.
#include "GameAccViewController.h"

#include "Acceleration/AccGameUtil.h"
#include "GameStoreListViewController.h"
#include "Main/GameAccDetail/GameAccDetailView.h"
#include "Main/GameAccDetail/GameScreens.h"
#include "MineGameListViewController.h"

#include "Main/GameAcc/Views/ViewStyle.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

// Builds a page of two tabs over one content area and switches between their views. Tab clicks, a
// posted notification and the first view's own callback all go through setShowType, which fetches
// the view, puts it into the content layout and recolours the tabs. The views are made on first
// use and then kept, so switching hides them and does not rebuild them. Notifications from the
// detail view hide and restore the content separately, without changing the selected tab.
GameAccViewController::GameAccViewController(GameScreens& screens, QWidget* parent)
    : QWidget(parent), m_screens(screens)
{
    screens.gameTabView = this;
    ViewStyle::setDarkPage(this);
    auto* column = new QVBoxLayout(this);
    auto* tabs = new QHBoxLayout;
    m_mineGameBtn = new QPushButton(QStringLiteral("我的游戏"), this);
    m_gameStoreBtn = new QPushButton(QStringLiteral("游戏库"), this);
    for (QPushButton* button : {m_mineGameBtn, m_gameStoreBtn}) {
        button->setFixedSize(100, 36);
        ViewStyle::setPixelFont(button, 14);
        tabs->addWidget(button);
    }
    tabs->addStretch();
    column->addLayout(tabs);
    m_contentView = new QWidget(this);
    new QVBoxLayout(m_contentView);
    m_contentView->layout()->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_contentView, 1);
    connect(m_mineGameBtn, &QPushButton::clicked, this, [this]() { setShowType(ShowType::mineGame); });
    connect(m_gameStoreBtn, &QPushButton::clicked, this, [this]() { setShowType(ShowType::gameStore); });
    connect(&screens.app.center, &NotificationCenter::posted, this, [this](const QString& name) {
        if (name == AccGameUtil::ShowAccGameListPage) {
            setShowType(ShowType::mineGame);
        } else if (name == GameAccDetailView::ShowedNotification) {
            setContentShown(false);
        } else if (name == GameAccDetailView::DismissNotification) {
            setContentShown(true);
        }
    });
    // Comes last because it needs the content layout and both buttons. m_showType is still empty,
    // so this first call is not taken for a repeat.
    setShowType(ShowType::mineGame);
}

// Creates the view on the first call and returns the same one afterwards, so a caller can reach it
// before its tab was ever shown.
MineGameListViewController* GameAccViewController::mineGameVc()
{
    if (!m_mineGameVc) {
        m_mineGameVc = new MineGameListViewController(m_screens, m_contentView);
        // Without this, a child made before its parent is shown would appear along with it, though
        // it is not yet in the layout.
        m_mineGameVc->hide();
        m_mineGameVc->gotoAppstoreCallback = [this]() { setShowType(ShowType::gameStore); };
    }
    return m_mineGameVc;
}

GameStoreListViewController* GameAccViewController::gameStoreVc()
{
    if (!m_gameStoreVc) {
        m_gameStoreVc = new GameStoreListViewController(m_screens, m_contentView);
        m_gameStoreVc->hide();
    }
    return m_gameStoreVc;
}

void GameAccViewController::setShowType(ShowType type)
{
    // Choosing the current tab again changes nothing and sends no second view report.
    if (m_showType == type) {
        return;
    }
    m_showType = type;
    if (m_currentVC) {
        // The old view leaves the layout but stays a child of the content area, so it keeps its
        // state for the next switch.
        m_contentView->layout()->removeWidget(m_currentVC);
        m_currentVC->hide();
    }
    QWidget* child = type == ShowType::mineGame ? static_cast<QWidget*>(mineGameVc()) : gameStoreVc();
    m_screens.app.reports.reportActionEvent(type == ShowType::mineGame ? QStringLiteral("ownergame_view")
                                                                       : QStringLiteral("allgame_view"));
    m_currentVC = child;
    m_contentView->layout()->addWidget(child);
    child->show();
    colourTabs();
}

// Acts on the container, not on the current view, so a tab changed while the content is hidden is
// the one that appears when it returns.
void GameAccViewController::setContentShown(bool shown)
{
    // The tabs go with the content: with the content hidden the column would centre them, right
    // where the detail panel shows its zone row.
    m_contentView->setVisible(shown);
    m_mineGameBtn->setVisible(shown);
    m_gameStoreBtn->setVisible(shown);
}

// Reads m_showType, so setShowType must store the new type before calling this.
void GameAccViewController::colourTabs()
{
    const QString selected = QStringLiteral("QPushButton{background:#03B78E;color:white;border-radius:10px;}");
    const QString other = QStringLiteral("QPushButton{background:rgba(255,255,255,0.1);color:rgba(255,255,255,0.6);"
                                         "border-radius:10px;}QPushButton:hover{background:rgba(255,255,255,0.2);"
                                         "color:white;}");
    const bool mine = m_showType == ShowType::mineGame;
    m_mineGameBtn->setStyleSheet(mine ? selected : other);
    m_gameStoreBtn->setStyleSheet(mine ? other : selected);
}
