// See CircularProgressBarView.h.
#include "CircularProgressBarView.h"

#include "Common/PercentLabel.h"
#include "Common/PercentRun.h"
#include "Common/ProgressRing.h"
#include "Main/GameAcc/Views/ViewStyle.h"

#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

CircularProgressBarView::CircularProgressBarView(QWidget* parent) : QWidget(parent)
{
    m_run = new PercentRun(this);
    m_run->stepped = [this](double value) { stepped(value); };
    m_progressLabel = new PercentLabel(Qt::white, 18, 10, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_progressLabel, 0, Qt::AlignCenter);
    m_progressLabel->showPercent(0);
}

double CircularProgressBarView::currentValue() const
{
    return m_run->currentValue();
}

bool CircularProgressBarView::isRunning() const
{
    return m_run->isRunning();
}

void CircularProgressBarView::setProgress(double from, double to, double durationSeconds)
{
    m_run->start(from, to, durationSeconds);
    m_shown = currentValue();
    update();
}

void CircularProgressBarView::stepped(double value)
{
    m_shown = value;
    update();
    const int n = static_cast<int>(std::trunc(value));
    m_progressLabel->showPercent(n);
    if (n > 99) {
        m_run->stop();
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

QString CircularProgressBarView::labelText() const
{
    return m_progressLabel->plainText();
}

double CircularProgressBarView::trackRadius() const
{
    return ProgressRing::radius(size());
}

void CircularProgressBarView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    ProgressRing::paint(painter, size(), 0, 360 * std::clamp(m_shown, 0.0, 100.0) / 100.0);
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
