// See GameAccSelectItemView.h.
#include "GameAccSelectItemView.h"

#include "Common/LeftClick.h"
#include "Common/UiHelpers.h"
#include "Main/GameAcc/Views/ViewStyle.h"

#include <QHBoxLayout>
#include <QLabel>

// Shows one elided line of text and passes left clicks and pointer movement on to two optional
// callbacks. Both are looked up at the moment of the event, so the owner may set, replace or leave
// them empty at any time after construction.
GameAccSelectItemView::GameAccSelectItemView(QWidget* parent) : QWidget(parent)
{
    m_contentLabel = ViewStyle::elidedLabel({}, Qt::white, 12, this);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 0, 4, 0);
    layout->addWidget(m_contentLabel);
    setMinimumHeight(24);
    Ui::onLeftClick(this, [this]() {
        if (clickBlock) {
            clickBlock();
        }
    });
}

// An empty text selects the grey placeholder and also removes the tooltip, so that nothing of an
// earlier choice stays behind.
void GameAccSelectItemView::setContent(const QString& placeholder, const QString& text)
{
    if (!text.isEmpty()) {
        m_contentLabel->setFullText(text);
        m_contentLabel->setToolTip(text);
        ViewStyle::setTextColor(m_contentLabel, Qt::white);
    } else {
        m_contentLabel->setFullText(placeholder);
        m_contentLabel->setToolTip({});
        ViewStyle::setTextColor(m_contentLabel, QColor(157, 157, 158));
    }
}

void GameAccSelectItemView::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    if (hoverStateCallback && Ui::inActiveWindow(this)) {
        hoverStateCallback(true);
    }
}

// Unlike the entry, the exit is reported whichever window is active, so a hover that began cannot
// stay on after the window lost activation. The receiver must therefore accept false without a
// true before it.
void GameAccSelectItemView::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    if (hoverStateCallback) {
        hoverStateCallback(false);
    }
}
