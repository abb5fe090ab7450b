// See CVCustomerIconTitleAlertWindow.h.
#include "CVCustomerIconTitleAlertWindow.h"

#include "UiHelpers.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
QList<QPointer<CVCustomerIconTitleAlertWindow>> g_open;
}

CVCustomerIconTitleAlertWindow*
CVCustomerIconTitleAlertWindow::show(const QString& title, const QString& icon, const QString& content, bool showClose,
                                     const QStringList& buttonTitles, const QList<ButtonType>& buttonTypes, bool modal,
                                     std::function<void()> leftAction, std::function<void()> rightAction)
{
    auto* alert = new CVCustomerIconTitleAlertWindow();
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->m_title = title;
    alert->m_content = content;
    alert->m_buttonTitles = buttonTitles;
    alert->m_left = std::move(leftAction);
    alert->m_right = std::move(rightAction);
    alert->setWindowTitle(title);
    alert->setObjectName(icon);
    alert->setStyleSheet(QStringLiteral("QDialog { background: rgb(36,39,41); } QLabel { color: white; }"));
    auto* layout = new QVBoxLayout(alert);
    auto* head = new QHBoxLayout();
    head->addWidget(new QLabel(title));
    if (showClose) {
        auto* close = new QPushButton(QStringLiteral("×"));
        connect(close, &QPushButton::clicked, alert, &QDialog::close);
        head->addWidget(close);
    }
    layout->addLayout(head);
    auto* text = new QLabel(content);
    text->setWordWrap(true);
    layout->addWidget(text);
    auto* buttons = new QHBoxLayout();
    for (int i = 0; i < buttonTitles.size() && i < 2; ++i) {
        auto* button = new QPushButton(buttonTitles.at(i));
        const bool highlight = buttonTypes.value(i, ButtonType::normal) == ButtonType::highlight;
        button->setStyleSheet(highlight ? QStringLiteral("background: rgb(3,183,142); color: white;")
                                        : QStringLiteral("background: transparent; color: white;"));
        const int index = buttonTitles.size() == 1 ? 1 : i;
        connect(button, &QPushButton::clicked, alert, [alert, index]() { alert->clickButton(index); });
        buttons->addWidget(button);
    }
    layout->addLayout(buttons);
    alert->setModal(modal);
    g_open.append(alert);
    alert->QDialog::show();
    return alert;
}

QList<CVCustomerIconTitleAlertWindow*> CVCustomerIconTitleAlertWindow::openAlerts()
{
    QList<CVCustomerIconTitleAlertWindow*> alerts;
    for (const auto& alert : g_open) {
        if (alert && alert->isVisible()) {
            alerts.append(alert);
        }
    }
    return alerts;
}

void CVCustomerIconTitleAlertWindow::clickButton(int index)
{
    const std::function<void()> action = index == 0 ? m_left : m_right;
    close();
    if (action) {
        action();
    }
}
