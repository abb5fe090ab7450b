// See CircularProgressBarView.h.
#include "CircularProgressBarView.h"

#include "Main/GameAcc/Views/ViewStyle.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

CircularProgressBarView::CircularProgressBarView(QWidget* parent) : QWidget(parent)
{
    m_timer.setInterval(16);
    connect(&m_timer, &QTimer::timeout, this, &CircularProgressBarView::tick);
    m_progressLabel = ViewStyle::label({}, Qt::white, 14, this);
    m_progressLabel->setAlignment(Qt::AlignCenter);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_progressLabel);
    m_clock.start();
    updateLabel(0);
}

double CircularProgressBarView::currentValue() const
{
    if (progress >= totalTime) {
        return destinationValue;
    }
    return startingValue + (destinationValue - startingValue) * progress / totalTime;
}

void CircularProgressBarView::setProgress(double from, double to, double durationSeconds)
{
    startingValue = from;
    destinationValue = to;
    m_timer.stop();
    progress = 0;
    totalTime = durationSeconds;
    m_latestUpdate = m_clock.elapsed();
    m_shown = currentValue();
    m_timer.start();
    update();
}

void CircularProgressBarView::tick()
{
    const qint64 now = m_clock.elapsed();
    progress += (now - m_latestUpdate) / 1000.0;
    m_latestUpdate = now;
    if (progress >= totalTime) {
        m_timer.stop();
        progress = totalTime;
    }
    const double value = currentValue();
    m_shown = value;
    update();
    const int n = static_cast<int>(std::trunc(value));
    updateLabel(n);
    if (n > 99) {
        m_timer.stop();
        if (progressBlock) {
            progressBlock(99);
        }
        if (fininskBlock) {
            fininskBlock();
        }
        return;
    }
    if (progressBlock) {
        progressBlock(n);
    }
}

void CircularProgressBarView::updateLabel(int percent)
{
    m_progressLabel->setText(QStringLiteral("<span style='font-size:18pt;font-weight:bold'>%1</span>"
                                            "<span style='font-size:10pt;font-weight:bold'>%</span>")
                                 .arg(percent));
    m_progressLabel->setProperty("plainText", QStringLiteral("%1%").arg(percent));
}

QString CircularProgressBarView::labelText() const
{
    return m_progressLabel->property("plainText").toString();
}

double CircularProgressBarView::trackRadius() const
{
    return std::max(0.0, (std::min(width(), height()) - 12) / 2.0);
}

void CircularProgressBarView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double r = trackRadius();
    const QRectF box(width() / 2.0 - r, height() / 2.0 - r, 2 * r, 2 * r);
    painter.setPen(QPen(QColor(52, 209, 120, 51), 6));
    painter.drawEllipse(box);
    painter.setPen(QPen(QColor(52, 209, 120), 6, Qt::SolidLine, Qt::RoundCap));
    // From 12 o'clock, clockwise.
    painter.drawArc(box, 90 * 16, static_cast<int>(-360 * 16 * std::clamp(m_shown, 0.0, 100.0) / 100.0));
}

QPointF GameAccLoadingView::arcCentre() const
{
    return {width() / 2.0, width() / 2.0};
}

double GameAccLoadingView::arcRadius() const
{
    return std::max(0.0, (width() - 12) / 2.0);
}

void GameAccLoadingView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF c = arcCentre();
    const double r = arcRadius();
    painter.translate(c);
    painter.rotate(angle());
    painter.setPen(QPen(ViewStyle::hex("#34D178"), 6, Qt::SolidLine, Qt::RoundCap));
    const QRectF box(-r, -r, 2 * r, 2 * r);
    // Four arcs of 64.8° with gaps of 25.2°, starting at -122.4°, -32.4°, 57.6° and 147.6°.
    for (double start : {-122.4, -32.4, 57.6, 147.6}) {
        painter.drawArc(box, static_cast<int>(-start * 16), static_cast<int>(-64.8 * 16));
    }
}
