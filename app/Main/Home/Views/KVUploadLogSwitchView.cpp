// See KVUploadLogSwitchView.h.
#include "KVUploadLogSwitchView.h"

#include <QPropertyAnimation>

KVUploadLogSwitchView::KVUploadLogSwitchView(QWidget* parent)
    : QWidget(parent), m_mainBakView(new QWidget(this)), m_switchPoint(new QWidget(this))
{
    m_mainBakView->setAttribute(Qt::WA_StyledBackground);
    m_switchPoint->setAttribute(Qt::WA_StyledBackground);
    resize(40, 22);
    draw(false);
}

int KVUploadLogSwitchView::knobX(bool open) const
{
    const int knob = height() - 6;
    return open ? width() - 3 - knob : 3;
}

void KVUploadLogSwitchView::setOpen(bool open)
{
    m_isOpen = open;
    draw(true);
}

void KVUploadLogSwitchView::mousePressEvent(QMouseEvent*)
{
    m_isOpen = !m_isOpen;
    draw(true);
    if (switchChangeBlock) {
        switchChangeBlock(m_isOpen);
    }
}

void KVUploadLogSwitchView::resizeEvent(QResizeEvent*)
{
    draw(false);
}

void KVUploadLogSwitchView::draw(bool animated)
{
    const int knob = height() - 6;
    m_mainBakView->setGeometry(0, 0, width(), height());
    m_mainBakView->setStyleSheet(
        QStringLiteral("background: %1; border-radius: %2px;")
            .arg(m_isOpen ? QStringLiteral("rgb(52,209,120)") : QStringLiteral("rgba(255,255,255,0.13)"))
            .arg(height() / 2));
    m_switchPoint->resize(knob, knob);
    m_switchPoint->setStyleSheet(QStringLiteral("background: white; border-radius: %1px;").arg(knob / 2));
    const QPoint target(knobX(m_isOpen), 3);
    if (!animated) {
        m_switchPoint->move(target);
        return;
    }
    auto* slide = new QPropertyAnimation(m_switchPoint, "pos", this);
    slide->setDuration(200);
    slide->setEndValue(target);
    slide->start(QAbstractAnimation::DeleteWhenStopped);
}
