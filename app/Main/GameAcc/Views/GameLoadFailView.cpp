// See GameLoadFailView.h.
#include "GameLoadFailView.h"

#include "Common/LoadFailViews.h"

#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

// Covers its host with a centred message and an optional button, and follows the host's size
// through an event filter on it. Views are made through the static show, which sets the action and
// the button before the view appears; the host owns the view as its parent.
GameLoadFailView::GameLoadFailView(QWidget* host, const QString& message)
    : QWidget(host), m_message(message), m_content(new DataLoadFailView(this))
{
    m_content->infoLabel()->setText(message);
    m_content->btnClickCalback = [this]() { trigger(); };
    auto* column = new QVBoxLayout(this);
    column->addStretch();
    column->addWidget(m_content, 0, Qt::AlignCenter);
    column->addStretch();
    setGeometry(host->rect());
    host->installEventFilter(this);
}

GameLoadFailView* GameLoadFailView::show(QWidget* host, const QString& message, const QString& buttonTitle,
                                         std::function<void()> action)
{
    auto* view = new GameLoadFailView(host, message);
    view->m_action = std::move(action);
    view->m_content->actionBtn()->setText(buttonTitle);
    view->m_content->actionBtn()->setVisible(!buttonTitle.isEmpty());
    // Qualified, because the static show of this class hides the inherited one.
    view->QWidget::show();
    view->raise();
    return view;
}

void GameLoadFailView::trigger()
{
    // The action runs before the view goes. Deletion is deferred, since the click comes from a
    // button inside this view.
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
