// See AppAccProgressBarView.h.
#include "AppAccProgressBarView.h"

#include "AppAccProgressBar.h"
#include "Common/PercentLabel.h"
#include "Common/PercentRun.h"
#include "Main/GameAcc/Views/ViewStyle.h"

#include <QVBoxLayout>
#include <cmath>

// Shows a run of percentages as a number laid over a ring. PercentRun calls stepped with each new
// value, which goes to the label as a whole number and, at 100, ends the run and calls
// fininskBlock. The ring is only created and sized here, so nothing in a run turns it.
AppAccProgressBarView::AppAccProgressBarView(QWidget* parent) : QWidget(parent)
{
    resize(Side, Side);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_run = new PercentRun(this);
    m_run->stepped = [this](double value) { stepped(value); };
    m_progressBar = new AppAccProgressBar(this);
    m_progressBar->setGeometry(rect());
    m_progressLabel = new PercentLabel(ViewStyle::hex("#C9CACB"), 40, 20, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_progressLabel, 0, Qt::AlignCenter);
    showPercent(0);
}

void AppAccProgressBarView::setProgress(double from, double to, double duration)
{
    m_run->start(from, to, duration);
}

void AppAccProgressBarView::animate(double from, bool continueFromCurrent, double to, double duration)
{
    // Restarts from the whole number: a run at 42.7 goes on from 42.
    setProgress(continueFromCurrent ? currentValue() : from, to, duration);
}

void AppAccProgressBarView::showPercent(int percent)
{
    // Changes the label alone; currentValue still answers from the run.
    m_progressLabel->showPercent(percent);
}

int AppAccProgressBarView::currentValue() const
{
    return static_cast<int>(std::trunc(m_run->currentValue()));
}

bool AppAccProgressBarView::isRunning() const
{
    return m_run->isRunning();
}

void AppAccProgressBarView::stepped(double value)
{
    const int shown = static_cast<int>(std::trunc(value));
    showPercent(shown);
    // Truncation holds 99.9 at 99, so only a full 100 finishes.
    if (shown >= 100) {
        // Stopped before the callback, so a new run begun inside fininskBlock is not stopped here.
        m_run->stop();
        if (fininskBlock) {
            fininskBlock();
        }
    }
}

void AppAccProgressBarView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_progressBar->setGeometry(rect());
}
