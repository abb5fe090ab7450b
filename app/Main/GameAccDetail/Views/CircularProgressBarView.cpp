// See CircularProgressBarView.h.
#include "CircularProgressBarView.h"

#include "Common/PercentLabel.h"
#include "Common/PercentRun.h"
#include "Common/ProgressRing.h"

#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

// Shows a percentage as a ring with a number in the middle. setProgress starts a PercentRun, whose
// steps come back to stepped; that updates the ring's value and the label and reports to
// progressBlock, and above 99 it ends the run and calls fininskBlock.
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
    // Takes over the run's present value so that the ring is repainted without waiting for a step.
    m_shown = currentValue();
    update();
}

void CircularProgressBarView::stepped(double value)
{
    m_shown = value;
    update();
    // Truncation keeps 99.9 at 99, so the end is reached at 100. A run to 80 just stops there
    // without fininskBlock.
    const int n = static_cast<int>(std::trunc(value));
    m_progressLabel->showPercent(n);
    if (n > 99) {
        // Stopped before the callbacks, so a new run started from one of them is not cut off here.
        // The label shows 100 while progressBlock gets 99.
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
    // The clamp keeps the arc within one full turn; a value of 25 gives 90 degrees.
    ProgressRing::paint(painter, size(), 0, 360 * std::clamp(m_shown, 0.0, 100.0) / 100.0);
}
