// See GameLoadFailView.h.
#include "GameLoadFailView.h"

#include "ViewStyle.h"

#include <QEvent>
#include <QPushButton>
#include <QVBoxLayout>

GameLoadFailView::GameLoadFailView(QWidget* host, const QString& message) : QWidget(host), m_message(message)
{
    auto* column = new QVBoxLayout(this);
    column->addStretch();
    column->addWidget(ViewStyle::label(message, ViewStyle::hex("#FFFFFF", 0.6), 14, this), 0, Qt::AlignCenter);
    column->addStretch();
    setGeometry(host->rect());
    host->installEventFilter(this);
}

GameLoadFailView* GameLoadFailView::show(QWidget* host, const QString& message, const QString& buttonTitle,
                                         std::function<void()> action)
{
    auto* view = new GameLoadFailView(host, message);
    view->m_action = std::move(action);
    if (!buttonTitle.isEmpty()) {
        auto* button = new QPushButton(buttonTitle, view);
        static_cast<QVBoxLayout*>(view->layout())->insertWidget(2, button, 0, Qt::AlignCenter);
        QObject::connect(button, &QPushButton::clicked, view, &GameLoadFailView::trigger);
    }
    view->QWidget::show();
    view->raise();
    return view;
}

void GameLoadFailView::trigger()
{
    if (m_action) {
        m_action();
    }
    hide();
    deleteLater();
}

bool GameLoadFailView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
    }
    return QWidget::eventFilter(watched, event);
}
