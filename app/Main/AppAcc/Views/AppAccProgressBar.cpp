// See AppAccProgressBar.h.
#include "AppAccProgressBar.h"

#include "Common/ProgressRing.h"

#include <QPainter>

// Draws the ring and its bright arc at the angle kept by TurningView, and lets clicks through to
// what lies below.
AppAccProgressBar::AppAccProgressBar(QWidget* parent) : TurningView(parent, TurnMs)
{
    setObjectName(QStringLiteral("app_acc_progress_line"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void AppAccProgressBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    ProgressRing::paint(painter, size(), angle(), ArcDegrees);
}
