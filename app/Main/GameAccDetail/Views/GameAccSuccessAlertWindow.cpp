// See GameAccSuccessAlertWindow.h.
#include "GameAccSuccessAlertWindow.h"

#include "Main/GameAcc/Views/ViewStyle.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

namespace {

QList<QPointer<GameAccSuccessAlertWindow>>& alerts()
{
    static QList<QPointer<GameAccSuccessAlertWindow>> open;
    return open;
}

} // namespace

GameAccSuccessAlertWindow::GameAccSuccessAlertWindow(QSettings& defaults) : m_defaults(defaults)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("加速成功"));
    m_content = QStringLiteral("请重启游戏客户端保证加速效果");
    auto* layout = new QVBoxLayout(this);
    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("icon_alertWindow_success"));
    layout->addWidget(icon, 0, Qt::AlignHCenter);
    layout->addWidget(ViewStyle::label(QStringLiteral("加速成功"), Qt::black, 16, this), 0, Qt::AlignHCenter);
    layout->addWidget(ViewStyle::label(m_content, Qt::darkGray, 13, this), 0, Qt::AlignHCenter);
    auto* action = new QPushButton(QStringLiteral("知道啦"), this);
    layout->addWidget(action);
    m_markView = new QPushButton(QStringLiteral("  不再提示"), this);
    m_markView->setFlat(true);
    m_markView->setObjectName(QStringLiteral("icon_acc_mode_unselect"));
    layout->addSpacing(30);
    layout->addWidget(m_markView, 0, Qt::AlignHCenter);
    connect(action, &QPushButton::clicked, this, &GameAccSuccessAlertWindow::confirm);
    connect(m_markView, &QPushButton::clicked, this, &GameAccSuccessAlertWindow::btnClicked);
}

GameAccSuccessAlertWindow* GameAccSuccessAlertWindow::show(QSettings& defaults)
{
    auto* alert = new GameAccSuccessAlertWindow(defaults);
    alerts().append(alert);
    alert->QDialog::show();
    return alert;
}

QList<GameAccSuccessAlertWindow*> GameAccSuccessAlertWindow::openAlerts()
{
    QList<GameAccSuccessAlertWindow*> open;
    for (const QPointer<GameAccSuccessAlertWindow>& alert : std::as_const(alerts())) {
        if (alert && alert->isVisible()) {
            open.append(alert);
        }
    }
    return open;
}

QString GameAccSuccessAlertWindow::contentText() const
{
    return m_content;
}

void GameAccSuccessAlertWindow::btnClicked()
{
    m_isMark = !m_isMark;
    m_markView->setObjectName(m_isMark ? QStringLiteral("icon_acc_mode_select")
                                       : QStringLiteral("icon_acc_mode_unselect"));
    m_defaults.setValue(NotShowKey, m_isMark);
    m_defaults.sync();
}

void GameAccSuccessAlertWindow::confirm()
{
    close();
}
