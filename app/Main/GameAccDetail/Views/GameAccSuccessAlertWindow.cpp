// See GameAccSuccessAlertWindow.h.
#include "GameAccSuccessAlertWindow.h"

#include "Common/AppImages.h"

#include <QBoxLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSettings>
#include <algorithm>

// Fills the app's standard alert with fixed texts and adds a check row of its own under the
// button. The constructor only sets the texts; the row is added in windowDidLoad, which needs the
// panel and its layout to exist. Each click on the row flips m_isMark and writes it to the
// settings, which are held by reference and must outlive the alert. The stored value is not read
// here, so show() presents an alert whatever it says.
GameAccSuccessAlertWindow::GameAccSuccessAlertWindow(QSettings& defaults) : m_defaults(defaults)
{
    setSingleButton(QStringLiteral("加速成功"), QStringLiteral("icon_alertWindow_success"),
                    QStringLiteral("请重启游戏客户端保证加速效果"), QStringLiteral("知道啦"), true);
}

GameAccSuccessAlertWindow* GameAccSuccessAlertWindow::show(QSettings& defaults)
{
    auto* alert = new GameAccSuccessAlertWindow(defaults);
    present(alert, false);
    return alert;
}

QList<GameAccSuccessAlertWindow*> GameAccSuccessAlertWindow::openAlerts()
{
    QList<GameAccSuccessAlertWindow*> open;
    for (CVCustomerIconTitleAlertWindow* alert : CVCustomerIconTitleAlertWindow::openAlerts()) {
        if (auto* success = qobject_cast<GameAccSuccessAlertWindow*>(alert)) {
            open.append(success);
        }
    }
    return open;
}

void GameAccSuccessAlertWindow::windowDidLoad()
{
    // Under the action button: the check image hugging its title, both centred.
    m_markView = new QPushButton(QStringLiteral("  不再提示"), mainBackView());
    m_markView->setFlat(true);
    m_markView->setCursor(Qt::PointingHandCursor);
    m_markView->setIconSize(QSize(20, 20));
    m_markView->setFixedHeight(20);
    m_markView->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; padding: 0; "
                                             "color: rgba(255, 255, 255, 0.6); font-size: 16px; }"));
    // Needs m_markView to exist. m_isMark starts as false, so a new alert opens unchecked.
    showMark();
    connect(m_markView, &QPushButton::clicked, this, &GameAccSuccessAlertWindow::btnClicked);
    // Its top 30 below the action button's bottom (the panel's spacing counts towards the 30), in
    // the middle of the whole panel: the row gives back the difference between the panel's left
    // and right margins.
    auto* panel = qobject_cast<QBoxLayout*>(mainBackView()->layout());
    // With a panel spacing of 12, for example, 18 is added to reach 30; with 30 or more nothing is
    // added.
    panel->addSpacing(std::max(0, MarkTop - panel->spacing()));
    const QMargins margins = panel->contentsMargins();
    auto* row = new QHBoxLayout;
    // At most one side is above 0. With panel margins of 40 left and 20 right, the row gets 0 and
    // 20, so 40 is free on both sides.
    row->setContentsMargins(std::max(0, margins.right() - margins.left()), 0,
                            std::max(0, margins.left() - margins.right()), 0);
    row->addWidget(m_markView, 0, Qt::AlignHCenter);
    panel->addLayout(row);
}

void GameAccSuccessAlertWindow::showMark()
{
    m_markView->setIcon(
        Ui::icon(m_isMark ? QStringLiteral("icon_acc_mode_select") : QStringLiteral("icon_acc_mode_unselect")));
}

void GameAccSuccessAlertWindow::btnClicked()
{
    m_isMark = !m_isMark;
    showMark();
    m_defaults.setValue(NotShowKey, m_isMark);
    // Written out at once, so the choice holds even if the app ends before the alert is answered.
    m_defaults.sync();
}

void GameAccSuccessAlertWindow::confirm()
{
    clickButton(1);
}
