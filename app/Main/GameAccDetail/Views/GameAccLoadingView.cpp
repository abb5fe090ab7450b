// See GameAccLoadingView.h.
#include "GameAccLoadingView.h"

#include "Common/Animations.h"
#include "Main/GameAcc/Views/ViewStyle.h"

#include <QEasingCurve>
#include <QPainter>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>
#include <optional>

namespace {

// The arcs' drawn share at evenly spaced instants of one growth: slowly at first, faster later.
constexpr std::array<double, 26> kStrokeSteps{0.02, 0.04, 0.06, 0.08, 0.1,  0.12, 0.14, 0.16, 0.18,
                                              0.2,  0.25, 0.3,  0.35, 0.4,  0.45, 0.5,  0.55, 0.6,
                                              0.65, 0.7,  0.75, 0.8,  0.85, 0.9,  0.95, 1};

QVariantAnimation* endless(QWidget* owner, int ms)
{
    // The animated value is never read: each change only requests a repaint, and the drawing takes
    // its position from roundShare. The owner deletes the animation as its child.
    auto* animation = new QVariantAnimation(owner);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setDuration(ms);
    animation->setLoopCount(-1);
    QObject::connect(animation, &QVariantAnimation::valueChanged, owner, qOverload<>(&QWidget::update));
    return animation;
}

// How far the animation is through its current round, 0 to 1; none while it is stopped.
std::optional<double> roundShare(const QVariantAnimation* animation)
{
    // The duration test also guards the division below.
    if (!animation || animation->state() == QAbstractAnimation::Stopped || animation->duration() <= 0) {
        return std::nullopt;
    }
    return static_cast<double>(animation->currentLoopTime()) / animation->duration();
}

} // namespace

GameAccLoadingView::GameAccLoadingView(QWidget* parent) : QWidget(parent)
{
    // A duration of 0 creates no animation, so the other methods check the pointers. Without them
    // the arcs are drawn unturned and at full length.
    if (const int turn = Animations::duration(TurnMs); turn > 0) {
        m_rotation = endless(this, turn);
    }
    // One round is the growth and the shrink back.
    if (const int stroke = Animations::duration(2 * StrokeMs); stroke > 0) {
        m_stroke = endless(this, stroke);
    }
}

void GameAccLoadingView::startAnimation()
{
    m_wanted = true;
    // Stopping first makes a repeated start begin a new round, since sync would leave a running
    // animation alone and resume a paused one midway.
    for (QVariantAnimation* animation : {m_rotation, m_stroke}) {
        if (animation) {
            animation->stop();
        }
    }
    sync();
}

void GameAccLoadingView::stopAnimation()
{
    m_wanted = false;
    sync();
}

void GameAccLoadingView::sync()
{
    for (QVariantAnimation* animation : {m_rotation, m_stroke}) {
        if (!animation) {
            continue;
        }
        // Stopping comes before the visibility test, so it also ends an animation paused while
        // hidden. A wanted but hidden animation is paused and later resumes from the same point.
        if (!m_wanted) {
            animation->stop();
        } else if (!isVisible()) {
            if (animation->state() == QAbstractAnimation::Running) {
                animation->pause();
            }
        } else if (animation->state() == QAbstractAnimation::Paused) {
            animation->resume();
        } else if (animation->state() == QAbstractAnimation::Stopped) {
            animation->start();
        }
    }
    update();
}

bool GameAccLoadingView::isTurning() const
{
    return m_rotation && m_rotation->state() == QAbstractAnimation::Running;
}

double GameAccLoadingView::angle() const
{
    return 360.0 * roundShare(m_rotation).value_or(0.0);
}

double GameAccLoadingView::strokeEnd() const
{
    const std::optional<double> share = roundShare(m_stroke);
    // Doubling maps the round onto growth, 0 to 1, and shrinking, 1 to 2: shares 0.25 and 0.75
    // become 0.5 and 1.5, which strokeEndAt folds to the same length.
    return share ? strokeEndAt(2 * *share) : 1.0;
}

double GameAccLoadingView::strokeEndAt(double cycle)
{
    const double way = std::clamp(cycle <= 1 ? cycle : 2 - cycle, 0.0, 1.0);
    // The 26 steps have 25 gaps: an eased 0.5 gives position 12.5, halfway between 0.35 and 0.4,
    // so 0.375.
    const double position = Animations::easeInEaseOut().valueForProgress(way) * (kStrokeSteps.size() - 1);
    const auto step = static_cast<size_t>(std::floor(position));
    // At the very end there is no next step to interpolate towards.
    if (step + 1 >= kStrokeSteps.size()) {
        return kStrokeSteps.back();
    }
    return kStrokeSteps.at(step) + (kStrokeSteps.at(step + 1) - kStrokeSteps.at(step)) * (position - step);
}

QPointF GameAccLoadingView::arcCentre() const
{
    // Both coordinates use the width, so the ring stays at the top of a view that is taller than
    // wide.
    return {width() / 2.0, width() / 2.0};
}

double GameAccLoadingView::arcRadius() const
{
    // A width of 75 gives a radius of 31.5; the 6-wide pen then reaches 34.5, 3 short of the edge.
    return std::max(0.0, (width() - 12) / 2.0);
}

void GameAccLoadingView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double r = arcRadius();
    painter.translate(arcCentre());
    painter.rotate(angle()); // clockwise on screen
    painter.setPen(QPen(ViewStyle::hex("#34D178"), 6, Qt::SolidLine, Qt::RoundCap));
    const QRectF box(-r, -r, 2 * r, 2 * r);
    // drawArc counts in sixteenths of a degree, hence the factor 16.
    const int span = static_cast<int>(std::lround(ArcSpan * strokeEnd() * 16));
    for (double start : ArcStarts) {
        painter.drawArc(box, static_cast<int>(std::lround(start * 16)), span);
    }
}

void GameAccLoadingView::showEvent(QShowEvent* event)
{
    // Qt updates the visibility before sending show and hide events, so sync already sees the new
    // state.
    QWidget::showEvent(event);
    sync();
}

void GameAccLoadingView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    sync();
}
