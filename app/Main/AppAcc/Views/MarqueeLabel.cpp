// See MarqueeLabel.h.
#include "MarqueeLabel.h"

#include <QPainter>
#include <cmath>

namespace {
// Scrolls an overlong text by moving an offset on a timer and painting repeated copies from it.
// The running timer is itself the scrolling state: sync starts or stops it after a change of text,
// size or visibility, and paintEvent falls back to QLabel's own drawing while it is stopped.
constexpr int TickMs = 40;
}

MarqueeLabel::MarqueeLabel(QWidget* parent) : QLabel(parent)
{
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_timer.setInterval(TickMs);
    connect(&m_timer, &QTimer::timeout, this, [this]() {
        // Each tick adds 1.6 points and wraps after one text and gap: for a text 100 wide, 119.2
        // becomes 0.8, where the next copy already stands.
        m_offset = std::fmod(m_offset + Speed * TickMs / 1000.0, textWidth() + Gap);
        update();
    });
}

void MarqueeLabel::setText(const QString& text)
{
    QLabel::setText(text);
    m_offset = 0;
    sync();
}

int MarqueeLabel::textWidth() const
{
    return fontMetrics().horizontalAdvance(text());
}

void MarqueeLabel::sync()
{
    const bool run = isVisible() && textWidth() > contentsRect().width();
    if (!run) {
        m_offset = 0;
    }
    // Acts only on a change, as starting a running QTimer again would restart its interval.
    if (run != m_timer.isActive()) {
        run ? m_timer.start() : m_timer.stop();
    }
    update();
}

void MarqueeLabel::paintEvent(QPaintEvent* event)
{
    if (!m_timer.isActive()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::WindowText));
    const QRect area = contentsRect();
    painter.setClipRect(area);
    const int x = area.left() - static_cast<int>(std::lround(m_offset));
    const int step = textWidth() + Gap;
    // With an offset of 90, that text is drawn at -90 and 30 in an area 80 wide.
    for (int left = x; left < area.right(); left += step) {
        painter.drawText(QRect(left, area.top(), textWidth(), area.height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    }
}

void MarqueeLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    sync();
}

void MarqueeLabel::showEvent(QShowEvent* event)
{
    QLabel::showEvent(event);
    sync();
}

void MarqueeLabel::hideEvent(QHideEvent* event)
{
    QLabel::hideEvent(event);
    sync();
}
